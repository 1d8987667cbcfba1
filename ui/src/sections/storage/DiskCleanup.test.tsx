import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import DiskCleanup, { type CleanupCategory, type CleanupReport } from "./DiskCleanup";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

function category(id: string, availableBytes: number, overrides: Partial<CleanupCategory> = {}): CleanupCategory {
  return {
    id,
    name: `Nome ${id}`,
    description: `Descrição ${id}`,
    recommended: true,
    availableBytes,
    itemCount: 2,
    isPartial: false,
    unavailableReason: null,
    largestItems: [],
    ...overrides,
  };
}

const items = Array.from({ length: 12 }, (_, i) => ({
  path: `/t/item${i}`,
  name: `item${i}`,
  sizeBytes: 100 - i,
  isDir: i % 2 === 0,
  modifiedAtUnixMs: i === 0 ? null : 1_700_000_000_000,
}));

const report: CleanupReport = {
  categories: [
    category("user-temp", 1536, { largestItems: items, isPartial: true }),
    category("recycle-bin", 0),
    category("crash-dumps", 4096, { recommended: false }),
    category("windows-temp", 0, { unavailableReason: "Pasta não encontrada neste computador", itemCount: 0 }),
  ],
  scannedAtUnixMs: 1,
};

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

beforeEach(() => fake.resetBridge({ analyze_disk_cleanup: () => report }));

