import { useEffect, useRef, type RefObject } from "react";

// Where the keyboard goes after an action. A control that starts an action is often disabled,
// replaced or removed while it runs (a row that goes with the process it ended, a button that
// reads "AGUARDE…"), and the focus then falls to the page's body: a keyboard or screen-reader
// user is sent back to the top. These helpers put it back on the control that started the
// action, or, when that is gone, on its result or the nearest control that is left.

/** What can take the keyboard: the one list the page's focus helpers and dialogs share. */
export const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

/** Whether the keyboard's place is lost: on the body, on nothing, or on a removed or disabled element. */
export function focusIsLost(): boolean {
  const active = document.activeElement;
  if (active === null || active === document.body || active === document.documentElement) return true;
  return !active.isConnected || (active as HTMLButtonElement).disabled === true;
}

/** Whether an element can take the focus now: in the page, enabled, not hidden. */
export function canTakeFocus(element: Element | null | undefined): element is HTMLElement {
  if (!(element instanceof HTMLElement) || !element.isConnected) return false;
  if ((element as HTMLButtonElement).disabled === true) return false;
  if (element.closest("[hidden], [inert]")) return false;
  return element.matches(FOCUSABLE) || element.hasAttribute("tabindex");
}

/** The first element of the list that can take the focus gets it; true when one did. */
export function focusFirst(...candidates: (Element | null | undefined)[]): boolean {
  for (const candidate of candidates) {
    if (!canTakeFocus(candidate)) continue;
    candidate.focus();
    return true;
  }
  return false;
}

/**
 * The ancestors of an element, nearest first, as they are now; kept when an action starts so
 * that, once the element is gone, the focus can go to the nearest place that is left.
 */
export function ancestorsOf(element: Element | null): Element[] {
  const chain: Element[] = [];
  for (let at = element?.parentElement ?? null; at !== null && at !== document.body; at = at.parentElement) chain.push(at);
  return chain;
}

/**
 * Puts back a focus that was lost: on the first candidate that can take it, else on the first
 * control inside the nearest of `ancestors` that is still in the page (the next row of a list
 * whose row went), else on the nearest such ancestor that can be focused. A focus that is not
 * lost is left where it is: the action may have moved it on purpose.
 */
export function restoreFocus(candidates: (Element | null | undefined)[], ancestors: Element[] = []): void {
  if (!focusIsLost()) return;
  if (focusFirst(...candidates)) return;
  for (const ancestor of ancestors) {
    if (!ancestor.isConnected) continue;
    const inside = Array.from(ancestor.querySelectorAll(FOCUSABLE)).find((element) => canTakeFocus(element));
    if (focusFirst(inside, ancestor)) return;
  }
}

/**
 * While `busy` is true an action runs; when it turns false and the focus was lost meanwhile
 * (its control was disabled or replaced), the focus goes to `target`, else to the nearest
 * control left around where `target` was. Only an action started from `target` (`started`
 * set by its press) moves the focus: a reading that runs by itself, at start or on a timer,
 * never takes the focus from where the user is.
 */
export function useFocusAfter(busy: boolean, target: RefObject<HTMLElement | null>, started: RefObject<boolean>): void {
  const wasBusy = useRef(busy);
  const around = useRef<Element[]>([]);
  useEffect(() => {
    if (busy && !wasBusy.current) around.current = ancestorsOf(target.current);
    if (!busy && wasBusy.current && started.current) {
      started.current = false;
      restoreFocus([target.current], around.current);
    }
    wasBusy.current = busy;
  }, [busy, target, started]);
  // A control removed while its action runs (the row of an update that is done) hands the
  // focus to what is left around it.
  useEffect(
    () => () => {
      if (wasBusy.current && started.current) queueMicrotask(() => restoreFocus([], around.current));
    },
    [],
  );
}
