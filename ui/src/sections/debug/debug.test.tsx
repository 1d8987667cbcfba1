import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import { resetPageStores } from "../../test/pageStores";
import { frame } from "../../frame/state";
import { toasts } from "../../frame/toasts";
import {
  auditOperationLabel,
  categoriesOffered,
  exportFileName,
  groupEntries,
  summarize,
  visibleEntries,
  type AuditEntry,
} from "./auditView";
import { auditTrail } from "./auditTrailStore";
import { DebugSection } from "./DebugSection";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

function entry(sequence: number, operation: string, extra: Partial<AuditEntry> = {}): AuditEntry {
  return {
    sequence,
    timestampUnixMs: 1_700_000_000_000 + sequence * 1000,
    operation,
    category: "storage",
    source: "native-backend",
    durationMs: sequence * 10,
    outcome: "ok",
    severity: "info",
    message: "Concluído",
    ...extra,
  };
}

const ALL = { search: "", outcome: "all", category: "all" } as const;

describe("audit trail views", () => {
  it("groups neighbours of the same operation and splits them at a different one", () => {
    const log = [entry(1, "recent_files"), entry(2, "recent_files"), entry(3, "recent_files")];
    expect(groupEntries(visibleEntries(log, ALL)).map((group) => group.entries.map((e) => e.sequence))).toEqual([[3, 2, 1]]);
    const split = [entry(1, "recent_files"), entry(2, "system_overview"), entry(3, "recent_files")];
    expect(groupEntries(visibleEntries(split, ALL))).toHaveLength(3);
  });

  it("searches raw fields ignoring case, not the labels", () => {
    const log = [entry(1, "recent_files"), entry(2, "system_overview", { category: "telemetry" })];
    expect(visibleEntries(log, { ...ALL, search: "Armaz" })).toEqual([]);
    expect(visibleEntries(log, { ...ALL, search: " FILES " }).map((e) => e.sequence)).toEqual([1]);
    expect(visibleEntries(log, { ...ALL, category: "telemetry" }).map((e) => e.sequence)).toEqual([2]);
  });

  it("sums up durations, failures and categories", () => {
    const log = [
      entry(1, "a", { durationMs: 0 }),
      entry(2, "b", { durationMs: 5, outcome: "error" }),
      entry(3, "c", { category: undefined }),
    ];
    expect(summarize(log)).toEqual({ total: 3, failures: 1, slowest: 30, average: 12 });
    expect(summarize([])).toEqual({ total: 0, failures: 0, slowest: null, average: null });
    expect(categoriesOffered(log)).toEqual(["application", "storage"]);
  });

  it("names operations and the export file", () => {
    expect(auditOperationLabel("subscription_usage_opencode-go")).toBe("Cota do OpenCode Go");
    expect(auditOperationLabel("disk_scan_done")).toBe("disk scan done");
    expect(auditOperationLabel("toString")).toBe("toString");
    expect(exportFileName(new Date("2026-12-16T11:05:30.123Z"))).toBe("ondra-auditoria-2026-12-16T11-05-30-123Z.json");
  });
});

describe("Debug section", () => {
  beforeEach(() => {
    resetPageStores();
    fake.resetBridge({ clear_debug_log: () => null });
  });

  it("shows an empty paused trail with its data buttons disabled", () => {
    render(<DebugSection />);
    expect(screen.getByText("AUDITORIA PAUSADA")).toBeInTheDocument();
    expect(screen.getByText("Nenhum evento registrado nesta execução.")).toBeInTheDocument();
    expect(screen.getByText("Ative a auditoria para registrar as próximas operações.")).toBeInTheDocument();
    for (const name of ["COPIAR JSON", "EXPORTAR", "LIMPAR"]) expect(screen.getByRole("button", { name })).toBeDisabled();
    expect(screen.getAllByText("Consultando…")).toHaveLength(2);
  });

  it("shows groups with their counts and clears the trail", async () => {
    frame.set({ debug: true });
    auditTrail.set({
      entries: [entry(1, "recent_files"), entry(2, "recent_files"), entry(3, "recent_files"), entry(4, "terminate_process", { outcome: "error", message: "Acesso negado" })],
      status: {
        enabled: true,
        sessionStartedUnixMs: 1,
        entryCount: 4,
        retentionLimit: 500,
        applicationVersion: "1.0.0",
        platform: "windows",
        persistence: "Somente a execução atual",
        dataResidency: "Local neste computador",
      },
    });
    render(<DebugSection />);
    expect(screen.getByRole("heading", { name: "4 eventos visíveis · 2 grupos" })).toBeInTheDocument();
    const group = screen.getByRole("article", { name: "Consulta de arquivos recentes, 3 ocorrências agrupadas" });
    expect(within(group).getByText("60 ms total")).toBeInTheDocument();
    expect(screen.getByRole("article", { name: "Encerramento de processo" })).toHaveTextContent("FALHA");
    expect(screen.getByText("4 de 500 eventos")).toBeInTheDocument();

    fireEvent.change(screen.getByRole("combobox", { name: "Filtrar resultado" }), { target: { value: "error" } });
    expect(screen.getByRole("heading", { name: "1 evento visível" })).toBeInTheDocument();

    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "LIMPAR" }));
    });
    expect(fake.namesCalled()).toContain("clear_debug_log");
    expect(screen.getByText("Nenhum evento registrado nesta execução.")).toBeInTheDocument();
    expect(screen.getByText("0 de 500 eventos")).toBeInTheDocument();
  });

  it("names the exported file in a toast", () => {
    vi.useFakeTimers({ now: new Date("2026-03-04T05:06:07.089Z"), toFake: ["Date"] });
    const offered: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, "click").mockImplementation(function (this: HTMLAnchorElement) {
      offered.push(this.download);
    });
    Object.assign(URL, { createObjectURL: vi.fn(() => "blob:report"), revokeObjectURL: vi.fn() });
    try {
      auditTrail.set({ entries: [entry(1, "recent_files")], status: null });
      render(<DebugSection />);
      fireEvent.click(screen.getByRole("button", { name: "EXPORTAR" }));
      expect(offered).toEqual(["ondra-auditoria-2026-03-04T05-06-07-089Z.json"]);
      expect(toasts.get().toast).toMatchObject({
        type: "success",
        message: "Relatório salvo como ondra-auditoria-2026-03-04T05-06-07-089Z.json",
      });
    } finally {
      click.mockRestore();
      vi.useRealTimers();
    }
  });
});
