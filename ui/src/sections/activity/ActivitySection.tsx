import { SectionPlaceholder } from "../../frame/Placeholder";

export function ActivitySection() {
  return <SectionPlaceholder name="Atividade" />;
}
