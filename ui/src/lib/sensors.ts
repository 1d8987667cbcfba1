import { isObject } from "./guards";
import type { ThermalSensor } from "../contract.generated";

export type { ThermalSensor };

/** The sensors of a details answer that carry a reading and a name. */
export function usableSensors(list: unknown): ThermalSensor[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry): entry is ThermalSensor =>
      isObject(entry) &&
      typeof entry.celsius === "number" &&
      Number.isFinite(entry.celsius) &&
      typeof entry.label === "string" &&
      entry.label !== "",
  );
}

function has(text: unknown, part: string): boolean {
  return typeof text === "string" && text.toLowerCase().includes(part);
}

/** The processor's sensor: a CPU package reading first, else any CPU reading. */
export function pickCpuSensor(sensors: readonly ThermalSensor[]): ThermalSensor | undefined {
  const cpu = sensors.filter((sensor) => has(sensor.label, "cpu"));
  return cpu.find((sensor) => has(sensor.label, "package")) ?? cpu[0];
}

const GPU_WORDS = ["gpu", "geforce", "radeon", "arc"];

/** The graphics sensor: a reading of the graphics probe, or a hardware monitor's GPU reading. */
export function pickGpuSensor(sensors: readonly ThermalSensor[]): ThermalSensor | undefined {
  return sensors.find(
    (sensor) =>
      (typeof sensor.id === "string" && sensor.id.startsWith("gpu-")) ||
      (GPU_WORDS.some((word) => has(sensor.label, word)) && has(sensor.source, "hardwaremonitor")),
  );
}

/** The hover title of a sensor's reading: its label and where it came from. */
export function sensorTitle(sensor: ThermalSensor): string {
  return [sensor.label, sensor.source].filter((part) => Boolean(part)).join(" · ");
}
