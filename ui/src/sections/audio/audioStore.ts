// The state of the quick panel's audio and what changes it: the default devices, the switch of
// one, and the mixer of the default output with the changes sent from its controls. The section
// starts it when shown and drops it when it goes; the device list is read on every return of the
// panel to the foreground.
import { callCommand, type CommandArgs } from "../../bridge";
import { createStore } from "../../lib/store";
import {
  emptyDeviceList,
  failureText,
  isDeviceList,
  isMixer,
  MASTER_MUTE_KEY,
  MASTER_VOLUME_KEY,
  SLIDER_DEBOUNCE_MS,
  sliderVolume,
  type AudioApp,
  type AudioDeviceList,
  type AudioMixer,
} from "./audioModel";

export type Direction = "input" | "output";

export interface AudioState {
  devices: AudioDeviceList | null;
  switching: Direction | null;
  switchError: string;
  mixerOpen: boolean;
  mixer: AudioMixer | null;
  mixerLoading: boolean;
  mixerError: string;
  /** The control whose change has been sent and not answered. */
  busyKey: string | null;
  /**
   * The output a mixer answer named when the one asked for was gone, until the device list
   * read again says which output is the default now.
   */
  adoptedId: string | null;
}

export const audioSection = createStore<AudioState>(() => ({
  devices: null,
  switching: null,
  switchError: "",
  mixerOpen: false,
  mixer: null,
  mixerLoading: false,
  mixerError: "",
  busyKey: null,
  adoptedId: null,
}));

// Each time the section is shown is one visit; answers of an earlier visit are dropped.
let visit = 0;
// Each stay of the panel in the foreground is one turn; a device list asked in an earlier one is dropped.
let foregroundTurn = 0;
let foreground = false;
// A slider moved and its change not sent yet: the mixer's poll waits, so it cannot undo the move.
let sliderPending = false;
const sliderTimers = new Map<string, ReturnType<typeof setTimeout>>();

/** The output the mixer reads and changes. */
export function mixerDeviceId(state: AudioState = audioSection.get()): string | null {
  return state.adoptedId ?? state.devices?.outputDefaultId ?? null;
}

/** Puts the section back to its start: its figures, the pending slider changes and the turn. */
export function resetAudioSection(): void {
  for (const timer of sliderTimers.values()) clearTimeout(timer);
  sliderTimers.clear();
  sliderPending = false;
  visit += 1;
  foregroundTurn += 1;
  foreground = false;
  audioSection.reset();
}

function takeDevices(devices: AudioDeviceList): void {
  audioSection.set({ adoptedId: null, devices });
}

// Reads the device list; an answer that arrives after the panel left the foreground is dropped.
function readDevices(): void {
  const turn = foregroundTurn;
  callCommand("get_audio_devices").then(
    (reply) => {
      if (turn !== foregroundTurn) return;
      takeDevices(isDeviceList(reply) ? reply : emptyDeviceList("O Windows não retornou a lista de dispositivos de áudio."));
    },
    (error: unknown) => {
      if (turn !== foregroundTurn) return;
      takeDevices(emptyDeviceList(failureText(error, "Não foi possível consultar o Core Audio.")));
    },
  );
}

/** The panel's window gained or lost the foreground: each return to it reads the device list. */
export function setAudioForeground(isForeground: boolean): void {
  foreground = isForeground;
  foregroundTurn += 1;
  if (isForeground) readDevices();
}

/**
 * Shows a mixer answer. When it read another output than the one asked for, that output
 * is gone and the back end fell back to the default: the section follows it, so the next
 * change goes to an output that exists, and reads the device list again for the choosers.
 */
function takeMixer(reply: AudioMixer, asked: string | null): void {
  audioSection.set({ mixer: reply });
  const answered = reply.deviceId;
  if (asked === null || reply.unavailableReason || !answered || answered === asked) return;
  // An answer to a question asked before the section moved on tells nothing new.
  if (asked !== mixerDeviceId()) return;
  audioSection.set({ adoptedId: answered });
  if (foreground) readDevices();
}

export function readMixerSilently(): void {
  const asked = mixerDeviceId();
  const askedIn = visit;
  callCommand("get_audio_mixer", { deviceId: asked }).then(
    (reply) => {
      // A slider move still waiting, or a change in flight, shows the user's value: a read
      // answered before it went out would put the old one back.
      if (sliderPending || audioSection.get().busyKey !== null) return;
      if (askedIn === visit && isMixer(reply)) takeMixer(reply, asked);
    },
    () => {},
  );
}

/** The mixer's poll: skipped while a slider's change waits or a change is out. */
export function pollMixer(): void {
  if (sliderPending || audioSection.get().busyKey !== null) return;
  readMixerSilently();
}

