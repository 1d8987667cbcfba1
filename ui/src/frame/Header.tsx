import { shown } from "../lib/machineText";
import { useStore } from "../lib/store";
import { minimizeToTray, refreshMachineData, setDebugMode, setStartWithWindows } from "./actions";
import { MoonIcon, SunIcon } from "./icons";
import { frame } from "./state";
import { THEME_NAMES, toggleTheme } from "./theme";

export function Header() {
  const collecting = useStore(frame, (state) => state.overview !== null);
  // Only the pill before the first answer shows a read going on; later polls leave the header alone.
  const reading = useStore(frame, (state) => state.overview === null && state.overviewLoading);
  const startWithWindows = useStore(frame, (state) => state.startWithWindows);
  const debug = useStore(frame, (state) => state.debug);
  const theme = useStore(frame, (state) => state.theme);
  const refreshing = useStore(frame, (state) => state.refreshRunning);
  const other = theme === "light" ? "escuro" : "claro";

  return (
    <header className="header">
      <div className="header__facts">
        <div className="fact">
          <span className="fact__label">HOST</span>
          <span className="fact__value">ESTAÇÃO LOCAL</span>
        </div>
        <div className="fact">
          <span className="fact__label">COLETA</span>
          <span
            className={`fact__value state-pill ${
              collecting ? "state-pill--good" : `state-pill--pending${reading ? " state-pill--reading" : ""}`
            }`}
          >
            {collecting ? "ATIVA" : "INICIANDO"}
          </span>
        </div>
      </div>
      <div className="header__actions">
        <label className="toggle">
          <input
            type="checkbox"
            aria-label="Iniciar com o Windows"
            checked={startWithWindows}
            onChange={(event) => void setStartWithWindows(event.target.checked)}
          />
          <span className="toggle__track" aria-hidden="true" />
          <span className="toggle__text">INICIAR COM WINDOWS</span>
        </label>
        <label className="toggle">
          <input
            type="checkbox"
            aria-label="Modo Debug"
            checked={debug}
            onChange={(event) => void setDebugMode(event.target.checked)}
          />
          <span className="toggle__track" aria-hidden="true" />
          <span className="toggle__text">DEBUG</span>
        </label>
        <button
          type="button"
          className="btn btn--ghost"
          aria-label={shown(`Alternar para tema ${other}`)}
          title={shown(`Tema atual: ${THEME_NAMES[theme]}. Clique para alternar.`)}
          onClick={toggleTheme}
        >
          {theme === "light" ? "CLARO " : "ESCURO "}
          {theme === "light" ? <SunIcon /> : <MoonIcon />}
        </button>
        <button
          type="button"
          className="btn btn--ghost"
          aria-label="Minimizar para o tray icon"
          title="Minimizar para a área de notificação da barra de tarefas"
          onClick={() => void minimizeToTray()}
        >
          BANDEJA 🗕
        </button>
        {/* Stays pressable while a refresh runs: a second press starts a second refresh, and the later answer wins. */}
        <button type="button" className="btn btn--primary" onClick={() => void refreshMachineData()}>
          RELER DADOS <span aria-hidden="true" className={refreshing ? "spin" : undefined}>↻</span>
        </button>
      </div>
    </header>
  );
}
