import { SectionPlaceholder } from "../../frame/Placeholder";

export interface DiskAnalyzerProps {
  diskUsedGb?: number | null;
  diskTotalGb?: number | null;
}

export default function DiskAnalyzer(_props: DiskAnalyzerProps) {
  return <SectionPlaceholder name="Análise de disco" />;
}
