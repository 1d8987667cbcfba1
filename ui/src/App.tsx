import { useLayoutEffect } from "react";
import { MainFrame } from "./frame/MainFrame";
import { effectiveForeground, startPage } from "./frame/lifecycle";
import { frame } from "./frame/state";
import { Toast } from "./frame/Toast";
import { useStore } from "./lib/store";
import { QuickPanel } from "./quick-panel/QuickPanel";

/** Both windows load this page; the window label decides what it shows. */
export function App() {
  // Before the first paint, so a stored dark theme never flashes light first.
  useLayoutEffect(() => startPage(), []);
  const label = useStore(frame, (state) => state.label);
  const foreground = useStore(frame, effectiveForeground);
  if (label === "tray-flyout") return <QuickPanel isForeground={foreground} />;
  return (
    <>
      <MainFrame />
      <Toast />
    </>
  );
}
