import { closeBootOverlay } from "./actions";
import { LoadingIndicator } from "./LoadingIndicator";

export function BootOverlay() {
  return (
    <div className="boot-overlay">
      <LoadingIndicator />
      <button type="button" className="btn btn--ghost boot-overlay__skip" onClick={closeBootOverlay}>
        Continuar para o painel
      </button>
    </div>
  );
}
