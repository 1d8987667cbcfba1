import { SectionPlaceholder } from "../../frame/Placeholder";

export function StartupItemsView() {
  return <SectionPlaceholder name="Inicialização e segurança" />;
}
