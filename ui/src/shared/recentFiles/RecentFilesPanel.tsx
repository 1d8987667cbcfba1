import { useState } from "react";
import { refreshMachineData } from "../../frame/actions";
import { frame } from "../../frame/state";
import { formatBytes, formatRelativeTime } from "../../lib/format";
import { shown } from "../../lib/machineText";
import { useStore } from "../../lib/store";
import { MachineText } from "../../widgets/MachineText";
import {
  addScanFolder,
  openRecentFile,
  recentPanel,
  removeScanFolder,
  shownRecentFiles,
  type RecentFile,
  type RecentSort,
} from "./recentFiles";
import { recentFileList } from "./recentFileListStore";
import "./recentFiles.css";

const fullDate = new Intl.DateTimeFormat("pt-BR", { dateStyle: "full", timeStyle: "short" });

function FileRow({ file }: { file: RecentFile }) {
  const modified = file.modifiedAtUnixMs > 0 ? `Modificado em: ${fullDate.format(new Date(file.modifiedAtUnixMs))}` : undefined;
  return (
    <li className="recent__row">
      <MachineText className="recent__name" text={file.name} title={file.path} cut="middle" />
      <span className="recent__tag">{shown(file.category)}</span>
      <span className="recent__size">{formatBytes(file.sizeBytes)}</span>
      <span className="recent__foot">
        <span className="recent__date" title={shown(modified)}>
          <span className="eyebrow">MODIFICAÇÃO</span>
          <span className="recent__when">{formatRelativeTime(file.modifiedAtUnixMs)}</span>
        </span>
        <span className="recent__buttons">
          <button type="button" className="btn btn--ghost" onClick={() => void openRecentFile(file.path, false)}>
            Abrir
          </button>
          <button type="button" className="btn btn--ghost" onClick={() => void openRecentFile(file.path, true)}>
            Localização
          </button>
        </span>
      </span>
    </li>
  );
}

/** The recent-files panel, on the storage section and on the overview. */
export function RecentFilesPanel() {
  const files = useStore(recentFileList, (state) => state.files);
  const loading = useStore(recentFileList, (state) => state.loading);
  const refreshing = useStore(frame, (state) => state.refreshRunning);
  const { search, filter, sort } = useStore(recentPanel, (state) => state);
  const busy = loading || refreshing;
  const shown = shownRecentFiles(files, search, filter, sort);
  return (
    <section className="card recent">
      <header className="recent__header">
        <div>
          <p className="eyebrow">ESCOPO LOCAL</p>
          <h2 className="recent__title">Arquivos recentes</h2>
        </div>
        <button type="button" className="btn btn--ghost" disabled={busy} onClick={() => void refreshMachineData()}>
          {busy ? "ATUALIZANDO…" : "RELER"}
        </button>
      </header>
      <div className="recent__tools">
        <input
          type="search"
          aria-label="Buscar arquivos"
          placeholder="Buscar por nome ou caminho"
          value={search}
          onChange={(event) => recentPanel.set({ search: event.target.value })}
        />
        <select aria-label="Filtrar categoria" value={filter} onChange={(event) => recentPanel.set({ filter: event.target.value })}>
          <option value="">Todas as categorias</option>
          <option value="document">Documentos</option>
          <option value="image">Imagens</option>
          <option value="archive">Arquivos compactados</option>
          <option value="code">Código-fonte</option>
          <option value="media">Mídia</option>
        </select>
        <select
          aria-label="Ordenar arquivos"
          value={sort}
          onChange={(event) => recentPanel.set({ sort: event.target.value as RecentSort })}
        >
          <option value="recent">Mais recentes</option>
          <option value="oldest">Mais antigos</option>
          <option value="name">Nome (A-Z)</option>
          <option value="size">Maior tamanho</option>
        </select>
      </div>
      {busy ? (
        <ul className="recent__list" aria-label="Carregando arquivos recentes…">
          {[0, 1, 2, 3, 4].map((row) => (
            <li key={row} className="recent__row recent__row--placeholder skeleton skeleton--moving" />
          ))}
        </ul>
      ) : shown.length === 0 ? (
        <p className="recent__empty">Nenhum arquivo encontrado.</p>
      ) : (
        <ul className="recent__list">
          {shown.map((file) => (
            <FileRow key={file.path} file={file} />
          ))}
        </ul>
      )}
    </section>
  );
}

/** The scan scope: the fixed default folders and the user's extra folders. */
export function ScanFoldersPanel() {
  const [expanded, setExpanded] = useState(true);
  const folders = useStore(recentFileList, (state) => state.scanFolders);
  const { newFolder, folderBusy } = useStore(recentPanel, (state) => state);
  return (
    <section className="card scan-folders">
      <header className="recent__header">
        <div>
          <p className="eyebrow">ESCOPO DE VARREDURA</p>
          <h2 className="recent__title">Pastas monitoradas ({shown(6 + folders.length)})</h2>
        </div>
        <button type="button" className="btn btn--ghost" onClick={() => setExpanded(!expanded)}>
          {expanded ? "OCULTAR PASTAS" : "CONFIGURAR PASTAS"}
        </button>
      </header>
      {expanded && (
        <div className="scan-folders__body">
          <ul className="scan-folders__chips">
            <li className="scan-folders__chip" title="Pastas padrão do perfil Windows">
              Padrão do Usuário (Downloads, Documentos, Desktop, Imagens, Vídeos, Músicas)
              <span className="tabs__badge">PADRÃO</span>
            </li>
            {folders.map((folder) => (
              <li key={folder} className="scan-folders__chip">
                <code>
                  <MachineText text={folder} />
                </code>
                <span className="tabs__badge">PERSONALIZADA</span>
                <button
                  type="button"
                  className="link-button"
                  title={shown(`Remover pasta ${shown(folder)}`)}
                  aria-label={shown(`Remover pasta ${shown(folder)}`)}
                  disabled={folderBusy}
                  onClick={() => void removeScanFolder(folder)}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
          <form
            className="scan-folders__form"
            onSubmit={(event) => {
              event.preventDefault();
              void addScanFolder(newFolder).then((added) => {
                if (added) recentPanel.set({ newFolder: "" });
              });
            }}
          >
            <input
              type="text"
              aria-label="Caminho da nova pasta para vasculhar"
              placeholder="Ex: D:\Images\Screenshots ou D:\Projetos"
              value={newFolder}
              disabled={folderBusy}
              onChange={(event) => recentPanel.set({ newFolder: event.target.value })}
            />
            <button type="submit" className="btn btn--primary" disabled={folderBusy || newFolder.trim() === ""}>
              + ADICIONAR PASTA
            </button>
          </form>
        </div>
      )}
    </section>
  );
}
