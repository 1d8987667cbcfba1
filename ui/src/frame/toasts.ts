import type { ShownText } from "../lib/machineText";
import { createStore } from "../lib/store";

// The single toast over both windows' pages, kept apart from the frame's state:
// it changes on its own clock and only the toast component draws it.

export type ToastType = "loading" | "success" | "info" | "error";
export interface ToastState {
  toast: { id: number; type: ToastType; message: ShownText } | null;
}

export const toasts = createStore<ToastState>(() => ({ toast: null }));
let toastSeq = 0;
let hideTimer: ReturnType<typeof setTimeout> | null = null;

function cancelHide(): void {
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = null;
}

/** Shows the single toast, replacing any other; with a duration it goes away by itself. */
export function showToast(type: ToastType, message: ShownText, durationMs?: number): void {
  cancelHide();
  const id = ++toastSeq;
  toasts.set({ toast: { id, type, message } });
  if (typeof durationMs === "number" && durationMs > 0) {
    hideTimer = setTimeout(() => {
      hideTimer = null;
      if (toasts.get().toast?.id === id) toasts.set({ toast: null });
    }, durationMs);
  }
}

export function dismissToast(): void {
  cancelHide();
  toasts.set({ toast: null });
}

/** Drops the pending hide of a timed toast (page unload, tests). */
export function stopToastTimer(): void {
  cancelHide();
}
