import { act, fireEvent, render, screen } from "@testing-library/react";
import { vi } from "vitest";
import { frame } from "../../frame/state";
import * as fake from "../../test/fakeBridge";
import { resetPageStores } from "../../test/pageStores";
import { RecentFilesPanel, ScanFoldersPanel } from "./RecentFilesPanel";
import { shownRecentFiles, type RecentFile } from "./recentFiles";
import { recentFileList } from "./recentFileListStore";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

function file(path: string, category: string, modifiedAtUnixMs: number, sizeBytes = 10): RecentFile {
  return { path, name: path.split("/").pop()!, category, sizeBytes, modifiedAtUnixMs };
}

const files = [
  file("/home/u/Documents/Relatório.pdf", "document", 3000, 5),
  file("/home/u/Downloads/setup.zip", "installer", 2000, 50),
  file("/home/u/Projetos/app/main.ts", "code", 1000, 20),
];

async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}

beforeEach(() => {
  resetPageStores();
  fake.resetBridge();
});

describe("recent files", () => {
  it.each([
    ["", "", "recent", ["Relatório.pdf", "setup.zip", "main.ts"]],
    ["RELATÓRIO", "", "recent", ["Relatório.pdf"]],
    ["projetos", "", "recent", ["main.ts"]],
    ["", "archive", "recent", ["setup.zip"]],
    ["", "", "oldest", ["main.ts", "setup.zip", "Relatório.pdf"]],
    ["", "", "name", ["main.ts", "Relatório.pdf", "setup.zip"]],
    ["", "", "size", ["setup.zip", "main.ts", "Relatório.pdf"]],
  ] as const)("search %j, filter %j, sort %s", (search, filter, sort, names) => {
    expect(shownRecentFiles(files, search, filter, sort).map((f) => f.name)).toEqual(names);
  });

  it("shows placeholders while loading, then rows that open their file", async () => {
    fake.handlers.set("open_recent_file_location", () => null);
    render(<RecentFilesPanel />);
    expect(screen.getByRole("list", { name: "Carregando arquivos recentes…" })).toBeInTheDocument();
    act(() => recentFileList.set({ files, loading: false }));
    expect(screen.getByText(fake.machineName("Relatório.pdf"))).toHaveAttribute("title", "/home/u/Documents/Relatório.pdf");
    fireEvent.click(screen.getAllByRole("button", { name: "Localização" })[0]);
    await settle();
    expect(fake.calls.at(-1)).toEqual({
      name: "open_recent_file_location",
      args: { path: "/home/u/Documents/Relatório.pdf" },
    });
    fireEvent.click(screen.getAllByRole("button", { name: "Abrir" })[0]);
    await settle();
    expect(screen.queryByText("Nenhum arquivo encontrado.")).toBeNull();
    expect(frame.get().statusLine).toBe("Não foi possível abrir esse item.");
  });

  it("adds a folder: the chip shows at once, the count follows, the input clears", async () => {
    fake.handlers.set("add_custom_scan_folder", (args) => [args.path]);
    render(<ScanFoldersPanel />);
    expect(screen.getByText("Pastas monitoradas (6)")).toBeInTheDocument();
    const input = screen.getByRole("textbox", { name: "Caminho da nova pasta para vasculhar" });
    expect(screen.getByRole("button", { name: "+ ADICIONAR PASTA" })).toBeDisabled();
    fireEvent.change(input, { target: { value: "  /dados/projetos  " } });
    fireEvent.click(screen.getByRole("button", { name: "+ ADICIONAR PASTA" }));
    await settle();
    expect(fake.calls.find((call) => call.name === "add_custom_scan_folder")?.args).toEqual({ path: "/dados/projetos" });
    expect(screen.getByText("Pastas monitoradas (7)")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Remover pasta /dados/projetos" })).toBeInTheDocument();
    expect(input).toHaveValue("");
  });
});
