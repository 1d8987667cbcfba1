import { SectionPlaceholder } from "../../frame/Placeholder";
import "./ServicesHub.css";

export default function ServicesHub() {
  return (
    <div className="serviceshub">
      <SectionPlaceholder name="Serviços e atualizações" />
    </div>
  );
}
