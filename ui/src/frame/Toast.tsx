import { shown } from "../lib/machineText";
import { MachineText } from "../widgets/MachineText";
import { useStore } from "../lib/store";
import { ProductMark } from "./ProductMark";
import { dismissToast, toasts, type ToastType } from "./toasts";

const TITLES: Record<ToastType, string> = {
  loading: "BUSCANDO",
  success: "CONCLUÍDO",
  info: "INFORMAÇÃO",
  error: "ATENÇÃO",
};

const MARKS: Record<Exclude<ToastType, "loading">, string> = { success: "✓", info: "ℹ", error: "✕" };

export function Toast() {
  const toast = useStore(toasts, (state) => state.toast);
  return (
    <div className="toast-region" role="status" aria-live="polite">
      {toast && (
        <div className={`toast toast--${toast.type}`} onClick={dismissToast}>
          <span className="toast__mark" aria-hidden="true">
            {toast.type === "loading" ? <ProductMark size={22} animated /> : shown(MARKS[toast.type])}
          </span>
          <div className="toast__body">
            <div className="toast__title">{shown(TITLES[toast.type])}</div>
            <div className="toast__message">
              <MachineText text={toast.message} />
            </div>
          </div>
          <button
            type="button"
            className="toast__close"
            aria-label="Fechar notificação"
            onClick={(event) => {
              event.stopPropagation();
              dismissToast();
            }}
          >
            ×
          </button>
        </div>
      )}
    </div>
  );
}
