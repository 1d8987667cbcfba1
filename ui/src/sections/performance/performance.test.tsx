import { act, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import { resetPageStores } from "../../test/pageStores";
import { PerformanceSection } from "./PerformanceSection";
import { loadPerformanceDevices } from "./performanceLoader";
import { formatCapacity, formatRate, pickCpuSensor, pickGpuSensor, usableSensors } from "./performanceModel";
import { performanceReadings } from "./performanceStore";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));
// Rendering in jsdom takes seconds on a busy machine.
vi.setConfig({ testTimeout: 20_000 });

const measured = <T,>(value: T | null, unavailableReason: string | null = null) => ({ value, unavailableReason });

function adapter(name: string, status: string, received: number | null, sent: number | null) {
  return {
    name,
    description: `${name} model`,
    status,
    hardwareInterface: true,
    linkSpeedBps: measured(1e9),
    receivedBps: received === null ? measured(null, "Aguardando a primeira janela de medição") : measured(received),
    sentBps: sent === null ? measured(null, "Aguardando a primeira janela de medição") : measured(sent),
  };
}

const GIB = 1024 ** 3;

beforeEach(() => {
  resetPageStores();
  fake.resetBridge();
});

describe("performance formats", () => {
  it.each([
    [512, "512 B/s"],
    [1536, "2 KB/s"],
    [1_572_864, "1,5 MB/s"],
    [3_221_225_472, "3 GB/s"],
    [Number.NaN, "—"],
  ])("rate %s reads %s", (value, text) => expect(formatRate(value)).toBe(text));

  it.each([
    [500_107_862_016, "466 GB"],
    [2_000_398_934_016, "1,8 TB"],
    [0, "—"],
  ])("capacity %s reads %s", (value, text) => expect(formatCapacity(value)).toBe(text));

  it("picks the processor and graphics sensors and ignores unnamed ones", () => {
    const sensors = usableSensors({
      gpu: measured(null),
      vramBytes: measured(null),
      temperatureCelsius: measured(null),
      thermalSensors: [
        { id: "lhm-a", label: "CPU Core #1", celsius: 50, source: "LibreHardwareMonitor" },
        { id: "lhm-b", label: "CPU Package", celsius: 60, source: "LibreHardwareMonitor" },
        { id: "lhm-c", label: "GPU Core", celsius: 55, source: "LibreHardwareMonitor" },
        { id: "x", label: "", celsius: 40, source: "ACPI" },
      ],
    });
    expect(sensors.map((s) => s.label)).toEqual(["CPU Core #1", "CPU Package", "GPU Core"]);
    expect(pickCpuSensor(sensors)?.label).toBe("CPU Package");
    expect(pickGpuSensor(sensors)?.label).toBe("GPU Core");
  });
});

