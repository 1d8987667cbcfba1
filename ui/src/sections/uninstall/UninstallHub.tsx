import { countOf } from "../../lib/format";
import { ActionButton } from "../../widgets/ActionButton";
import { shown } from "../../lib/machineText";
import { useEffect, useMemo } from "react";
import { useStore } from "../../lib/store";
import { MachineText } from "../../widgets/MachineText";
import { ModalDialog } from "../../widgets/ModalDialog";
import { ResidueTree } from "./ResidueTree";
import {
  checkAllFolders,
  checkAllKeys,
  closeUninstallDialog,
  enterUninstallHub,
  leaveUninstallHub,
  loadInstalledApps,
  openUninstallDialog,
  removeCheckedFolders,
  removeCheckedKeys,
  runUninstaller,
  setProgramFilter,
  setRestoreWanted,
  showStep,
  toggleExpanded,
  toggleFolder,
  toggleKey,
  uncheckFolders,
  uncheckKeys,
  uninstallHub,
  type Step,
} from "./uninstallHubStore";
import {
  checkedSize,
  formatSize,
  monogram,
  programByline,
  programSize,
  removedKeyIds,
  UNAVAILABLE,
  visiblePrograms,
  type InstalledApp,
  type ResidueCleanupResult,
  type ResidueFolderNode,
  type UninstallCapabilities,
  type UninstallRunResult,
} from "./uninstallModel";
import "./UninstallHub.css";

const STEP_NUMBER: Record<Step, number> = { restore: 1, running: 2, registry: 3, folders: 4, done: 4 };
const STEP_BADGE: Record<Step, string> = {
  restore: "Restauração",
  running: "Desinstalando",
  registry: "Registro",
  folders: "Pastas",
  done: "Concluído",
};
const ADMINISTRATOR_TEXT =
  "Requer privilégio administrativo: reinicie o Ondra como administrador para gravar um ponto de restauração.";

function ShieldIcon() {
  return (
    <svg className="uh-inline-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M8 1.5l5.5 2v4c0 3.5-2.4 6-5.5 7-3.1-1-5.5-3.5-5.5-7v-4z M8 5v4 M8 11v.5" />
    </svg>
  );
}

function UndoIcon() {
  return (
    <svg className="uh-inline-icon" viewBox="0 0 16 16" aria-hidden="true">
      <path d="M5.5 3.5L2.5 6.5l3 3 M2.5 6.5h7a4 4 0 010 8h-3" />
    </svg>
  );
}

function ProgramRow({ app, onOpen }: { app: InstalledApp; onOpen: (app: InstalledApp) => void }) {
  return (
    <li>
      <button type="button" className="uh-program" onClick={() => onOpen(app)}>
        <span className="uh-program__mark" aria-hidden="true">
          {shown(monogram(app.displayName))}
        </span>
        <span className="uh-program__main">
          <MachineText className="uh-program__name" text={app.displayName} />
          <MachineText className="uh-muted" text={programByline(app)} />
        </span>
        <span className="uh-program__facts">
          <span>{shown(programSize(app))}</span>
          <span className="uh-muted">{app.isMsi ? "Windows Installer" : "Desinstalador próprio"}</span>
        </span>
      </button>
    </li>
  );
}

function CleanupSummary({ result }: { result: ResidueCleanupResult }) {
  return (
    <div className="uh-summary" aria-label="Resultado da limpeza">
      <div className="uh-summary__total">
        {shown(countOf(result.registryRemoved + result.folderRemoved, "item removido", "itens removidos"))} ·{" "}
        {shown(formatSize(result.freedBytes))}
      </div>
      <ul className="uh-summary__items">
        {result.items.map((item, index) => (
          <li key={`${item.id}-${index}`} className={item.removed ? "uh-good" : "uh-warning"}>
            {item.removed ? "✓" : "✕"} <MachineText text={item.path} /> — {shown(item.message)}
          </li>
        ))}
      </ul>
    </div>
  );
}

function restorePointHint(run: UninstallRunResult): string | null {
  const point = run.restorePoint;
  if (!point) return null;
  if (point.created && point.verified) return `Ponto de restauração confirmado: ${point.description}`;
  if (point.created) return `Ponto de restauração criado, sem confirmação no log: ${point.description}`;
  return point.unavailableReason ?? `Ponto de restauração ${UNAVAILABLE.toLowerCase()}`;
}

function restoreLine(capabilities: UninstallCapabilities | null): string {
  if (capabilities?.restorePointSupported) {
    if (capabilities.elevated) return "Um ponto será criado e confirmado no log do System Restore.";
    return capabilities.restorePointUnavailableReason ?? ADMINISTRATOR_TEXT;
  }
  return capabilities?.restorePointUnavailableReason ?? `Ponto de restauração ${UNAVAILABLE.toLowerCase()}`;
}

