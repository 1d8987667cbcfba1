import { shown } from "../lib/machineText";
import { LineIcon } from "./icons";

/** An empty workspace for a module whose view is not part of this build yet. */
export function SectionPlaceholder({ name }: { name: string }) {
  return (
    <div className="placeholder card">
      <LineIcon name="squares" size={22} />
      <div>
        <div className="placeholder__title">{shown(name)}</div>
        <div className="placeholder__text">Este módulo ainda não está disponível nesta versão do Ondra.</div>
      </div>
    </div>
  );
}
