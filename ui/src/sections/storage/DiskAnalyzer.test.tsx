import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import { DISK_SCAN_PROGRESS_EVENT, nextTask, resetDiskScanStore } from "./diskScanStore";
import type { DiskItemNode } from "./diskTypes";
import DiskAnalyzer from "./DiskAnalyzer";
import { layoutTreemap } from "./treemapLayout";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

// Each test renders the whole view, which takes seconds on a busy machine; nothing here is timed.
vi.setConfig({ testTimeout: 20_000 });

// jsdom has no canvas; the treemap's drawing is skipped, its boxes and events are not.
HTMLCanvasElement.prototype.getContext = vi.fn(() => null) as never;

function item(path: string, sizeBytes: number, children?: DiskItemNode[], id = path): DiskItemNode {
  return {
    id,
    name: path.split("/").pop() || path,
    path,
    sizeBytes,
    fileCount: children ? children.length : 1,
    dirCount: children ? 1 : 0,
    isDir: Boolean(children),
    modifiedAtUnixMs: null,
    children: children ?? [],
  };
}

const group = { ...item("/dados/fotos", 3, undefined, "/dados/fotos::[rest]"), name: "[Outros 4 itens menores]" };
const tree = item("/dados", 100, [
  item("/dados/fotos", 60, [item("/dados/fotos/praia.jpg", 57), group]),
  item("/dados/video.mkv", 40),
]);

const NOW = new Date(2024, 2, 15, 10, 0).getTime();
const cached = {
  result: tree,
  completedAtUnixMs: NOW - 90_000,
  durationMs: 61_500,
  isPartial: true,
  itemsScanned: 12345,
  stopReason: "cancelled",
  treeVersion: 2,
};
const idle = { isScanning: false, progress: null, result: null, error: null };

// The store shows a large answer a task after it came (setTimeout is faked here, a
// message between ports is not).
async function settle() {
  await act(async () => {
    for (let round = 0; round < 2; round++) {
      for (let i = 0; i < 6; i++) await Promise.resolve();
      await nextTask();
    }
  });
}

async function show() {
  render(<DiskAnalyzer diskUsedGb={null} diskTotalGb={null} />);
  await settle();
}

const row = (name: string) => screen.getByText(fake.machineName(name, "da-name")).closest(".da-row") as HTMLElement;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["Date", "setInterval", "clearInterval", "setTimeout", "clearTimeout"] });
  vi.setSystemTime(NOW);
  resetDiskScanStore();
  fake.resetBridge({
    get_system_drives: () => [{ path: "/", label: "Sistema (/)", totalBytes: 1000, freeBytes: 250 }],
    get_disk_scan_state: () => idle,
    get_cached_disk_scan: () => cached,
    open_disk_item: () => null,
  });
});

afterEach(() => vi.useRealTimers());

