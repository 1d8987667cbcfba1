import { shown } from "../lib/machineText";
import { MAKER } from "./maker";
import { ProductMark } from "./ProductMark";

/**
 * The loading indicator: full on the boot overlay, compact where a view is still arriving.
 * Without `animated` its mark stands still, for a window that is not on screen.
 */
export function LoadingIndicator({ compact = false, animated = true }: { compact?: boolean; animated?: boolean }) {
  if (compact) {
    return (
      <div className="loading loading--compact" role="status">
        <ProductMark size={36} animated={animated} />
        <div>
          <div className="loading__title">Lendo o sistema</div>
          <div className="loading__text">Conectando à telemetria local…</div>
        </div>
      </div>
    );
  }
  return (
    <div className="loading loading--full" role="status">
      <ProductMark size={72} animated />
      <div className="loading__title loading__title--big">Ondra</div>
      <div className="loading__text">Conectando à telemetria local…</div>
      <div className="loading__caption">SEU WINDOWS, EM PERSPECTIVA.</div>
      <div className="loading__byline">por {shown(MAKER.name)}</div>
    </div>
  );
}
