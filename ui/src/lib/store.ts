import { useEffect, useRef, useState, useSyncExternalStore } from "react";

// A tiny external store: plain state, shallow patches, subscribers notified after each change.
// A patch that changes nothing keeps the state object and tells no one, so an answer that
// repeats the figures already held costs no selector run and no redraw.
export interface Store<T> {
  get(): T;
  set(patch: Partial<T> | ((state: T) => Partial<T>)): void;
  subscribe(listener: () => void): () => void;
  reset(): void;
}

export function createStore<T extends object>(initial: () => T): Store<T> {
  let state = initial();
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  return {
    get: () => state,
    set(patch) {
      const next = typeof patch === "function" ? patch(state) : patch;
      const current = state as Record<string, unknown>;
      const changed = Object.entries(next).some(([key, value]) => !Object.is(current[key], value) || !(key in current));
      if (!changed) return;
      state = { ...state, ...next };
      notify();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    reset() {
      state = initial();
      notify();
    },
  };
}

export function useStore<T extends object, S>(store: Store<T>, select: (state: T) => S): S {
  return useSyncExternalStore(store.subscribe, () => select(store.get()));
}

function nextFrame(run: () => void): () => void {
  if (typeof requestAnimationFrame !== "function") {
    const timer = setTimeout(run, 32);
    return () => clearTimeout(timer);
  }
  let frame = requestAnimationFrame(() => {
    frame = requestAnimationFrame(run);
  });
  return () => cancelAnimationFrame(frame);
}

/**
 * `useStore` for a view whose changes should reach the screen one frame after the rest of the
 * page's: the web view paints each frame's changes as one box around all of them, so a table
 * far from the cards that changed with it would repaint everything in between.
 */
export function useStoreNextFrame<T extends object, S>(store: Store<T>, select: (state: T) => S): S {
  const [value, setValue] = useState(() => select(store.get()));
  const selectRef = useRef(select);
  selectRef.current = select;
  useEffect(() => {
    let cancel: (() => void) | null = null;
    const apply = () => {
      cancel = null;
      const next = selectRef.current(store.get());
      setValue(() => next);
    };
    const unsubscribe = store.subscribe(() => {
      if (cancel === null) cancel = nextFrame(apply);
    });
    apply();
    return () => {
      unsubscribe();
      cancel?.();
    };
  }, [store]);
  return value;
}
