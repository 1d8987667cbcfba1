import { useEffect } from "react";
import { ActionButton } from "../../widgets/ActionButton";
import { drawn, shown } from "../../lib/machineText";
import { useStore } from "../../lib/store";
import { MachineText } from "../../widgets/MachineText";
import { MIXER_POLL_MS, percentText, volumeOf, type AudioApp, type AudioDeviceList } from "./audioModel";
import {
  audioSection,
  chooseDevice,
  mixerDeviceId,
  moveAppSlider,
  moveMasterSlider,
  pollMixer,
  readMixerSilently,
  readMixerVisibly,
  resetAudioSection,
  setAudioForeground,
  toggleAppMute,
  toggleMasterMute,
  toggleMixer,
  type Direction,
} from "./audioStore";
import "./audio.css";

function SpeakerGlyph({ muted }: { muted: boolean }) {
  return (
    <svg className="audio-glyph" viewBox="0 0 16 16" width="14" height="14" aria-hidden="true">
      <path d="M2 6h3l4-3v10L5 10H2z" fill="currentColor" />
      {muted ? (
        <path d="M11 6l4 4M15 6l-4 4" stroke="currentColor" strokeWidth="1.4" strokeLinecap="round" />
      ) : (
        <path d="M11 5.5a3.5 3.5 0 0 1 0 5M12.8 3.6a6 6 0 0 1 0 8.8" stroke="currentColor" strokeWidth="1.3" fill="none" strokeLinecap="round" />
      )}
    </svg>
  );
}

function DeviceChooser({
  label,
  accessibleName,
  emptyText,
  list,
  direction,
  switching,
  onChoose,
}: {
  label: string;
  accessibleName: string;
  emptyText: string;
  list: AudioDeviceList | null;
  direction: Direction;
  switching: Direction | null;
  onChoose: (direction: Direction, id: string) => void;
}) {
  const devices = list ? list[direction] : [];
  const defaultId = (direction === "output" ? list?.outputDefaultId : list?.inputDefaultId) ?? "";
  // A default that is not among the devices (gone, or none) shows no device as chosen,
  // rather than the browser's fallback to the first one.
  const known = devices.some((device) => device.id === defaultId);
  const disabled = !list || devices.length === 0 || switching !== null;
  // A narrow chooser cuts its choice; its tooltip holds it whole.
  const chosen = devices.find((device) => device.id === defaultId);
  const chosenText = !list
    ? "Consultando dispositivos…"
    : devices.length === 0
      ? emptyText
      : chosen
        ? shown(chosen.name)
        : undefined;
  const drawnChoice = !list ? "Consultando dispositivos…" : devices.length === 0 ? emptyText : chosen ? chosen.name : "—";
  return (
    <label className="audio-chooser">
      <span className="audio-chooser__label">{shown(label)}</span>
      {/* The choice is drawn over the list by the page, not by the engine: the desktop
          window's engine draws a list's text without the ellipsis that shows it is cut. */}
      <span className="audio-chooser__box">
        <span className="audio-chooser__shown" aria-hidden="true">
          <MachineText text={drawnChoice} />
        </span>
      <select
        aria-label={shown(accessibleName)}
        title={shown(chosenText)}
        value={list && devices.length > 0 && known ? defaultId : ""}
        disabled={disabled}
        onChange={(event) => onChoose(direction, event.target.value)}
      >
        {!list ? (
          <option value="">Consultando dispositivos…</option>
        ) : devices.length === 0 ? (
          <option value="">{shown(emptyText)}</option>
        ) : (
          <>
            {!known && (
              <option value="" disabled hidden>
                —
              </option>
            )}
            {devices.map((device) => (
              <option key={device.id} value={device.id}>
                {shown(device.name)}
              </option>
            ))}
          </>
        )}
      </select>
      </span>
    </label>
  );
}

function AppRow({
  app,
  busy,
  onVolume,
  onMute,
}: {
  app: AudioApp;
  busy: boolean;
  onVolume: (app: AudioApp, value: string) => void;
  onMute: (app: AudioApp) => void;
}) {
  const name = shown(app.displayName || app.appName);
  const volume = volumeOf(app.volume);
  const title = app.sessionCount > 1 ? `${name} · ${app.sessionCount} sessões` : name;
  return (
    <li className="audio-app">
      {app.icon ? <img className="audio-app__icon" src={app.icon} alt="" /> : <SpeakerGlyph muted={app.muted} />}
      <MachineText className="audio-app__name" text={app.displayName || app.appName} title={title} />
      <span className="audio-app__level">{app.muted ? "MUDO" : shown(percentText(volume))}</span>
      <button
        type="button"
        className="audio-mute"
        aria-pressed={app.muted}
        aria-label={shown(`${app.muted ? "Ativar som de " : "Silenciar "}${name}`)}
        disabled={busy}
        onClick={() => onMute(app)}
      >
        <SpeakerGlyph muted={app.muted} />
      </button>
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={Math.round(volume * 100)}
        aria-label={shown(`Volume de ${name}`)}
        disabled={busy}
        onChange={(event) => onVolume(app, event.target.value)}
      />
    </li>
  );
}

