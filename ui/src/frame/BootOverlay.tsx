import { useRef } from "react";
import { useFocusTrap } from "../widgets/ModalDialog";
import { closeBootOverlay } from "./actions";
import { LoadingIndicator } from "./LoadingIndicator";

// Escape does not skip the overlay: only its button does, as the start-up sequence would.
const keepOverlay = () => undefined;

/** Covers the window at start and keeps the keyboard on itself, so Tab cannot reach the page behind. */
export function BootOverlay() {
  const box = useRef<HTMLDivElement>(null);
  const onKeyDown = useFocusTrap(box, keepOverlay);
  return (
    <div ref={box} className="boot-overlay" onKeyDown={onKeyDown}>
      <LoadingIndicator />
      <button type="button" className="btn btn--ghost boot-overlay__skip" onClick={closeBootOverlay}>
        Continuar para o painel
      </button>
    </div>
  );
}
