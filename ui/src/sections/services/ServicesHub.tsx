import { shown } from "../../lib/machineText";
import { useEffect, useState } from "react";
import { useStore } from "../../lib/store";
import { servicesHub, showTab, type HubTab } from "./servicesHubStore";
import { formatCount } from "./servicesModel";
import "./ServicesHub.css";
import { ServicesTab } from "./ServicesTab";
import { UpdatesTab } from "./UpdatesTab";

const CLOCK_TICK_MS = 1000;

/** The current time, ticking every second while `active`, for the elapsed times of the runs. */
function useClock(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export default function ServicesHub() {
  const hub = useStore(servicesHub, (state) => state);
  const running = hub.bulk.running || Object.values(hub.runs).some((run) => run.state === "running");
  const now = useClock(running);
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
            onClick={() => showTab(entry.id)}
          >
            {shown(entry.label)}
            {typeof entry.count === "number" && <span className="tabs__badge">{formatCount(entry.count)}</span>}
          </button>
        ))}
      </div>
      {hub.tab === "updates" ? <UpdatesTab hub={hub} now={now} /> : <ServicesTab hub={hub} />}
    </div>
  );
}
