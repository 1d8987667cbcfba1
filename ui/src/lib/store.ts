import { useSyncExternalStore } from "react";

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