describe("performance view", () => {
  it("before any answer shows each card's own empty texts", () => {
    render(<PerformanceSection />);
    const gpu = screen.getByRole("region", { name: "GPU" });
    expect(within(gpu).getByText("Indisponível")).toBeTruthy();
    expect(within(gpu).getByText("Controladora gráfica do sistema")).toBeTruthy();
    const network = screen.getByRole("region", { name: "REDE" });
    expect(within(network).getByText("↓ — ↑ —")).toBeTruthy();
    expect(within(network).getByText("Nenhum adaptador de rede reportado")).toBeTruthy();
    const storage = screen.getByRole("region", { name: "ARMAZENAMENTO FÍSICO" });
    expect(within(storage).getByText("Indisponível")).toBeTruthy();
    expect(within(storage).getByText("Nenhum volume de disco detectado")).toBeTruthy();
    expect(within(storage).getByText("Nenhum disco físico reportado")).toBeTruthy();
  });

  it("shows sensors, adapters, volumes and disks from the answers", () => {
    performanceReadings.set({
      details: {
        gpu: measured("NVIDIA GeForce RTX 3060"),
        vramBytes: measured(null, "VRAM"),
        temperatureCelsius: measured(60),
        thermalSensors: [
          { id: "lhm-a", label: "CPU Core #1", celsius: 50, source: "LibreHardwareMonitor" },
          { id: "lhm-b", label: "CPU Package", celsius: 60.5, source: "LibreHardwareMonitor" },
          { id: "lhm-c", label: "GPU Core", celsius: 55, source: "LibreHardwareMonitor" },
        ],
      },
      deviceSnapshot: {
        adapters: measured([adapter("Ethernet", "Ativo", 1536, 512), adapter("Wi-Fi", "Inativo", 0, 0), adapter("VPN", "Inativo", 0, 0)]),
        disks: measured([
          { index: 0, model: "Samsung 980", mediaType: "SSD", busType: "Não especificado", sizeBytes: measured(500_107_862_016), health: measured(null, "Saúde não reportada pelo Windows"), temperatureCelsius: measured(41.3) },
        ]),
        volumes: [
          { path: "C:\\", label: "Sistema", totalBytes: 100 * GIB, freeBytes: 4 * GIB },
          { path: "D:\\", label: "", totalBytes: 100 * GIB, freeBytes: 15 * GIB },
          { path: "E:\\", label: "Dados", totalBytes: 100 * GIB, freeBytes: 16 * GIB },
          { path: "F:\\", label: "Rede", totalBytes: null, freeBytes: null },
        ],
      },
    });
    render(<PerformanceSection />);
    expect(within(screen.getByRole("region", { name: "CPU AGORA" })).getByText("60,5 °C · CPU Package")).toBeTruthy();
    const gpu = screen.getByRole("region", { name: "GPU" });
    expect(within(gpu).getByText("55 °C · GPU Core")).toBeTruthy();
    const others = within(gpu).getByRole("list", { name: "Outros sensores térmicos" });
    expect(within(others).getAllByRole("listitem").map((row) => row.textContent)).toEqual(["CPU Core #150 °C"]);

    const network = screen.getByRole("region", { name: "REDE" });
    expect(within(network).getByText("↓ 2 KB/s · ↑ 512 B/s")).toBeTruthy();
    expect(within(network).getByText("1 de 3 adaptadores ativos")).toBeTruthy();

    const storage = screen.getByRole("region", { name: "ARMAZENAMENTO FÍSICO" });
    expect(within(storage).getByText("265 GB / 300 GB")).toBeTruthy();
    expect(within(storage).getByText("Capacidade indisponível")).toBeTruthy();
    expect(within(storage).getByText("Saúde indisponível").className).toContain("perf-tag--unknown");
    expect(within(storage).queryByText("Não especificado")).toBeNull();
    expect(within(storage).getByText("41,3 °C")).toBeTruthy();
    expect(within(storage).getByText("4 volume(s) · 1 disco(s) físico(s)")).toBeTruthy();
    const colours = ["Sistema", "D:\\", "Dados"].map((name) =>
      screen.getByRole("meter", { name: `Ocupação de ${name}` }).style.getPropertyValue("--capacity-colour"),
    );
    expect(colours).toEqual(["var(--neu-danger)", "var(--neu-warning)", "var(--neu-signal-secondary)"]);
  });
});

describe("device loader", () => {
  it("adds network samples only from snapshots that carry a rate", async () => {
    fake.handlers.set("get_performance_devices", () => ({ adapters: measured([adapter("eth0", "Ativo", null, null)]), disks: measured([]), volumes: [] }));
    await act(() => loadPerformanceDevices());
    expect(performanceReadings.get().downloadHistory).toEqual([]);
    expect(performanceReadings.get().deviceSnapshot).not.toBeNull();
    fake.handlers.set("get_performance_devices", () => ({
      adapters: measured([adapter("eth0", "Ativo", 100.4, 7), adapter("wlan0", "Ativo", 50.4, null)]),
      disks: measured([]),
      volumes: [],
    }));
    await act(() => loadPerformanceDevices());
    expect(performanceReadings.get().downloadHistory).toEqual([151]);
    expect(performanceReadings.get().uploadHistory).toEqual([7]);
  });
});