describe("disk analyzer view", () => {
  it("shows the cached scan, the first drive and its capacity", async () => {
    await show();
    expect(screen.getByText("VARREDURA CANCELADA EM CACHE")).toBeInTheDocument();
    expect(screen.getByText("há 1 min")).toBeInTheDocument();
    expect(screen.getByText("duração: 1 min 2s")).toBeInTheDocument();
    expect(screen.getByText("12.345 itens examinados")).toBeInTheDocument();
    expect(screen.getByText("interrompida pelo usuário")).toBeInTheDocument();
    const picker = screen.getByRole("combobox", { name: "Selecionar unidade de disco" });
    expect(picker).toHaveValue("/");
    expect(within(picker).getByRole("option")).toHaveTextContent("Sistema (/) · 250 B livres");
    const summary = screen.getByRole("group", { name: "Capacidade real de /" });
    expect(summary).toHaveTextContent("750 B / 1000 B");
    expect(summary).toHaveTextContent("75% OCUPADO");
    expect(summary).toHaveTextContent("CATALOGADO 100 B");
  });

  it("while scanning disables the picker, hides the result tools and shows the progress", async () => {
    await show();
    fake.handlers.set("start_disk_scan", () => new Promise(() => {}));
    fireEvent.click(screen.getByRole("button", { name: "ESCANEAR DISCO" }));
    await settle();
    act(() => fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 4096, totalBytesScanned: 2048, currentPath: "/dados/fotos" }));
    expect(screen.getByRole("combobox", { name: "Selecionar unidade de disco" })).toBeDisabled();
    expect(screen.queryByRole("group", { name: "Modo de visualização" })).toBeNull();
    expect(screen.queryByText("VARREDURA CANCELADA EM CACHE")).toBeNull();
    const strip = document.querySelector(".da-strip--progress") as HTMLElement;
    expect(strip).toHaveTextContent("Varrendo: 4.096 itens examinados (2,0 KB calculados)");
    expect(within(strip).getByTitle("/dados/fotos")).toBeInTheDocument();
    fireEvent.click(screen.getByRole("button", { name: "PARAR VARREDURA" }));
    await settle();
    expect(fake.namesCalled()).toContain("cancel_disk_scan");
  });

  it("draws the newest of the live trees that came during one frame", async () => {
    vi.useFakeTimers({
      toFake: ["Date", "setInterval", "clearInterval", "setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
    });
    vi.setSystemTime(NOW);
    await show();
    fake.handlers.set("start_disk_scan", () => new Promise(() => {}));
    fireEvent.click(screen.getByRole("button", { name: "ESCANEAR DISCO" }));
    await settle();
    const live = (name: string) => item("/dados", 10, [item(`/dados/${name}`, 10)]);
    act(() => {
      for (const name of ["primeira", "segunda", "terceira"])
        fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 1, totalBytesScanned: 10, currentPath: "/dados", partialResult: live(name) });
    });
    expect(screen.queryByText(fake.machineName("terceira", "da-name"))).toBeNull();
    act(() => vi.advanceTimersToNextFrame());
    expect(screen.getByText(fake.machineName("terceira", "da-name"))).toBeInTheDocument();
    expect(screen.queryByText(fake.machineName("primeira", "da-name"))).toBeNull();
  });

  it("shows group nodes without actions and opens only real items, reporting failures", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: /^Expandir pasta / }));
    const groupRow = row("[Outros 4 itens menores]");
    expect(groupRow).toHaveTextContent("GRUPO");
    expect(within(groupRow).queryByRole("button", { name: "Explorar" })).toBeNull();
    expect(within(groupRow).queryByRole("button", { name: "Copiar" })).toBeNull();
    fireEvent.doubleClick(groupRow);
    await settle();
    expect(fake.namesCalled()).not.toContain("open_disk_item");

    fireEvent.click(within(row("praia.jpg")).getByRole("button", { name: "Explorar" }));
    await settle();
    expect(fake.calls.at(-1)).toEqual({ name: "open_disk_item", args: { path: "/dados/fotos/praia.jpg", reveal: true } });

    fake.handlers.set("open_disk_item", () => Promise.reject(new Error("sem texto")));
    fireEvent.doubleClick(row("video.mkv"));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("Não foi possível abrir o item.");
    fireEvent.click(within(screen.getByRole("alert")).getByRole("button", { name: "✕" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    ["APENAS PASTAS", "", ["dados", "fotos"]],
    ["TODOS OS ITENS", "DADOS", ["dados", "fotos", "praia.jpg", "[Outros 4 itens menores]", "video.mkv"]],
    ["TODOS OS ITENS", "nada-assim", []],
    ["MAIORES ARQUIVOS", "", ["praia.jpg", "video.mkv"]],
    ["MAIORES ARQUIVOS", "mkv", ["video.mkv"]],
  ])("the filter %s with the search %j shows %j", async (filter, search, names) => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: "EXPANDIR" }));
    fireEvent.click(screen.getByRole("button", { name: filter }));
    fireEvent.change(screen.getByRole("searchbox", { name: "Filtrar pastas ou arquivos" }), { target: { value: search } });
    const shown = [...document.querySelectorAll(".da-tree .da-name")].map((element) => element.textContent);
    expect(shown).toEqual(names);
    expect(screen.queryByRole("button", { name: "EXPANDIR" }) === null).toBe(filter === "MAIORES ARQUIVOS");
    if (filter === "MAIORES ARQUIVOS" && names.length > 0) expect(row(names[0])).toHaveTextContent("#1");
  });

  it("says so when a search matches nothing", async () => {
    await show();
    fireEvent.change(screen.getByRole("searchbox", { name: "Filtrar pastas ou arquivos" }), { target: { value: "python" } });
    expect(screen.getByText("Nenhuma pasta ou arquivo corresponde à busca.")).toHaveAttribute("role", "status");
  });

  it("moves, expands, collapses and opens tree rows with the keyboard", async () => {
    await show();
    const rows = screen.getByRole("rowgroup", { name: /Linhas da árvore/ });
    const selected = () => document.querySelector(".da-tree .da-row.is-selected .da-name")?.textContent;
    const shown = () => [...document.querySelectorAll(".da-tree .da-name")].map((element) => element.textContent);
    expect(selected()).toBe("dados");
    fireEvent.keyDown(rows, { key: "ArrowDown" });
    expect(selected()).toBe("fotos");
    fireEvent.keyDown(rows, { key: "ArrowRight" });
    expect(shown()).toEqual(["dados", "fotos", "praia.jpg", "[Outros 4 itens menores]", "video.mkv"]);
    fireEvent.keyDown(rows, { key: "ArrowRight" });
    expect(selected()).toBe("praia.jpg");
    fireEvent.keyDown(rows, { key: "Enter" });
    await settle();
    expect(fake.calls.at(-1)).toEqual({ name: "open_disk_item", args: { path: "/dados/fotos/praia.jpg", reveal: true } });
    fireEvent.keyDown(rows, { key: "ArrowLeft" });
    expect(selected()).toBe("fotos");
    fireEvent.keyDown(rows, { key: "ArrowLeft" });
    expect(shown()).toEqual(["dados", "fotos", "video.mkv"]);
    fireEvent.keyDown(rows, { key: "End" });
    expect(selected()).toBe("video.mkv");
  });

  it("moves into and out of treemap boxes with the keyboard", async () => {
    await show();
    const map = screen.getByLabelText(/Mapa de blocos/);
    const location = () => within(screen.getByText("FOCO:").parentElement as HTMLElement).getAllByRole("button").map((b) => b.textContent);
    fireEvent.keyDown(map, { key: "ArrowRight" });
    expect(screen.getByRole("tooltip")).toHaveTextContent("fotos");
    fireEvent.keyDown(map, { key: "ArrowRight" });
    expect(screen.getByRole("tooltip")).toHaveTextContent("video.mkv");
    fireEvent.keyDown(map, { key: "ArrowLeft" });
    fireEvent.keyDown(map, { key: "Enter" });
    expect(location()).toContain("fotos");
    fireEvent.keyDown(map, { key: "Backspace" });
    expect(location()).not.toContain("fotos");
  });

  it("keeps the focused folder after a new scan that has it again", async () => {
    await show();
    fireEvent.click(within(row("fotos")).getByRole("button", { name: "Focar" }));
    const location = () => screen.getByText("LOCALIZAÇÃO:").parentElement as HTMLElement;
    expect(within(location()).getByRole("button", { name: "fotos" })).toHaveAttribute("aria-current", "location");
    expect(screen.getByRole("button", { name: "⬅ SUBIR NÍVEL" })).toBeInTheDocument();

    const rescanned = item("/dados", 200, [item("/dados/fotos", 150, [item("/dados/fotos/nova.png", 150)]), item("/dados/b", 50)]);
    fake.handlers.set("start_disk_scan", () => rescanned);
    fake.handlers.set("get_cached_disk_scan", () => ({ ...cached, result: rescanned, isPartial: false, stopReason: null }));
    fireEvent.click(screen.getByRole("button", { name: "ESCANEAR DISCO" }));
    await settle();
    expect(screen.getByText("RESULTADO EM CACHE")).toBeInTheDocument();
    // The scan cleared the focus; the finished tree starts again at its root.
    expect(within(location()).getByRole("button", { name: "dados" })).toHaveAttribute("aria-current", "location");

    fireEvent.click(within(row("fotos")).getByRole("button", { name: "Focar" }));
    fake.handlers.set("get_cached_disk_scan", () => ({ ...cached, result: item("/dados", 1, [item("/dados/fotos", 1, [])]) }));
    act(() => fake.emit(DISK_SCAN_PROGRESS_EVENT, { itemsScanned: 1, totalBytesScanned: 1, currentPath: "Varredura concluída" }));
    await settle();
    expect(within(location()).getByRole("button", { name: "fotos" })).toHaveAttribute("aria-current", "location");
  });

  it("describes the box under the pointer and opens real items on a double press in the treemap", async () => {
    await show();
    const canvas = document.querySelector("canvas") as HTMLCanvasElement;
    // Until the canvas is measured the map is laid out in 600 × 400.
    const boxes = layoutTreemap(tree, 600, 400);
    const at = (id: string) => {
      const box = boxes.find((entry) => entry.node.id === id)!;
      return { clientX: box.x + box.w / 2, clientY: box.y + box.h / 2, detail: 1 };
    };
    fireEvent.mouseMove(canvas, at("/dados/video.mkv"));
    const tip = screen.getByRole("tooltip");
    expect(tip).toHaveTextContent("video.mkv/dados/video.mkvTamanho: 40 BProporção: 40.0%Itens: 1");
    fireEvent.mouseLeave(canvas);
    expect(screen.queryByRole("tooltip")).toBeNull();

    for (const id of ["/dados/fotos::[rest]", "/dados/video.mkv"]) {
      fireEvent.click(canvas, at(id));
      fireEvent.doubleClick(canvas, at(id));
    }
    await settle();
    expect(fake.calls.filter((call) => call.name === "open_disk_item")).toEqual([
      { name: "open_disk_item", args: { path: "/dados/video.mkv", reveal: true } },
    ]);
    expect(row("video.mkv")).toHaveAttribute("aria-selected", "true");
  });

  it.each([
    ["with room above the map, above the box", 300, `calc(-100% - 6px)`, 300],
    ["at the window's top edge, below the box's edge", 0, "6px", 30],
  ])("puts the tooltip %s", async (_name, stageTop, shift, tipY) => {
    await show();
    const stage = document.querySelector(".da-map__stage") as HTMLElement;
    stage.getBoundingClientRect = () => new DOMRect(20, stageTop, 600, 400);
    const canvas = document.querySelector("canvas") as HTMLCanvasElement;
    // The map's two strips both start at its top edge: fotos (60 %) then video.mkv.
    const video = layoutTreemap(tree, 600, 400).find((box) => box.node.id === "/dados/video.mkv")!;
    expect(video.y).toBe(0);
    fireEvent.mouseMove(canvas, { clientX: video.x + video.w / 2, clientY: video.y + video.h / 2 });
    const tip = screen.getByRole("tooltip");
    expect(tip.style.getPropertyValue("--da-tip-y")).toBe(`${tipY}px`);
    expect(tip.style.getPropertyValue("--da-tip-x")).toBe(`${20 + video.x + video.w / 2}px`);
    expect(tip.style.getPropertyValue("--da-tip-shift")).toBe(shift);
  });

  it.each([
    ["RECOLHER", () => fireEvent.click(screen.getByRole("button", { name: "RECOLHER" })), ["pasta-00"]],
    [
      "a search",
      () => fireEvent.change(screen.getByRole("searchbox", { name: "Filtrar pastas ou arquivos" }), { target: { value: "pasta-03/" } }),
      ["pasta-00", "pasta-03", "arquivo-00.bin"],
    ],
  ])("shows the tree's rows after EXPANDIR, a scroll to the end and %s", async (_name, change, firstNames) => {
    // 1 + 40 folders + 40 × 39 files: far more rows than the body shows at once.
    const wide = item(
      "/pasta-00",
      40 * 39,
      Array.from({ length: 40 }, (_, i) => {
        const folder = `/pasta-00/pasta-${String(i).padStart(2, "0")}`;
        return item(folder, 39, Array.from({ length: 39 }, (_, j) => item(`${folder}/arquivo-${String(j).padStart(2, "0")}.bin`, 1)));
      }),
    );
    fake.handlers.set("get_cached_disk_scan", () => ({ ...cached, result: wide }));
    await show();
    fireEvent.click(screen.getByRole("button", { name: "EXPANDIR" }));
    const body = screen.getByRole("rowgroup", { name: /Linhas da árvore/ });
    const names = () => [...body.querySelectorAll(".da-name")].map((element) => element.textContent);
    body.scrollTop = 1600 * 28;
    fireEvent.scroll(body);
    expect(names()).toContain("arquivo-38.bin");
    expect(names()).not.toContain("pasta-00");
    change();
    expect(body.scrollTop).toBe(0);
    expect(names().slice(0, firstNames.length)).toEqual(firstNames);
  });

  it("keeps the scroll when one folder is opened or closed by its own button", async () => {
    const folders = Array.from({ length: 40 }, (_, i) => `/r/d${String(i).padStart(2, "0")}`);
    const wide = item("/r", 40, folders.map((folder) => item(folder, 1, [item(`${folder}/f`, 1)])));
    fake.handlers.set("get_cached_disk_scan", () => ({ ...cached, result: wide }));
    await show();
    fireEvent.click(screen.getByRole("button", { name: "EXPANDIR" }));
    const body = screen.getByRole("rowgroup", { name: /Linhas da árvore/ });
    // Scrolled to the end of 81 rows in the 640-pixel body jsdom is given.
    const end = 81 * 28 - 640;
    body.scrollTop = end;
    fireEvent.scroll(body);
    fireEvent.click(within(row("d39")).getByRole("button", { name: "Recolher pasta d39" }));
    expect(body.scrollTop).toBe(end);
    expect(row("d39")).toBeInTheDocument();
  });

  it("shows the empty state and the back end's refusal when a scan cannot start", async () => {
    fake.handlers.set("get_cached_disk_scan", () => null);
    await show();
    expect(screen.getByText("Nenhuma varredura realizada")).toBeInTheDocument();
    fake.handlers.set("start_disk_scan", () => Promise.reject("O caminho informado não existe: /"));
    fireEvent.click(screen.getByRole("button", { name: "ESCANEAR DISCO" }));
    await settle();
    expect(screen.getByRole("alert")).toHaveTextContent("O caminho informado não existe: /");
    expect(screen.getByRole("button", { name: "ESCANEAR DISCO" })).toBeEnabled();
  });
});
