import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import { resetPageStores } from "../../test/pageStores";
import { frame, type SystemOverview } from "../../frame/state";
import { Toast } from "../../frame/Toast";
import { ActivitySection } from "./ActivitySection";
import { endState } from "./endProcess";
import { nextSort, sortGroups, type ProcessGroup } from "../../shared/processes/processGroups";
import { activitySort } from "./activitySort";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

const group = (id: number, memoryMb: number, more: Partial<ProcessGroup> = {}): ProcessGroup => ({
  name: `proc${id}`,
  id,
  memoryMb,
  processIds: [id],
  processCount: 1,
  displayName: `App ${id}`,
  publisher: null,
  cpuPercent: null,
  gpuPercent: null,
  ...more,
});

// The fixture leaves out the overview's fields that the section does not read.
function overviewOf(groups: ProcessGroup[]): SystemOverview {
  return { cpuPercent: 5, memoryUsedGb: 4, memoryTotalGb: 8, topProcesses: groups } as SystemOverview;
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  resetPageStores();
  fake.resetBridge();
});

describe("activity sort", () => {
  const groups = [
    group(1, 300, { cpuPercent: null }),
    group(2, 100, { cpuPercent: 20 }),
    group(3, 500, { cpuPercent: 5 }),
    group(4, 900, { cpuPercent: null }),
    group(5, 200, { cpuPercent: 5 }),
    group(6, 50, { cpuPercent: Number.NaN }),
  ];

  it.each([
    ["memory", "desc", [4, 3, 1, 5, 2, 6]],
    ["memory", "asc", [6, 2, 5, 1, 3, 4]],
    // Groups without a figure stay last, by memory, in both directions; ties go by memory.
    ["cpu", "desc", [2, 3, 5, 4, 1, 6]],
    ["cpu", "asc", [3, 5, 2, 4, 1, 6]],
    // No graphics figures anywhere: memory order.
    ["gpu", "desc", [4, 3, 1, 5, 2, 6]],
    ["gpu", "asc", [4, 3, 1, 5, 2, 6]],
  ] as const)("by %s %s", (key, direction, ids) => {
    expect(sortGroups(groups, { key, direction }).map((entry) => entry.id)).toEqual(ids);
  });

  it.each([
    [{ key: "memory", direction: "desc" }, "memory", { key: "memory", direction: "asc" }],
    [{ key: "memory", direction: "asc" }, "memory", { key: "memory", direction: "desc" }],
    [{ key: "cpu", direction: "asc" }, "gpu", { key: "gpu", direction: "desc" }],
  ] as const)("from %j, a click on %s gives %j", (current, key, next) => {
    expect(nextSort(current, key)).toEqual(next);
  });

  it("sorts the table from its header buttons and names the order in the caption", () => {
    frame.set({ overview: overviewOf(groups.map((entry, i) => ({ ...entry, gpuPercent: i }))) });
    render(<ActivitySection />);
    const ids = () =>
      within(screen.getByRole("table"))
        .getAllByRole("row")
        .slice(1)
        .map((row) => (row as HTMLTableRowElement).cells[1].querySelector(".process-table__main")!.textContent);
    expect(screen.getByText("Até 25 grupos ordenados por memória · RAM, CPU e GPU somadas por grupo")).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Ordenar por CPU" }));
    expect(ids()).toEqual(["App 2", "App 3", "App 5", "App 4", "App 1", "App 6"]);
    expect(screen.getByRole("button", { name: "Ordenar por CPU, decrescente" })).toHaveTextContent("CPU ↓");
    expect(screen.getByText(/ordenados por CPU ·/)).toBeInTheDocument();

    fireEvent.click(screen.getByRole("button", { name: "Ordenar por CPU, decrescente" }));
    expect(screen.getByRole("button", { name: "Ordenar por CPU, crescente" })).toHaveTextContent("CPU ↑");
    expect(ids()[0]).toBe("App 3");
  });

  it("disables the GPU button without graphics figures and keeps it active if it was", () => {
    activitySort.set({ key: "gpu", direction: "desc" });
    frame.set({ overview: overviewOf([group(1, 10), group(2, 20)]) });
    render(<ActivitySection />);
    const gpu = screen.getByRole("button", { name: "Ordenar por GPU, decrescente" });
    expect(gpu).toBeDisabled();
    expect(gpu).toHaveTextContent(/^GPU —$/);
    expect(gpu).toHaveAttribute("title", "Indisponível: o driver não expôs contadores de engine gráfico (PDH).");
    expect(screen.getAllByRole("row")[1]).toHaveTextContent("App 2");
  });
});

