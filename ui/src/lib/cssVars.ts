import { useLayoutEffect, type RefObject } from "react";

// The shell's style policy refuses style attributes written in markup, so values
// that only script knows (a fill width, a series colour) are set through the
// CSSOM, as custom properties that the style sheet reads.
export function useCssVars(ref: RefObject<HTMLElement | SVGElement | null>, vars: Record<string, string>): void {
  // Runs after every render: the element may have been replaced (a placeholder
  // swapped for the real thing) even when the values stayed the same.
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    for (const [name, value] of Object.entries(vars)) {
      if (element.style.getPropertyValue(name) !== value) element.style.setProperty(name, value);
    }
  });
}
