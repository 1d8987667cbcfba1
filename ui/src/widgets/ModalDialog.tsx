import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import "./ModalDialog.css";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function focusableIn(container: HTMLElement): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE));
}

/**
 * Marks the control that a dialog focuses when it opens, until it loses that focus. Engines
 * decide differently whether a focus moved by script after a click shows its ring (WebKitGTK
 * shows none, Chromium does for some controls), and a dialog opened with the mouse must show
 * where the keyboard is just as one opened with the keyboard does.
 */
function showRingOnce(control: HTMLElement): void {
  control.setAttribute("data-focus-ring", "");
  control.addEventListener("blur", () => control.removeAttribute("data-focus-ring"), { once: true });
}

/**
 * Keeps the keyboard inside `container` while it is shown: Tab and Shift+Tab cycle through
 * its controls, Escape calls `onEscape`, and when it goes the focus returns to the control
 * that had it before it opened. `initialFocus` gets the focus first (else the first control).
 */
export function useFocusTrap(
  container: RefObject<HTMLElement | null>,
  onEscape: () => void,
  initialFocus?: RefObject<HTMLElement | null>,
): (event: KeyboardEvent) => void {
  const escape = useRef(onEscape);
  escape.current = onEscape;

  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const box = container.current;
    const first = initialFocus?.current ?? (box ? focusableIn(box)[0] : undefined);
    if (first) showRingOnce(first);
    (first ?? box)?.focus({ focusVisible: true });
    return () => {
      if (opener && opener.isConnected) opener.focus();
    };
    // Once per opening: the refs stay the same for the dialog's life.
  }, []);

  return (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.stopPropagation();
      escape.current();
      return;
    }
    if (event.key !== "Tab" || !container.current) return;
    const controls = focusableIn(container.current);
    if (controls.length === 0) {
      event.preventDefault();
      return;
    }
    const at = controls.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : at === controls.length - 1 ? 0 : at + 1;
    event.preventDefault();
    controls[next].focus();
  };
}

export interface ModalDialogProps {
  labelledBy: string;
  describedBy?: string;
  onClose: () => void;
  initialFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}

/** A modal dialog over a backdrop that holds the keyboard focus while it is open. */
export function ModalDialog({ labelledBy, describedBy, onClose, initialFocus, children }: ModalDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = useFocusTrap(box, onClose, initialFocus);
  return (
    <div className="modal-backdrop" onKeyDown={onKeyDown}>
      <div
        ref={box}
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
      >
        {children}
      </div>
    </div>
  );
}