describe("process rows", () => {
  it("describes each group and never offers to end the program itself", () => {
    frame.set({
      overview: overviewOf([
        group(10, 2000, { name: "Ondra", displayName: null, processCount: 4, cpuPercent: 1.25, gpuPercent: 0 }),
        group(11, 100, { name: "", displayName: "", publisher: null }),
        group(12, 50, { name: "firefox", displayName: "Firefox", publisher: "Mozilla", processCount: 1 }),
      ]),
    });
    render(<ActivitySection />);
    const [, own, anonymous, firefox] = screen.getAllByRole("row") as HTMLTableRowElement[];
    expect(own.cells[1]).toHaveTextContent("OndraOndra · 4 processos");
    expect(own.cells[3]).toHaveTextContent("1,3%");
    expect(own.cells[4]).toHaveAttribute("title", "GPU agregada do grupo; 0% indica medição válida sem uso.");
    expect(within(own).getByRole("button", { name: "Fechar Ondra" })).toBeDisabled();
    expect(anonymous.cells[1]).toHaveTextContent("PID 11");
    expect(firefox.cells[0]).toHaveTextContent("03");
    expect(firefox.cells[1]).toHaveAttribute("title", "Firefox · firefox · Mozilla");
    expect(firefox.cells[4]).toHaveAttribute(
      "title",
      "GPU indisponível: o driver não expôs contadores de engine gráfico (PDH).",
    );
    expect(within(firefox).getByRole("button", { name: "Fechar Firefox" })).toBeEnabled();
  });

  it("keeps a focused FECHAR focused, on its own row, when a poll re-sorts the table", () => {
    frame.set({ overview: overviewOf([group(1, 900), group(2, 500), group(3, 100)]) });
    render(<ActivitySection />);
    const button = screen.getByRole("button", { name: "Fechar App 2" });
    button.focus();
    const cell = button.closest("tr")!.cells[1];

    // The next poll: App 2 now uses the most memory and App 1 has gone.
    act(() => frame.set({ overview: overviewOf([group(2, 1200), group(3, 150), group(4, 80)]) }));

    expect(document.activeElement).toBe(button);
    const row = button.closest("tr") as HTMLTableRowElement;
    expect(row.cells[1]).toBe(cell);
    expect(row.cells[0]).toHaveTextContent("01");
    expect(row.cells[2]).toHaveTextContent("1.200 MB");
  });

  it("keeps a focused FECHAR focused when another member outgrows the first and becomes the group's id", () => {
    frame.set({ overview: overviewOf([group(1, 900), group(7, 500, { name: "code", displayName: "Code" })]) });
    render(<ActivitySection />);
    const button = screen.getByRole("button", { name: "Fechar Code" });
    button.focus();

    act(() => frame.set({ overview: overviewOf([group(8, 1200, { name: "Code", displayName: "Code" }), group(1, 900)]) }));

    expect(document.activeElement).toBe(button);
    expect(button.closest("tr")!.cells[0]).toHaveTextContent("01");
  });

  it("shows at most 25 groups", () => {
    frame.set({ overview: overviewOf(Array.from({ length: 30 }, (_, i) => group(i + 1, 1000 - i))) });
    render(<ActivitySection />);
    expect(screen.getAllByRole("row")).toHaveLength(26);
  });
});