export async function readMixerVisibly(): Promise<void> {
  audioSection.set({ mixerLoading: true, mixerError: "" });
  const asked = mixerDeviceId();
  const askedIn = visit;
  try {
    const reply = await callCommand("get_audio_mixer", { deviceId: asked });
    if (askedIn !== visit) return;
    if (isMixer(reply)) {
      takeMixer(reply, asked);
      audioSection.set({ mixerError: "" });
    } else {
      audioSection.set({ mixerError: "O Windows não retornou as sessões de áudio." });
    }
  } catch (error) {
    if (askedIn === visit) audioSection.set({ mixerError: failureText(error, "Não foi possível consultar o mixer de volume.") });
  } finally {
    if (askedIn === visit) audioSection.set({ mixerLoading: false });
  }
}

export function toggleMixer(): void {
  const opening = !audioSection.get().mixerOpen;
  audioSection.set({ mixerOpen: opening });
  if (opening) void readMixerVisibly();
}

export async function chooseDevice(direction: Direction, id: string): Promise<void> {
  if (!id || audioSection.get().switching !== null) return;
  audioSection.set({ switching: direction, switchError: "" });
  const askedIn = visit;
  try {
    const reply = await callCommand("set_default_audio_device", { direction, deviceId: id });
    if (askedIn !== visit) return;
    if (isDeviceList(reply)) takeDevices(reply);
    else audioSection.set({ switchError: "O Windows não confirmou a alteração do dispositivo." });
  } catch (error) {
    if (askedIn === visit) audioSection.set({ switchError: failureText(error, "O Windows não permitiu alterar o dispositivo padrão.") });
  } finally {
    if (askedIn === visit) audioSection.set({ switching: null });
  }
}

// The mixer changes, each answered with the mixer as it is after it.
type MixerChange = "set_audio_mixer_master" | "set_audio_mixer_app_muted" | "set_audio_mixer_app_volume";

async function sendChange<K extends MixerChange>(
  key: string,
  command: K,
  args: Omit<CommandArgs<K>, "deviceId">,
  fallback: string,
): Promise<void> {
  audioSection.set({ busyKey: key });
  const asked = mixerDeviceId();
  const askedIn = visit;
  try {
    const reply = await callCommand<MixerChange>(command, { deviceId: asked, ...args } as CommandArgs<MixerChange>);
    if (askedIn !== visit) return;
    if (isMixer(reply)) {
      takeMixer(reply, asked);
      audioSection.set({ mixerError: "" });
    }
  } catch (error) {
    if (askedIn !== visit) return;
    audioSection.set({ mixerError: failureText(error, fallback) });
    readMixerSilently();
  } finally {
    if (askedIn === visit) audioSection.set({ busyKey: null });
  }
}

/** A slider sends its value once it rests; each move restarts the wait. */
function debounce(key: string, send: () => void): void {
  sliderPending = true;
  const previous = sliderTimers.get(key);
  if (previous) clearTimeout(previous);
  sliderTimers.set(
    key,
    setTimeout(() => {
      sliderTimers.delete(key);
      sliderPending = false;
      send();
    }, SLIDER_DEBOUNCE_MS),
  );
}

function showApp(appName: string, change: Partial<AudioApp>): void {
  audioSection.set(({ mixer }) => ({
    mixer: mixer ? { ...mixer, apps: mixer.apps.map((app) => (app.appName === appName ? { ...app, ...change } : app)) } : mixer,
  }));
}

export function moveAppSlider(app: AudioApp, value: string): void {
  const volume = sliderVolume(value);
  if (volume === null) return;
  showApp(app.appName, { volume });
  const key = `vol:${app.appName}`;
  debounce(key, () =>
    void sendChange(key, "set_audio_mixer_app_volume", { appName: app.appName, volume }, "O Windows não permitiu ajustar o volume."),
  );
}

export function toggleAppMute(app: AudioApp): void {
  const muted = !app.muted;
  showApp(app.appName, { muted });
  void sendChange(`mute:${app.appName}`, "set_audio_mixer_app_muted", { appName: app.appName, muted }, "O Windows não permitiu silenciar o app.");
}

export function moveMasterSlider(value: string): void {
  const volume = sliderVolume(value);
  if (volume === null) return;
  audioSection.set(({ mixer }) => ({ mixer: mixer ? { ...mixer, masterVolume: volume } : mixer }));
  debounce(MASTER_VOLUME_KEY, () =>
    void sendChange(MASTER_VOLUME_KEY, "set_audio_mixer_master", { volume }, "O Windows não permitiu ajustar o volume geral."),
  );
}

export function toggleMasterMute(): void {
  const muted = !(audioSection.get().mixer?.masterMuted ?? false);
  audioSection.set(({ mixer }) => ({ mixer: mixer ? { ...mixer, masterMuted: muted } : mixer }));
  void sendChange(MASTER_MUTE_KEY, "set_audio_mixer_master", { muted }, "O Windows não permitiu ajustar o volume geral.");
}
