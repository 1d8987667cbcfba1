import { SectionPlaceholder } from "../../frame/Placeholder";

export function OverviewSection() {
  return <SectionPlaceholder name="Visão geral" />;
}