describe("end dialog", () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  function openFor(target: ProcessGroup, others: ProcessGroup[] = []) {
    frame.set({ overview: overviewOf([target, ...others]) });
    render(
      <>
        <ActivitySection />
        <Toast />
      </>,
    );
    fireEvent.click(screen.getByRole("button", { name: `Fechar ${target.displayName || target.name}` }));
    return screen.getByRole("dialog");
  }

  it.each([
    [
      "a single process",
      group(42, 10, { displayName: "Bloco", processCount: 1 }),
      "Fechar Bloco?",
      "O Windows encerrará todos os 1 processos deste grupo (PID 42). Se necessário, o Ondra usará o encerramento forçado; trabalho não salvo pode ser perdido.",
      "FECHAR APLICATIVO",
    ],
    [
      "three processes",
      group(43, 10, { displayName: "Editor", processCount: 3 }),
      "Fechar Editor?",
      "O Windows encerrará todos os 3 processos deste grupo ao mesmo tempo. Se necessário, o Ondra usará o encerramento forçado; trabalho não salvo pode ser perdido.",
      "FECHAR APLICATIVO",
    ],
    [
      "the WSL machine",
      group(44, 10, { name: "VmmemWSL.EXE", displayName: null, processCount: 2 }),
      "Fechar VmmemWSL.EXE?",
      "O Ondra desligará o WSL, encerrando todas as distribuições e processos Linux em execução. Trabalho não salvo pode ser perdido.",
      "DESLIGAR WSL",
    ],
  ])("asks about %s", (_name, target, title, text, confirm) => {
    const dialog = openFor(target);
    expect(within(dialog).getByText("ENCERRAR APLICATIVO")).toBeInTheDocument();
    expect(within(dialog).getByRole("heading")).toHaveTextContent(title);
    expect(within(dialog).getByText(text)).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: confirm })).toHaveFocus();
  });

  it("closes on CANCELAR without ending anything", () => {
    openFor(group(42, 10));
    fireEvent.click(screen.getByRole("button", { name: "CANCELAR" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(fake.namesCalled()).not.toContain("terminate_process");
  });

  it("ends the group, drops its row, tells so and reads the overview again 500 ms later", async () => {
    let finish!: () => void;
    fake.handlers.set("terminate_process", () => new Promise<null>((resolve) => (finish = () => resolve(null))));
    fake.handlers.set("get_system_overview", () => overviewOf([group(7, 5)]));
    openFor(group(42, 10, { displayName: "Bloco" }), [group(7, 5)]);

    fireEvent.click(screen.getByRole("button", { name: "FECHAR APLICATIVO" }));
    await advance();
    expect(fake.calls.find((call) => call.name === "terminate_process")?.args).toEqual({ id: 42 });
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "FECHANDO…" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "CANCELAR" })).toBeDisabled();
    expect(screen.getAllByRole("button", { name: "Fechar Bloco" })[0]).toHaveTextContent("FECHANDO…");

    finish();
    await advance();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.queryByRole("button", { name: "Fechar Bloco" })).toBeNull();
    expect(screen.getByText("Bloco foi fechado")).toBeInTheDocument();
    expect(endState.get().endingId).toBeNull();

    await advance(499);
    expect(fake.namesCalled()).not.toContain("get_system_overview");
    await advance(1);
    expect(fake.namesCalled()).toContain("get_system_overview");
    await advance(2000);
    expect(screen.queryByText("Bloco foi fechado")).toBeNull();
  });

  it.each([
    ["the back end's text", "Acesso negado.", "Acesso negado."],
    ["a fixed text when the failure has none", "", "O Windows não permitiu fechar este aplicativo."],
  ])("keeps the dialog open on failure and shows %s", async (_name, failure, shown) => {
    fake.handlers.set("terminate_process", () => Promise.reject(failure));
    openFor(group(42, 10, { displayName: "Bloco" }));
    fireEvent.click(screen.getByRole("button", { name: "FECHAR APLICATIVO" }));
    await advance();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "FECHAR APLICATIVO" })).toBeEnabled();
    expect(within(dialog).getByRole("button", { name: "CANCELAR" })).toBeEnabled();
    expect(screen.getByText(shown)).toBeInTheDocument();
    expect(screen.getByText("ATENÇÃO")).toBeInTheDocument();
    expect(screen.getAllByRole("row")).toHaveLength(2);
    await advance(4000);
    expect(screen.queryByText(shown)).toBeNull();
    expect(fake.namesCalled()).not.toContain("get_system_overview");
  });
});

describe("where the keyboard lands when the end dialog closes", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const openedFromKeyboard = (target: ProcessGroup, others: ProcessGroup[]) => {
    frame.set({ overview: overviewOf([target, ...others]) });
    render(<ActivitySection />);
    const opener = screen.getByRole("button", { name: `Fechar ${target.displayName}` });
    opener.focus();
    fireEvent.click(opener);
    return opener;
  };

  it.each([
    ["CANCELAR", "opener", (): null => null],
    ["an end refused", "confirm", (): Promise<null> => Promise.reject("Acesso negado.")],
    ["an end done", "next row", (): null => null],
  ] as const)("%s: the focus is on the %s", async (action, where, answer) => {
    fake.handlers.set("terminate_process", answer);
    const opener = openedFromKeyboard(group(42, 10, { displayName: "Bloco" }), [group(7, 5, { displayName: "Outro" })]);
    if (action === "CANCELAR") fireEvent.click(screen.getByRole("button", { name: "CANCELAR" }));
    else fireEvent.click(screen.getByRole("button", { name: "FECHAR APLICATIVO" }));
    await advance();
    const expected = {
      opener: () => opener,
      confirm: () => screen.getByRole("button", { name: "FECHAR APLICATIVO" }),
      "next row": () => screen.getByRole("button", { name: "Fechar Outro" }),
    }[where]();
    expect(document.activeElement).toBe(expected);
    expect(document.activeElement).not.toBe(document.body);
  });
});
