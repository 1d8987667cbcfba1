import { act, render, screen } from "@testing-library/react";
import { createStore, useStoreNextFrame } from "./store";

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

test("a view on the next frame draws the change only after the page's own frame has gone out", () => {
  vi.useFakeTimers({ toFake: ["requestAnimationFrame", "cancelAnimationFrame"] });
  try {
    const store = createStore(() => ({ rows: 1, cpu: 0 }));
    const Lagging = () => <output aria-label="lagging">{useStoreNextFrame(store, (state) => state.rows)}</output>;
    render(<Lagging />);
    expect(screen.getByLabelText("lagging")).toHaveTextContent("1");

    // Two changes within one frame become one redraw with the last figure.
    act(() => store.set({ rows: 2 }));
    act(() => store.set({ rows: 3 }));
    act(() => vi.advanceTimersToNextFrame());
    expect(screen.getByLabelText("lagging")).toHaveTextContent("1");
    act(() => vi.advanceTimersToNextFrame());
    expect(screen.getByLabelText("lagging")).toHaveTextContent("3");
  } finally {
    vi.useRealTimers();
  }
});
