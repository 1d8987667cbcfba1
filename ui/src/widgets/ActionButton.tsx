import { useCallback, useRef, type ButtonHTMLAttributes, type Ref } from "react";
import { useFocusAfter } from "../lib/focus";

type Props = ButtonHTMLAttributes<HTMLButtonElement> & {
  /** The action runs: the button is disabled and, when the focus fell meanwhile, gets it back at the end. */
  busy: boolean;
  ref?: Ref<HTMLButtonElement>;
};

/**
 * A button whose action takes a while. Disabled while it runs, it would drop the keyboard's
 * focus to the page; when the action ends the focus comes back to it (or, when it is gone, to
 * the nearest control left around it).
 */
export function ActionButton({ busy, disabled, ref, type = "button", onClick, ...rest }: Props) {
  const own = useRef<HTMLButtonElement | null>(null);
  const pressed = useRef(false);
  useFocusAfter(busy, own, pressed);
  const attach = useCallback(
    (element: HTMLButtonElement | null) => {
      own.current = element;
      if (typeof ref === "function") ref(element);
      else if (ref) ref.current = element;
    },
    [ref],
  );
  return (
    <button
      ref={attach}
      type={type}
      disabled={disabled || busy}
      onClick={(event) => {
        pressed.current = true;
        onClick?.(event);
      }}
      {...rest}
    />
  );
}
