import { SectionPlaceholder } from "../../frame/Placeholder";

export function PerformanceSection() {
  return <SectionPlaceholder name="Desempenho" />;
}
