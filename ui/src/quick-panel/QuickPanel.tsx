import { showMainWindow } from "../frame/actions";
import { ProductMark } from "../frame/ProductMark";

export interface QuickPanelProps {
  isForeground: boolean | null;
}

/** The quick panel of the tray icon; its live summary arrives with its own view. */
export function QuickPanel({ isForeground }: QuickPanelProps) {
  return (
    <div className="quick-panel" data-foreground={isForeground === false ? "false" : "true"}>
      <div className="quick-panel__brand">
        <ProductMark size={30} />
        <div className="rail__name">Ondra</div>
      </div>
      <div className="placeholder card">
        <div className="placeholder__text">O painel rápido ainda não está disponível nesta versão do Ondra.</div>
      </div>
      <button type="button" className="btn btn--primary" onClick={showMainWindow}>
        Abrir o Ondra
      </button>
    </div>
  );
}