/**
 * The quick panel's audio: default output and input choosers and the volume mixer of the
 * default output. `isForeground` is whether the panel's window is in the foreground (null
 * while not yet known, which counts as not).
 */
export function AudioSection({ isForeground }: { isForeground: boolean | null }) {
  const foreground = isForeground === true;
  const state = useStore(audioSection, (current) => current);
  const { devices, switching, switchError, mixerOpen, mixer, mixerLoading, mixerError, busyKey } = state;
  const deviceId = mixerDeviceId(state);

  // The section goes with the panel's page: its figures and pending slider changes go too.
  useEffect(() => resetAudioSection, []);

  // The device list is read on every return to the foreground, and again when the output
  // it named has gone (see the store).
  useEffect(() => setAudioForeground(foreground), [foreground]);

  useEffect(() => {
    if (mixerOpen && foreground) readMixerSilently();
  }, [mixerOpen, foreground, deviceId]);

  useEffect(() => {
    if (!mixerOpen || !foreground) return;
    const interval = setInterval(pollMixer, MIXER_POLL_MS);
    return () => clearInterval(interval);
  }, [mixerOpen, foreground]);

  const busy = busyKey !== null;
  const appCount = mixer?.apps.length ?? 0;
  const outputName = mixer?.deviceName || null;

  const mixerBody = () => {
    if (mixerLoading && !mixer) return <p className="audio-status">Consultando apps com áudio…</p>;
    if (mixerError) return <p className="audio-alert" role="alert">{shown(mixerError)}</p>;
    if (!mixer) return null;
    if (mixer.unavailableReason) return <p className="audio-status" role="status">{shown(mixer.unavailableReason)}</p>;
    const master = mixer.masterVolume !== null ? volumeOf(mixer.masterVolume) : null;
    return (
      <>
        {master !== null ? (
          <div className="audio-app audio-app--master">
            <span className="audio-app__name" title={shown(outputName ?? "Saída atual")}>
              VOLUME GERAL
            </span>
            <span className="audio-app__level">{shown(percentText(master))}</span>
            <button
              type="button"
              className="audio-mute"
              aria-pressed={mixer.masterMuted === true}
              aria-label={shown(`${mixer.masterMuted ? "Ativar som da saída " : "Silenciar saída "}${outputName ?? "atual"}`)}
              disabled={busy}
              onClick={toggleMasterMute}
            >
              <SpeakerGlyph muted={mixer.masterMuted === true} />
            </button>
            <input
              type="range"
              min={0}
              max={100}
              step={1}
              value={Math.round(master * 100)}
              aria-label={shown(`Volume geral da saída ${outputName ?? "atual"}`)}
              disabled={busy}
              onChange={(event) => moveMasterSlider(event.target.value)}
            />
          </div>
        ) : null}
        {mixer.apps.length === 0 ? (
          <p className="audio-status">Nenhum app com áudio ativo nesta saída.</p>
        ) : (
          <ul className="audio-apps">
            {mixer.apps.map((app) => (
              <AppRow key={app.appName} app={app} busy={busy} onVolume={moveAppSlider} onMute={toggleAppMute} />
            ))}
          </ul>
        )}
      </>
    );
  };

  return (
    <section className="audio-section" aria-labelledby="audio-section-title">
      <header className="audio-section__header">
        <h2 id="audio-section-title" className="audio-section__title">
          ÁUDIO DO WINDOWS
        </h2>
        <span className="audio-section__tag">PADRÕES</span>
      </header>
      {devices?.unavailableReason ? (
        <p className="audio-status" role="status">
          {shown(devices.unavailableReason)}
        </p>
      ) : (
        <div className="audio-choosers">
          <DeviceChooser
            label="SAÍDA PADRÃO"
            accessibleName="Dispositivo de saída padrão"
            emptyText="Nenhuma saída disponível"
            list={devices}
            direction="output"
            switching={switching}
            onChoose={(direction, id) => void chooseDevice(direction, id)}
          />
          <DeviceChooser
            label="ENTRADA PADRÃO"
            accessibleName="Dispositivo de entrada padrão"
            emptyText="Nenhuma entrada disponível"
            list={devices}
            direction="input"
            switching={switching}
            onChoose={(direction, id) => void chooseDevice(direction, id)}
          />
        </div>
      )}
      {switching ? (
        <p className="audio-status">Aplicando dispositivo de {switching === "input" ? "entrada" : "saída"}…</p>
      ) : null}
      {switchError ? (
        <p className="audio-alert" role="alert">
          {shown(switchError)}
        </p>
      ) : null}
      <button type="button" className="audio-mixer-toggle" aria-expanded={mixerOpen} onClick={toggleMixer}>
        <span aria-hidden="true">{mixerOpen ? "▾" : "▸"}</span> VOLUME MIXER
        {mixerOpen && appCount > 0 ? (
          <span className="audio-mixer-toggle__count">
            {shown(appCount)} {appCount === 1 ? "APP" : "APPS"}
          </span>
        ) : null}
      </button>
      {mixerOpen ? (
        <div className="audio-mixer">
          {drawn(mixerBody())}
          <ActionButton className="audio-refresh" busy={mixerLoading} onClick={() => void readMixerVisibly()}>
            ⟳ ATUALIZAR
          </ActionButton>
        </div>
      ) : null}
    </section>
  );
}
