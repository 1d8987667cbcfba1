// The audio answers as the quick panel's section reads them.
import type { AudioDevice, AudioDeviceList, AudioAppSession as AudioApp, AudioMixer } from "../../contract.generated";

export type { AudioDevice, AudioDeviceList, AudioApp, AudioMixer };
// An answer that is not of the back end's shape gets the section's own words.
export { isAudioDeviceList as isDeviceList, isAudioMixer as isMixer } from "../../contract.generated";

export const MIXER_POLL_MS = 5000;
export const SLIDER_DEBOUNCE_MS = 250;
export const MASTER_VOLUME_KEY = "__master_vol";
export const MASTER_MUTE_KEY = "__master_mute";

export function emptyDeviceList(reason: string): AudioDeviceList {
  return { input: [], output: [], inputDefaultId: null, outputDefaultId: null, unavailableReason: reason };
}

/** The failure's own text when it is one, else the section's fallback. */
export function failureText(error: unknown, fallback: string): string {
  return typeof error === "string" && error !== "" ? error : fallback;
}

/** A slider position 0..100 as a volume 0..1; null for a value that is not a finite number. */
export function sliderVolume(value: unknown): number | null {
  const number = typeof value === "number" ? value : typeof value === "string" && value !== "" ? Number(value) : Number.NaN;
  if (!Number.isFinite(number)) return null;
  return Math.min(1, Math.max(0, number / 100));
}

export function volumeOf(value: number): number {
  return Math.min(1, Math.max(0, value));
}

export function percentText(volume: number): string {
  return `${Math.round(volume * 100)}%`;
}
