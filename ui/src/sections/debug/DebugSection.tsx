import { SectionPlaceholder } from "../../frame/Placeholder";

export function DebugSection() {
  return <SectionPlaceholder name="Debug" />;
}
