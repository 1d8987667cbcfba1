import { shown } from "../../lib/machineText";
import { ActionButton } from "../../widgets/ActionButton";
import { MachineText } from "../../widgets/MachineText";
import { Indeterminate, Notices } from "./parts";
import { backgroundNote, elapsed, figure, type PendingUpdate } from "./servicesModel";
import { upgradeAll, upgradeOne, type PackageRun, type ServicesHubState } from "./servicesHubStore";

function UpdateRow({
  update,
  run,
  now,
  onUpgrade,
}: {
  update: PendingUpdate;
  run: PackageRun | undefined;
  now: number;
  onUpgrade: (update: PendingUpdate) => void;
}) {
  const running = run?.state === "running";
  return (
    <li className="sh-update">
      <div className="sh-update__main">
        <MachineText className="sh-line sh-update__name" text={update.name} />
        <MachineText className="sh-line sh-muted sh-mono" text={update.id} />
        <MachineText className="sh-line sh-muted" text={update.source ? `Origem: ${update.source}` : "Origem desconhecida"} />
      </div>
      <div className="sh-update__versions">
        <MachineText text={update.currentVersion || "Indisponível"} />
        <span className="sh-update__arrow" aria-hidden="true">
          →
        </span>
        <MachineText className="sh-update__available" text={update.availableVersion || "Indisponível"} />
      </div>
      <div className="sh-update__run">
        {running && run && (
          <div className="sh-update__progress">
            <Indeterminate label={shown(`Atualização de ${shown(update.name)} em andamento`)} />
            <span className="sh-mono">{shown(elapsed(run.startedAt, now))}</span>
          </div>
        )}
        {run && run.state !== "error" && run.line && (
          <MachineText className="sh-line sh-update__line sh-mono" text={run.line} />
        )}
        {run?.state === "error" && <div className="sh-update__error">{shown(run.error)}</div>}
        {run?.state === "done" && <span className="sh-tag sh-tag--good">ATUALIZADO</span>}
      </div>
      {!update.canUpgrade ? (
        <span className="sh-muted">{shown(update.unavailableReason)}</span>
      ) : (
        <ActionButton className="btn btn--primary" busy={running} onClick={() => onUpgrade(update)}>
          {running ? "ATUALIZANDO…" : "ATUALIZAR"}
        </ActionButton>
      )}
    </li>
  );
}

export function UpdatesTab({ hub, now }: { hub: ServicesHubState; now: number }) {
  const { updates, bulk, runs, notice } = hub;
  const report = updates.report;
  const singleRuns = Object.values(runs).filter((run) => run.state === "running").length;
  const bulkDisabled = bulk.running || updates.state === "loading" || !report || report.totalCount === 0;
  return (
    <section className="sh-panel" aria-label="Atualizações pendentes">
      <div className="sh-toolbar card">
        <div className="sh-figure">
          <span className="eyebrow">ATUALIZAÇÕES PENDENTES</span>
          <strong>{shown(figure(report?.totalCount, Boolean(report)))}</strong>
        </div>
        {singleRuns > 0 && <span className="sh-muted">{shown(backgroundNote(singleRuns))}</span>}
        <ActionButton className="btn btn--primary" busy={bulk.running} disabled={bulkDisabled} onClick={() => void upgradeAll()}>
          {bulk.running ? "ATUALIZANDO TUDO…" : "ATUALIZAR TUDO"}
        </ActionButton>
      </div>
      {bulk.running && (
        <div className="sh-bulk card">
          <div className="sh-bulk__head">
            <span className="eyebrow">ATUALIZANDO TODOS OS APLICATIVOS</span>
            <span className="sh-mono">{shown(elapsed(bulk.startedAt, now))}</span>
          </div>
          <Indeterminate label="Atualização de todos os aplicativos em andamento" />
          <div className="sh-update__line sh-mono">{shown(bulk.line || "Aguardando saída do winget…")}</div>
        </div>
      )}
      {report?.unavailableReason && (
        <div className="sh-alert sh-alert--warning" role="alert">
          {shown(report.unavailableReason)}
        </div>
      )}
      <Notices error={updates.error} notice={notice} />
      {updates.state === "loading" && !report && <div className="sh-placeholder card">CONSULTANDO ATUALIZAÇÕES…</div>}
      {/* A list read only in part says so above the rows it has; a list not read has none. */}
      {updates.state === "ready" && report && (!report.unavailableReason || report.updates.length > 0) && (
        report.updates.length === 0 ? (
          <div className="sh-placeholder card">Nenhuma atualização pendente no momento.</div>
        ) : (
          <ul className="sh-list card" aria-label="Aplicativos com atualização">
            {report.updates.map((update) => (
              <UpdateRow
                key={`${update.source}:${update.id}`}
                update={update}
                run={runs[update.id]}
                now={now}
                onUpgrade={(chosen) => void upgradeOne(chosen)}
              />
            ))}
          </ul>
        )
      )}
    </section>
  );
}
