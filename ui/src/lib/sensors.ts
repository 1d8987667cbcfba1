import type { ThermalSensor } from "../contract.generated";

export type { ThermalSensor };

/** The sensors of a details answer that carry a name. */
export function usableSensors(list: readonly ThermalSensor[]): ThermalSensor[] {
  return list.filter((entry) => entry.label !== "");
}

function has(text: string, part: string): boolean {
  return text.toLowerCase().includes(part);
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
      sensor.id.startsWith("gpu-") ||
      (GPU_WORDS.some((word) => has(sensor.label, word)) && has(sensor.source, "hardwaremonitor")),
  );
}

/** The hover title of a sensor's reading: its label and where it came from. */
export function sensorTitle(sensor: ThermalSensor): string {
  return [sensor.label, sensor.source].filter((part) => Boolean(part)).join(" · ");
}
