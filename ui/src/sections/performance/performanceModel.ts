// Pure readings of the performance answers: which sensors to show where, and the rate and
// capacity formats of the section.
import { isObject } from "../../lib/guards";
import type { UsageLevel } from "../../lib/usage";

const LOCALE = "pt-BR";
const KIB = 1024;
const MIB = KIB * 1024;
const GIB = MIB * 1024;
const TIB = GIB * 1024;

const upTo = (digits: number) => new Intl.NumberFormat(LOCALE, { maximumFractionDigits: digits });
const twoDigits = upTo(2);
const oneDigit = upTo(1);
const noDigit = upTo(0);

function isFiniteNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function formatRate(value: unknown): string {
  if (!isFiniteNumber(value)) return "—";
  if (value >= GIB) return `${twoDigits.format(value / GIB)} GB/s`;
  if (value >= MIB) return `${oneDigit.format(value / MIB)} MB/s`;
  if (value >= KIB) return `${noDigit.format(value / KIB)} KB/s`;
  return `${noDigit.format(Math.round(value))} B/s`;
}

export function formatCapacity(value: unknown): string {
  if (!isFiniteNumber(value) || value <= 0) return "—";
  if (value / TIB >= 1) return `${oneDigit.format(value / TIB)} TB`;
  return `${noDigit.format(value / GIB)} GB`;
}

export interface Sensor {
  id: string;
  label: string;
  celsius: number;
  source: string;
}

export function usableSensors(details: Record<string, unknown> | null): Sensor[] {
  const list = details && Array.isArray(details.thermalSensors) ? details.thermalSensors : [];
  return list.filter(
    (sensor): sensor is Sensor =>
      isObject(sensor) && isFiniteNumber(sensor.celsius) && typeof sensor.label === "string" && sensor.label !== "",
  );
}

const lower = (text: unknown) => (typeof text === "string" ? text.toLowerCase() : "");

export function pickCpuSensor(sensors: readonly Sensor[]): Sensor | undefined {
  const cpu = sensors.filter((sensor) => lower(sensor.label).includes("cpu"));
  return cpu.find((sensor) => lower(sensor.label).includes("package")) ?? cpu[0];
}

export function pickGpuSensor(sensors: readonly Sensor[]): Sensor | undefined {
  return sensors.find((sensor) => {
    if (lower(sensor.id).startsWith("gpu-")) return true;
    const label = lower(sensor.label);
    const named = ["gpu", "geforce", "radeon", "arc"].some((word) => label.includes(word));
    return named && lower(sensor.source).includes("hardwaremonitor");
  });
}

/** The `value` of a MeasuredValue, or undefined. */
export function measured(record: unknown, key: string): unknown {
  const part = isObject(record) ? record[key] : undefined;
  return isObject(part) ? part.value : undefined;
}

/** The `unavailableReason` of a MeasuredValue when it is a non-empty text. */
export function reasonOf(record: unknown, key: string): string | undefined {
  const part = isObject(record) ? record[key] : undefined;
  const reason = isObject(part) ? part.unavailableReason : undefined;
  return typeof reason === "string" && reason !== "" ? reason : undefined;
}

export function listOf(record: unknown, key: string): Record<string, unknown>[] {
  const value = measured(record, key);
  return Array.isArray(value) ? value.filter(isObject) : [];
}

export interface MeasuredVolume {
  total: number;
  free: number;
}

export function measuredVolume(volume: Record<string, unknown>): MeasuredVolume | null {
  const { totalBytes: total, freeBytes: free } = volume;
  if (!isFiniteNumber(total) || !isFiniteNumber(free) || total <= 0 || free < 0 || free > total) return null;
  return { total, free };
}

export function diskHealthLevel(health: unknown): UsageLevel {
  if (health === "Saudável") return "normal";
  if (health === "Atenção") return "warning";
  if (health === "Falha reportada") return "critical";
  return "unknown";
}