describe("cleanup view", () => {
  it("measures on request and preselects recommended categories that hold data", async () => {
    render(<DiskCleanup />);
    expect(fake.namesCalled()).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "ANALISAR AGORA" }));
    await settle();
    const boxes = screen.getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((box) => box.checked)).toEqual([true, false, false, false]);
    expect(boxes.map((box) => box.disabled)).toEqual([false, true, false, true]);
    expect(screen.getAllByText("1,5 KB")).toHaveLength(2); // the selection and the category
    expect(screen.getByText("1 categoria selecionada")).toBeInTheDocument();
    expect(screen.getByText("2 itens · estimativa parcial")).toBeInTheDocument();
    expect(screen.getByText("Pasta não encontrada neste computador")).toBeInTheDocument();
    expect(screen.getAllByText(/^item\d+$/)).toHaveLength(5);
    expect(screen.getByText("Data indisponível")).toBeInTheDocument();
  });

  it("cleans after confirmation, shows what was freed and measures again with nothing selected", async () => {
    fake.handlers.set("clean_disk_categories", () => ({
      reclaimedBytes: 2048,
      deletedFiles: 3,
      deletedDirectories: 1,
      skippedItems: 2,
    }));
    render(<DiskCleanup />);
    fireEvent.click(screen.getByRole("button", { name: "ANALISAR AGORA" }));
    await settle();
    fireEvent.click(screen.getAllByRole("checkbox")[2]);
    fireEvent.click(screen.getByRole("button", { name: "REVISAR E LIMPAR" }));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("Liberar até 5,5 KB?")).toBeInTheDocument();
    expect(within(dialog).getByText(/Os itens das 2 categorias marcadas/)).toBeInTheDocument();
    fireEvent.click(within(dialog).getByRole("button", { name: "CONFIRMAR LIMPEZA" }));
    await settle();
    expect(fake.calls.find((call) => call.name === "clean_disk_categories")?.args).toEqual({
      categoryIds: ["user-temp", "crash-dumps"],
    });
    expect(
      screen.getByText("2,0 KB liberados · 3 arquivos removidos · 2 itens em uso ou protegidos preservados"),
    ).toBeInTheDocument();
    expect(fake.namesCalled().filter((name) => name === "analyze_disk_cleanup")).toHaveLength(2);
    expect((screen.getAllByRole("checkbox") as HTMLInputElement[]).some((box) => box.checked)).toBe(false);
    expect(screen.getByRole("button", { name: "REVISAR E LIMPAR" })).toBeDisabled();
  });

  it("shows a failed analysis on the welcome screen and a failed cleaning over the old report", async () => {
    fake.handlers.set("analyze_disk_cleanup", () => Promise.reject("A análise de limpeza não pôde ser concluída."));
    render(<DiskCleanup />);
    fireEvent.click(screen.getByRole("button", { name: "ANALISAR AGORA" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("A análise de limpeza não pôde ser concluída.");
    expect(screen.getByRole("button", { name: "ANALISAR AGORA" })).toBeInTheDocument();

    fake.handlers.set("analyze_disk_cleanup", () => report);
    fake.handlers.set("clean_disk_categories", () => Promise.reject("A limpeza não pôde ser concluída: falhou"));
    fireEvent.click(screen.getByRole("button", { name: "ANALISAR AGORA" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "REVISAR E LIMPAR" }));
    fireEvent.click(screen.getByRole("button", { name: "CONFIRMAR LIMPEZA" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("A limpeza não pôde ser concluída: falhou");
    expect((screen.getAllByRole("checkbox")[0] as HTMLInputElement).checked).toBe(true);
  });

  it("starts every visit afresh and drops a measurement an earlier visit was still waiting for", async () => {
    let answerEarlier: (answer: CleanupReport) => void = () => undefined;
    fake.handlers.set("analyze_disk_cleanup", () => new Promise((resolve) => (answerEarlier = resolve)));
    render(<DiskCleanup />);
    fireEvent.click(screen.getByRole("button", { name: "ANALISAR AGORA" }));
    await settle();
    cleanup();

    render(<DiskCleanup />);
    await act(async () => answerEarlier(report));
    await settle();
    expect(screen.getByRole("button", { name: "ANALISAR AGORA" })).toBeInTheDocument();
    expect(screen.queryAllByRole("checkbox")).toHaveLength(0);
  });
});

describe("where the keyboard lands in the cleanup view", () => {
  const selection = () => document.querySelector(".cleanup__selection");
  async function analysed() {
    render(<DiskCleanup />);
    const start = screen.getByRole("button", { name: "ANALISAR AGORA" });
    start.focus();
    fireEvent.click(start);
    await settle();
  }
  async function confirmOpened() {
    await analysed();
    const review = screen.getByRole("button", { name: "REVISAR E LIMPAR" });
    review.focus();
    fireEvent.click(review);
    return review;
  }

  it.each([
    ["ANALISAR AGORA", analysed, selection],
    [
      "CONFIRMAR LIMPEZA",
      async () => {
        fake.handlers.set("clean_disk_categories", () => ({ reclaimedBytes: 1, deletedFiles: 1, deletedDirectories: 0, skippedItems: 0 }));
        await confirmOpened();
        fireEvent.click(screen.getByRole("button", { name: "CONFIRMAR LIMPEZA" }));
        await settle();
      },
      selection,
    ],
    [
      "CANCELAR",
      async () => {
        await confirmOpened();
        fireEvent.click(screen.getByRole("button", { name: "CANCELAR" }));
        await settle();
      },
      () => screen.getByRole("button", { name: "REVISAR E LIMPAR" }),
    ],
    [
      "ANALISAR NOVAMENTE",
      async () => {
        await analysed();
        const again = screen.getByRole("button", { name: "ANALISAR NOVAMENTE" });
        again.focus();
        fireEvent.click(again);
        await settle();
      },
      () => screen.getByRole("button", { name: "ANALISAR NOVAMENTE" }),
    ],
  ])("%s: the focus lands where the action's result is", async (_, run, expected) => {
    await run();
    expect(document.activeElement).toBe(expected());
  });

  it("reads a count of one in the singular", async () => {
    fake.handlers.set("analyze_disk_cleanup", () => ({ ...report, categories: [category("recycle-bin", 10, { itemCount: 1 })] }));
    render(<DiskCleanup />);
    fireEvent.click(screen.getByRole("button", { name: "ANALISAR AGORA" }));
    await settle();
    expect(screen.getByText("1 item")).toBeInTheDocument();
  });
});
