// Pure readings of the performance answers: which sensors to show where, and the rate and
// capacity formats of the section.
import type { MeasuredValue, PerformanceDetails, SystemDrive } from "../../contract.generated";
import { usableSensors as namedSensors } from "../../lib/sensors";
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

/** A figure the back end sends as null when it could not measure it, or none before the first reading. */
function isFiniteNumber(value: number | null | undefined): value is number {
  return typeof value === "number" && Number.isFinite(value);
}

export function formatRate(value: number | null | undefined): string {
  if (!isFiniteNumber(value)) return "—";
  if (value >= GIB) return `${twoDigits.format(value / GIB)} GB/s`;
  if (value >= MIB) return `${oneDigit.format(value / MIB)} MB/s`;
  if (value >= KIB) return `${noDigit.format(value / KIB)} KB/s`;
  return `${noDigit.format(Math.round(value))} B/s`;
}

export function formatCapacity(value: number | null | undefined): string {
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

export function usableSensors(details: PerformanceDetails | null): Sensor[] {
  return details ? namedSensors(details.thermalSensors) : [];
}

const lower = (text: string) => text.toLowerCase();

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

/** Why a reading is missing, when the back end gave a reason. */
export function reasonOf(measured: MeasuredValue<unknown> | undefined): string | undefined {
  return measured?.unavailableReason || undefined;
}

export interface MeasuredVolume {
  total: number;
  free: number;
}

export function measuredVolume(volume: SystemDrive): MeasuredVolume | null {
  const { totalBytes: total, freeBytes: free } = volume;
  if (!isFiniteNumber(total) || !isFiniteNumber(free) || total <= 0 || free < 0 || free > total) return null;
  return { total, free };
}

export function diskHealthLevel(health: string | null): UsageLevel {
  if (health === "Saudável") return "normal";
  if (health === "Atenção") return "warning";
  if (health === "Falha reportada") return "critical";
  return "unknown";
}
