import { SectionPlaceholder } from "../../frame/Placeholder";
import "./UninstallHub.css";

export default function UninstallHub() {
  return (
    <div className="uninstallhub">
      <SectionPlaceholder name="Desinstalar programas" />
    </div>
  );
}