export default function UninstallHub() {
  const {
    report,
    status,
    listError,
    filter,
    capabilities,
    selected,
    session,
    step,
    restoreWanted,
    messages,
    run,
    checkedKeys,
    checkedFolders,
    expanded,
    removing,
    cleanup,
    dialogError,
  } = useStore(uninstallHub, (state) => state);

  useEffect(() => {
    enterUninstallHub();
    return leaveUninstallHub;
  }, []);

  const programs = useMemo(() => visiblePrograms(report?.apps ?? [], filter), [report, filter]);

  const targets = session?.targets;
  const listedKeys = (targets?.registryKeys ?? []).filter((key) => key.exists);
  const removedKeys = removedKeyIds(cleanup, listedKeys);
  const keys = listedKeys.filter((key) => !removedKeys.has(key.id));
  // An analysis that did not run says why; "nothing left" would be a claim it never checked.
  const skipped = targets?.skippedReason ?? null;
  const folders: ResidueFolderNode[] = targets?.folders ?? [];
  const open = selected !== null && session !== null;

  return (
    <div className="uninstallhub">
      <div className="card uh-toolbar">
        <div className="uh-toolbar__figure">
          <strong>{shown(countOf(report?.totalCount ?? 0, "programa instalado", "programas instalados"))}</strong>
          <span className="uh-muted">
            {report?.partialReason
              ? shown(`Leitura parcial: ${report.partialReason}`)
              : "Desinstalador padrão do fabricante, com rastreamento de resíduos."}
          </span>
        </div>
        <input
          type="search"
          className="uh-search"
          placeholder="Filtrar por nome ou fabricante"
          aria-label="Filtrar programas"
          value={filter}
          onChange={(event) => setProgramFilter(event.target.value)}
        />
        <ActionButton className="btn btn--ghost" busy={status === "loading"} onClick={() => void loadInstalledApps(true)}>
          {status === "loading" ? "CARREGANDO…" : "ATUALIZAR"}
        </ActionButton>
      </div>
      {listError && (
        <div className="uh-alert" role="alert">
          {shown(listError)}
        </div>
      )}
      {status === "loading" && <p className="uh-muted">Lendo o registro de programas instalados…</p>}
      {status === "ready" && programs.length === 0 && (
        <p className="uh-empty">
          {filter.length > 0
            ? "Nenhum programa corresponde ao filtro."
            : "Nenhum programa instalado foi encontrado neste computador."}
        </p>
      )}
      {programs.length > 0 && (
        <ul className="uh-programs" aria-label="Programas instalados">
          {programs.map((app) => (
            <ProgramRow key={app.id} app={app} onOpen={(chosen) => void openUninstallDialog(chosen)} />
          ))}
        </ul>
      )}

      {open && (
        <ModalDialog labelledBy="uh-dialog-title" step={step} onClose={step === "running" ? () => undefined : closeUninstallDialog}>
          <div className="uh-dialog">
            <div className="uh-dialog__head">
              <span className="eyebrow">ETAPA {shown(STEP_NUMBER[step])} DE 4</span>
              <span className="uh-badge">{shown(STEP_BADGE[step])}</span>
            </div>
            <h2 id="uh-dialog-title" className="modal__title">
              {selected ? (
                <>
                  Desinstalar <MachineText text={selected.displayName} />
                </>
              ) : (
                "Desinstalar programa"
              )}
            </h2>
            {dialogError && (
              <div className="uh-alert" role="alert">
                {shown(dialogError)}
              </div>
            )}
            <div className="uh-dialog__body">
              {step === "restore" && (
                <>
                  <p className="modal__text">
                    O Ondra vai executar o desinstalador padrão do fabricante
                    {targets?.isMsi ? " (Windows Installer)" : ""}. Nada é apagado nesta etapa.
                  </p>
                  <label className="uh-check">
                    <input
                      type="checkbox"
                      checked={restoreWanted}
                      disabled={capabilities?.restorePointSupported !== true}
                      onChange={(event) => setRestoreWanted(event.target.checked)}
                    />
                    <span>
                      Gravar ponto de restauração antes de desinstalar
                      <span className="uh-muted uh-check__line">{shown(restoreLine(capabilities))}</span>
                    </span>
                  </label>
                  {capabilities?.restorePointUnavailableReason && (
                    <p className="uh-hint">
                      <ShieldIcon /> {shown(capabilities.restorePointUnavailableReason)}
                    </p>
                  )}
                  <div className="modal__actions">
                    <button type="button" className="btn btn--ghost" onClick={closeUninstallDialog}>
                      Cancelar
                    </button>
                    <button type="button" className="btn btn--primary" onClick={() => void runUninstaller()}>
                      SEGUIR PARA O DESINSTALADOR
                    </button>
                  </div>
                </>
              )}

              {step === "running" && (
                <div className="uh-running">
                  <span className="spin" aria-hidden="true" />
                  <p role="status">
                    {restoreWanted
                      ? "Gravando o ponto de restauração e abrindo o desinstalador…"
                      : "Abrindo o desinstalador do fabricante…"}
                  </p>
                  <p className="uh-hint">O Ondra só avança quando o Windows confirmar que o programa saiu do registro.</p>
                </div>
              )}

              {step === "registry" && (
                <>
                  {messages.length > 0 && (
                    <ul className="uh-messages">
                      {messages.map((message, index) => (
                        <li key={index}>{shown(message)}</li>
                      ))}
                    </ul>
                  )}
                  {run && !run.entryRemoved && (
                    <div className="uh-alert uh-alert--warning" role="alert">
                      {shown(run.detectionNote ?? "O Windows ainda lista este programa.")}
                    </div>
                  )}
                  {run && restorePointHint(run) && <p className="uh-hint">{shown(restorePointHint(run))}</p>}
                  <h3 className="uh-heading">Chaves de registro do aplicativo</h3>
                  {keys.length === 0 ? (
                    <p className="uh-hint">{shown(skipped ?? "Nenhuma chave de registro sobrou para este programa.")}</p>
                  ) : (
                    <>
                      <div className="uh-row-actions">
                        <button type="button" className="link-button" onClick={() => checkAllKeys(keys)}>
                          MARCAR TODAS
                        </button>
                        <button type="button" className="link-button" onClick={uncheckKeys}>
                          DESMARCAR TODAS
                        </button>
                      </div>
                      <ul className="uh-keys" aria-label="Chaves de registro">
                        {keys.map((key) => (
                          <li key={key.id}>
                            <label className="uh-check">
                              <input
                                type="checkbox"
                                checked={checkedKeys.has(key.id)}
                                disabled={Boolean(key.blockedReason)}
                                onChange={() => toggleKey(key.id)}
                              />
                              <span>
                                <MachineText className="uh-mono" text={key.path} />
                                <span className="uh-muted uh-check__line">
                                  {shown(key.reason)} · confiança {key.confidence === "high" ? "alta" : "média"}
                                </span>
                                {key.blockedReason && (
                                  <span className="uh-node__note uh-node__note--blocked">{shown(key.blockedReason)}</span>
                                )}
                              </span>
                            </label>
                          </li>
                        ))}
                      </ul>
                    </>
                  )}
                  <div className="modal__actions">
                    <ActionButton
                      className="btn btn--danger"
                      busy={removing}
                      disabled={checkedKeys.size === 0}
                      onClick={() => void removeCheckedKeys()}
                    >
                      {removing ? "REMOVENDO…" : shown(`REMOVER ${checkedKeys.size} CHAVE(S)`)}
                    </ActionButton>
                    <button type="button" className="btn btn--primary" onClick={() => showStep("folders")}>
                      IR PARA AS PASTAS
                    </button>
                  </div>
                  {cleanup && <CleanupSummary result={cleanup} />}
                </>
              )}

              {step === "folders" && (
                <>
                  <p className="uh-selection">
                    {shown(formatSize(checkedSize(folders, checkedFolders)))} · {shown(countOf(checkedFolders.size, "item marcado", "itens marcados"))}
                  </p>
                  <div className="uh-row-actions">
                    <button type="button" className="link-button" onClick={() => checkAllFolders(folders)}>
                      MARCAR TODOS
                    </button>
                    <button type="button" className="link-button" onClick={uncheckFolders}>
                      DESMARCAR TODOS
                    </button>
                  </div>
                  {folders.length === 0 ? (
                    <p className="uh-hint">{shown(skipped ?? "Nenhuma pasta sobrou para este programa.")}</p>
                  ) : (
                    <ResidueTree
                      nodes={folders}
                      checked={checkedFolders}
                      expanded={expanded}
                      onToggleChecked={toggleFolder}
                      onToggleExpanded={toggleExpanded}
                    />
                  )}
                  <div className="modal__actions">
                    <ActionButton
                      className="btn btn--danger"
                      busy={removing}
                      disabled={checkedFolders.size === 0}
                      onClick={() => void removeCheckedFolders(folders)}
                    >
                      {removing ? "REMOVENDO…" : "REMOVER PASTAS MARCADAS"}
                    </ActionButton>
                    <button type="button" className="btn btn--ghost" onClick={() => showStep("done")}>
                      CONCLUIR SEM REMOVER
                    </button>
                  </div>
                  {cleanup && <CleanupSummary result={cleanup} />}
                </>
              )}

              {step === "done" && (
                <>
                  <p className="modal__text">
                    <UndoIcon /> A desinstalação foi concluída.
                    {targets?.isMsi ? " Produtos MSI deixam alguns registros de componente no Windows Installer." : ""}
                  </p>
                  {cleanup && <CleanupSummary result={cleanup} />}
                  <div className="modal__actions">
                    <button type="button" className="btn btn--ghost" onClick={() => void loadInstalledApps(true)}>
                      ATUALIZAR LISTA
                    </button>
                    <button type="button" className="btn btn--primary" onClick={closeUninstallDialog}>
                      FECHAR
                    </button>
                  </div>
                </>
              )}
            </div>
          </div>
        </ModalDialog>
      )}
    </div>
  );
}
