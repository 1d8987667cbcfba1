import { SectionPlaceholder } from "../../frame/Placeholder";

export default function DiskCleanup() {
  return <SectionPlaceholder name="Limpeza de disco" />;
}
