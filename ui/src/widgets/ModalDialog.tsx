import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from "react";
import { FOCUSABLE, ancestorsOf, restoreFocus } from "../lib/focus";
import "./ModalDialog.css";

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

/** Focuses a control (or the dialog itself, which then still takes Escape) with its ring shown. */
function focusWithRing(control: HTMLElement): void {
  showRingOnce(control);
  control.focus({ focusVisible: true });
}

/**
 * Keeps the keyboard inside `container` while it is shown: Tab and Shift+Tab cycle through
 * its controls, Escape calls `onEscape`, and when it goes the focus returns to the control
 * that had it before it opened (`returnFocus` when given: the action's result or next step),
 * or, when that control is gone or disabled, to the nearest control left around it.
 * `initialFocus` gets the focus first (else the first control).
 * Each new `step` (the dialog's content replaced by another) focuses its first control, so
 * the focus never falls to the page with the control that held it.
 */
export function useFocusTrap(
  container: RefObject<HTMLElement | null>,
  onEscape: () => void,
  initialFocus?: RefObject<HTMLElement | null>,
  step?: string,
  returnFocus?: RefObject<HTMLElement | null>,
): (event: KeyboardEvent) => void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const shownStep = useRef(step);

  useLayoutEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const around = ancestorsOf(opener);
    const box = container.current;
    const first = initialFocus?.current ?? (box ? focusableIn(box)[0] : undefined);
    if (first ?? box) focusWithRing((first ?? box)!);
    return () => {
      // After the commit that removed the dialog: the opener may have gone with it (the row
      // of an ended process) or be disabled while the dialog's action runs.
      queueMicrotask(() => restoreFocus([returnFocus?.current, opener], around));
    };
    // Once per opening: the refs stay the same for the dialog's life.
  }, []);

  useLayoutEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    const box = container.current;
    if (box) focusWithRing(focusableIn(box)[0] ?? box);
  }, [step]);

  // Escape also works when the focus is on no control at all (the page's body): a control
  // that held it may have been removed with its part of the dialog.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key !== "Escape" || event.defaultPrevented) return;
      const focused = document.activeElement;
      if (focused !== null && focused !== document.body) return;
      event.preventDefault();
      escape.current();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  return (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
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
    // Moved by script, the focus shows no ring in some engines even after a key; the
    // keyboard user must see where Tab went.
    focusWithRing(controls[next]);
  };
}

export interface ModalDialogProps {
  labelledBy: string;
  describedBy?: string;
  onClose: () => void;
  initialFocus?: RefObject<HTMLElement | null>;
  /** Names the dialog's current part; a new one takes the focus to its first control. */
  step?: string;
  /** Where the focus goes when the dialog closes, before the control that opened it. */
  returnFocus?: RefObject<HTMLElement | null>;
  children: ReactNode;
}

/** A modal dialog over a backdrop that holds the keyboard focus while it is open. */
export function ModalDialog({ labelledBy, describedBy, onClose, initialFocus, step, returnFocus, children }: ModalDialogProps) {
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = useFocusTrap(box, onClose, initialFocus, step, returnFocus);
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
