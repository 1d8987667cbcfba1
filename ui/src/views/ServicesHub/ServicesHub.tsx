import "./ServicesHub.css";
import { formatCount } from "./servicesModel";
import { ServicesTab } from "./ServicesTab";
import { UpdatesTab } from "./UpdatesTab";
import { useServicesHub, type HubTab } from "./useServicesHub";

export default function ServicesHub() {
  const hub = useServicesHub();
  const tabs: { id: HubTab; label: string; count: number | undefined }[] = [
    { id: "updates", label: "ATUALIZAÇÕES", count: hub.updates.report?.totalCount },
    { id: "services", label: "SERVIÇOS", count: hub.services.report?.totalCount },
  ];
  return (
    <div className="serviceshub">
      <div className="tabs" role="group" aria-label="Serviços e atualizações">
        {tabs.map((entry) => (
          <button
            key={entry.id}
            type="button"
            className={`tabs__tab${hub.tab === entry.id ? " is-active" : ""}`}
            aria-pressed={hub.tab === entry.id}
            onClick={() => hub.setTab(entry.id)}
          >
            {entry.label}
            {typeof entry.count === "number" && <span className="tabs__badge">{formatCount(entry.count)}</span>}
          </button>
        ))}
      </div>
      {hub.tab === "updates" ? <UpdatesTab hub={hub} /> : <ServicesTab hub={hub} />}
    </div>
  );
}
