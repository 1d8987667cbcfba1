import { createStore } from "./store";

test("a patch that repeats the held values keeps the state and tells no one; a change tells", () => {
  const store = createStore(() => ({ cpu: 5, list: [1, 2] as number[], note: undefined as string | undefined }));
  const listener = vi.fn();
  store.subscribe(listener);
  const before = store.get();

  store.set({ cpu: 5, list: before.list, note: undefined });
  store.set((state) => ({ cpu: state.cpu }));
  expect(listener).not.toHaveBeenCalled();
  expect(store.get()).toBe(before);

  store.set({ list: [1, 2] });
  expect(listener).toHaveBeenCalledTimes(1);
  store.set({ cpu: Number.NaN });
  store.set({ cpu: Number.NaN });
  expect(listener).toHaveBeenCalledTimes(2);
});
