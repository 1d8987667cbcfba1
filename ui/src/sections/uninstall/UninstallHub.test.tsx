import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import UninstallHub from "./UninstallHub";
import {
  checkablePaths,
  checkedSize,
  formatSize,
  monogram,
  type InstalledApp,
  type ResidueCleanupResult,
  type ResidueFolderNode,
  type ResidueReport,
  type UninstallRunResult,
} from "./uninstallModel";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

// The whole road renders every step of the dialog; on a loaded machine that takes many seconds, and nothing here is timed.
vi.setConfig({ testTimeout: 60_000 });

function app(overrides: Partial<InstalledApp>): InstalledApp {
  return {
    id: "HKLM|x|64",
    hive: "HKLM",
    view: "64",
    registryPath: "x",
    displayName: "App",
    publisher: null,
    version: null,
    installDate: null,
    installLocation: null,
    estimatedSizeKb: null,
    uninstallString: "x.exe",
    isMsi: false,
    ...overrides,
  };
}

const foo = app({ id: "foo", displayName: "Foo Tools", publisher: "Ondra QA", version: "2.0", estimatedSizeKb: 1536 });
const eclair = app({ id: "eclair", displayName: "Éclair", isMsi: true });
const zed = app({ id: "zed", displayName: "zed", publisher: "Zed Industries" });

/** A line of the cleanup summary, read whole: its path is drawn isolated inside it. */
const summaryLine = (text: string) =>
  screen.getByText((_, element) => element?.tagName === "LI" && element.textContent === text);

const file = (path: string, sizeBytes: number, extra: Partial<ResidueFolderNode> = {}): ResidueFolderNode => ({
  id: path,
  name: path.split("\\").pop()!,
  kind: "file",
  path,
  sizeBytes,
  ...extra,
});
const folder = (path: string, children: ResidueFolderNode[], extra: Partial<ResidueFolderNode> = {}): ResidueFolderNode => ({
  id: path,
  name: path.split("\\").pop()!,
  kind: "folder",
  path,
  sizeBytes: children.reduce((sum, child) => sum + (child.sizeBytes ?? 0), 0),
  childCount: children.length,
  children,
  ...extra,
});

const roaming = folder("C:\\Users\\ana\\AppData\\Roaming\\Foo", [
  file("C:\\Users\\ana\\AppData\\Roaming\\Foo\\big.bin", 2048),
  folder("C:\\Users\\ana\\AppData\\Roaming\\Foo\\cache", [file("C:\\Users\\ana\\AppData\\Roaming\\Foo\\cache\\a", 100)]),
  file("C:\\Users\\ana\\AppData\\Roaming\\Foo\\link", 0, { blockedReason: "Link simbólico ou ponto de junção" }),
]);
const documents = folder("C:\\Users\\ana\\Documents", [file("C:\\Users\\ana\\Documents\\letter.txt", 5)], {
  blockedReason: "Pasta conhecida do Windows",
});

function targets(overrides: Partial<ResidueReport> = {}): ResidueReport {
  return {
    appId: "foo",
    displayName: "Foo Tools",
    publisher: "Ondra QA",
    version: "2.0",
    uninstallString: "x.exe",
    installLocation: null,
    isMsi: false,
    registryKeys: [
      { id: "k1", hive: "HKLM", view: "64", path: "HKLM\\SOFTWARE\\Foo Tools", reason: "Chave de software", confidence: "high", exists: true, blockedReason: null },
      { id: "k2", hive: "HKLM", view: "64", path: "HKLM\\SOFTWARE\\Gone", reason: "x", confidence: "high", exists: false, blockedReason: null },
      { id: "k3", hive: "HKCU", view: "64", path: "HKCU\\SOFTWARE\\Mozilla\\Foo Tools", reason: "Chave do fabricante", confidence: "medium", exists: true, blockedReason: null },
      { id: "k4", hive: "HKLM", view: "64", path: "HKLM\\SOFTWARE\\Acme", reason: "Chave de software", confidence: "medium", exists: true, blockedReason: "Usada também por Acme Writer" },
    ],
    folders: [roaming, documents],
    skippedReason: null,
    ...overrides,
  };
}

const runResult = (overrides: Partial<UninstallRunResult> = {}): UninstallRunResult => ({
  started: true,
  exitCode: 0,
  timedOut: false,
  entryRemoved: false,
  detectionNote: null,
  messages: ["O desinstalador terminou."],
  restorePoint: null,
  targets: targets(),
  finishedAtUnixMs: 1,
  ...overrides,
});

const cleanupResult = (overrides: Partial<ResidueCleanupResult> = {}): ResidueCleanupResult => ({
  registrySelected: 1,
  registryRemoved: 1,
  folderSelected: 0,
  folderRemoved: 0,
  freedBytes: 0,
  items: [{ id: "k1", path: "HKLM\\SOFTWARE\\Foo Tools", removed: true, freedBytes: null, message: "Chave removida" }],
  finishedAtUnixMs: 1,
  ...overrides,
});

async function settle() {
  await act(async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  });
}

async function show() {
  render(<UninstallHub />);
  await settle();
}

const callsOf = (name: string) => fake.calls.filter((call) => call.name === name).map((call) => call.args);
const click = async (name: string | RegExp) => {
  fireEvent.click(screen.getByRole("button", { name }));
  await settle();
};

beforeEach(() => {
  fake.resetBridge({
    list_installed_apps: () => ({ apps: [zed, foo, eclair], totalCount: 3, partialReason: null, scannedRoots: 5, collectedAtUnixMs: 1 }),
    get_uninstall_capabilities: () => ({ elevated: false, restorePointSupported: false, restorePointUnavailableReason: "Esta edição do Windows não expõe o System Restore." }),
    start_uninstall_session: () => ({ token: "t1", targets: targets(), elevated: false, restorePointSupported: false, restorePointUnavailableReason: null, startedAtUnixMs: 1 }),
    run_app_uninstaller: () => runResult(),
    cleanup_uninstall_residue: () => cleanupResult(),
    cancel_uninstall_session: () => true,
  });
});

describe("uninstall view rules", () => {
  it("formats sizes with a comma and two decimals in GB", () => {
    expect([null, -1, Infinity, 0, 512.4, 1536, 5 * 1024 * 1024, 1.5 * 1024 ** 3].map(formatSize)).toEqual([
      "Indisponível", "Indisponível", "Indisponível", "0 B", "512 B", "1,5 KB", "5,0 MB", "1,50 GB",
    ]);
    expect([" foo bar baz ", "spotify", "", "ñandú x"].map(monogram)).toEqual(["FB", "SP", "?", "ÑX"]);
  });

  it("counts checked sizes and never selects blocked folders for all", () => {
    const all = checkablePaths([roaming, documents]);
    expect(all).not.toContain(documents.path);
    expect(all).not.toContain("C:\\Users\\ana\\Documents\\letter.txt");
    expect(all).toContain("C:\\Users\\ana\\AppData\\Roaming\\Foo\\link");
    expect(checkedSize([roaming, documents], new Set(all))).toBe(2148);
    expect(checkedSize([roaming], new Set(["C:\\Users\\ana\\AppData\\Roaming\\Foo\\cache"]))).toBe(100);
  });
});

describe("uninstall view", () => {
  it("lists, filters and sorts the programs", async () => {
    await show();
    expect(screen.getByText("3 programas instalados")).toBeInTheDocument();
    const rows = within(screen.getByRole("list", { name: "Programas instalados" })).getAllByRole("button");
    expect(rows.map((row) => row.querySelector(".uh-program__name")!.textContent)).toEqual(["Éclair", "Foo Tools", "zed"]);
    expect(rows[1]).toHaveTextContent("Ondra QA · versão 2.0");
    expect(rows[1]).toHaveTextContent("1,5 MB");
    expect(rows[0]).toHaveTextContent("Fabricante indisponível");
    expect(rows[0]).toHaveTextContent("Tamanho indisponível");
    expect(rows[0]).toHaveTextContent("Windows Installer");

    const search = screen.getByRole("searchbox", { name: "Filtrar programas" });
    fireEvent.change(search, { target: { value: "industries" } });
    expect(screen.getAllByRole("button", { name: /zed/ })).toHaveLength(1);
    fireEvent.change(search, { target: { value: "   " } });
    expect(within(screen.getByRole("list", { name: "Programas instalados" })).getAllByRole("button")).toHaveLength(3);
    fireEvent.change(search, { target: { value: "nada" } });
    expect(screen.getByText("Nenhum programa corresponde ao filtro.")).toBeInTheDocument();
    expect(callsOf("list_installed_apps")).toEqual([{ forceRefresh: false }]);
  });

  it("runs the whole road: restore choice, run, keys, folders, summary", async () => {
    fake.handlers.set("cleanup_uninstall_residue", (args) =>
      (args.folderPaths as string[]).length > 0
        ? cleanupResult({
            registrySelected: 0, registryRemoved: 0, folderSelected: 1, folderRemoved: 1, freedBytes: 2148,
            items: [{ id: roaming.path, path: roaming.path, removed: true, freedBytes: 2148, message: "Pasta removida" }],
          })
        : cleanupResult(),
    );
    await show();
    await click(/Foo Tools/);
    expect(screen.getByRole("dialog")).toHaveTextContent("ETAPA 1 DE 4");
    expect(screen.getByRole("heading", { name: "Desinstalar Foo Tools" })).toBeInTheDocument();
    const restore = screen.getByRole("checkbox", { name: /Gravar ponto de restauração/ });
    expect(restore).toBeChecked();
    expect(restore).toBeDisabled();
    expect(screen.getAllByText("Esta edição do Windows não expõe o System Restore.")).toHaveLength(2);

    await click("SEGUIR PARA O DESINSTALADOR");
    expect(callsOf("run_app_uninstaller")).toEqual([{ sessionToken: "t1", createRestorePoint: true }]);
    expect(screen.getByRole("dialog")).toHaveTextContent("ETAPA 3 DE 4");
    expect(screen.getByText("O desinstalador terminou.")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("O Windows ainda lista este programa.");
    expect(screen.queryByText("HKLM\\SOFTWARE\\Gone")).not.toBeInTheDocument();
    expect(screen.getByText(/Chave do fabricante · confiança média/)).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "REMOVER 0 CHAVE(S)" })).toBeDisabled();
    // A key another program uses is shown with the reason and never checked.
    expect(screen.getByText("Usada também por Acme Writer")).toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: /HKLM\\SOFTWARE\\Acme/ })).toBeDisabled();
    await click("MARCAR TODAS");
    expect(screen.getByRole("button", { name: "REMOVER 2 CHAVE(S)" })).toBeEnabled();
    await click("DESMARCAR TODAS");
    fireEvent.click(screen.getByRole("checkbox", { name: /HKLM\\SOFTWARE\\Foo Tools/ }));
    await click("REMOVER 1 CHAVE(S)");
    expect(callsOf("cleanup_uninstall_residue")).toEqual([{ sessionToken: "t1", registryIds: ["k1"], folderPaths: [] }]);
    expect(screen.getByText("1 item removido · 0 B")).toBeInTheDocument();
    expect(summaryLine("✓ HKLM\\SOFTWARE\\Foo Tools — Chave removida")).toHaveClass("uh-good");
    // The removed key leaves the list; the others stay to be removed later.
    expect(screen.queryByRole("checkbox", { name: /HKLM\\SOFTWARE\\Foo Tools/ })).not.toBeInTheDocument();
    expect(screen.getByRole("checkbox", { name: /HKCU\\SOFTWARE\\Mozilla\\Foo Tools/ })).toBeInTheDocument();
    await click("MARCAR TODAS");
    expect(screen.getByRole("button", { name: "REMOVER 1 CHAVE(S)" })).toBeEnabled();
    await click("DESMARCAR TODAS");

    await click("IR PARA AS PASTAS");
    expect(screen.getByRole("checkbox", { name: "Documents" })).toBeDisabled();
    expect(screen.getByText("Pasta conhecida do Windows")).toBeInTheDocument();
    await click("MARCAR TODOS");
    expect(screen.getByRole("checkbox", { name: "Foo" })).toBeChecked();
    expect(screen.getByRole("checkbox", { name: "Documents" })).not.toBeChecked();
    expect(screen.getByText("2,1 KB · 5 itens marcados")).toBeInTheDocument();
    await click("Expandir Foo");
    expect(screen.getAllByText("1 item")).toHaveLength(2);  // the cache folder and Documents
    expect(screen.getByText("2,0 KB")).toBeInTheDocument();

    await click("REMOVER PASTAS MARCADAS");
    expect(callsOf("cleanup_uninstall_residue")[1]).toEqual({ sessionToken: "t1", registryIds: [], folderPaths: [roaming.path] });
    expect(screen.getByText("A desinstalação foi concluída.", { exact: false })).toBeInTheDocument();
    // The closing summary counts the key removed in step 3 and the folder removed here.
    expect(screen.getByText("2 itens removidos · 2,1 KB")).toBeInTheDocument();
    expect(summaryLine("✓ HKLM\\SOFTWARE\\Foo Tools — Chave removida")).toBeInTheDocument();
    expect(summaryLine(`✓ ${roaming.path} — Pasta removida`)).toBeInTheDocument();
    expect(callsOf("list_installed_apps")).toEqual([{ forceRefresh: false }, { forceRefresh: true }]);

    await click("FECHAR");
    expect(callsOf("cancel_uninstall_session")).toEqual([{ sessionToken: "t1" }]);
    expect(screen.queryByRole("dialog")).not.toBeInTheDocument();
  });

  it("moves on to the keys when the run fails and sends only top folders", async () => {
    fake.handlers.set("run_app_uninstaller", () => {
      throw "O desinstalador não foi encontrado";
    });
    fake.handlers.set("get_uninstall_capabilities", () => ({ elevated: false, restorePointSupported: true, restorePointUnavailableReason: null }));
    await show();
    await click(/Foo Tools/);
    expect(screen.getByRole("checkbox", { name: /Gravar ponto/ })).toBeEnabled();
    expect(
      screen.getByText("Requer privilégio administrativo: reinicie o Ondra como administrador para gravar um ponto de restauração."),
    ).toBeInTheDocument();
    expect(screen.queryByText("O Ondra será elevado para esta etapa.")).not.toBeInTheDocument();
    await click("SEGUIR PARA O DESINSTALADOR");
    expect(screen.getByText("O desinstalador não pôde ser executado.")).toBeInTheDocument();
    expect(screen.getByRole("alert")).toHaveTextContent("O desinstalador não foi encontrado");
    expect(screen.getByText("HKLM\\SOFTWARE\\Foo Tools")).toBeInTheDocument();

    await click("IR PARA AS PASTAS");
    await click("Expandir Foo");
    fireEvent.click(screen.getByRole("checkbox", { name: "cache" }));
    await click("REMOVER PASTAS MARCADAS");
    expect(callsOf("cleanup_uninstall_residue")).toEqual([{ sessionToken: "t1", registryIds: [], folderPaths: [] }]);
  });

  it("keeps a key whose removal failed in the list", async () => {
    fake.handlers.set("cleanup_uninstall_residue", () =>
      cleanupResult({
        registryRemoved: 0,
        items: [{ id: "k1", path: "HKLM\\SOFTWARE\\Foo Tools", removed: false, freedBytes: null, message: "Acesso negado" }],
      }),
    );
    await show();
    await click(/Foo Tools/);
    await click("SEGUIR PARA O DESINSTALADOR");
    fireEvent.click(screen.getByRole("checkbox", { name: /HKLM\\SOFTWARE\\Foo Tools/ }));
    await click("REMOVER 1 CHAVE(S)");
    expect(summaryLine("✕ HKLM\\SOFTWARE\\Foo Tools — Acesso negado")).toHaveClass("uh-warning");
    expect(screen.getByRole("checkbox", { name: /HKLM\\SOFTWARE\\Foo Tools/ })).not.toBeChecked();
  });

  it("shows the reason a skipped analysis gives instead of the empty hints", async () => {
    const skipped = "A análise de resíduos foi pulada: o programa ainda está instalado.";
    fake.handlers.set("run_app_uninstaller", () =>
      runResult({ targets: targets({ registryKeys: [], folders: [], skippedReason: skipped }) }),
    );
    await show();
    await click(/Foo Tools/);
    await click("SEGUIR PARA O DESINSTALADOR");
    expect(screen.getByText(skipped)).toBeInTheDocument();
    expect(screen.queryByText("Nenhuma chave de registro sobrou para este programa.")).not.toBeInTheDocument();
    await click("IR PARA AS PASTAS");
    expect(screen.getByText(skipped)).toBeInTheDocument();
    expect(screen.queryByText("Nenhuma pasta sobrou para este programa.")).not.toBeInTheDocument();
  });

  it("starts every visit afresh and drops what an earlier visit was still waiting for", async () => {
    let answerEarlier: fake.FakeResolve<"list_installed_apps"> = () => undefined;
    fake.handlers.set("list_installed_apps", () => new Promise((resolve) => (answerEarlier = resolve)));
    await show();
    fireEvent.change(screen.getByRole("searchbox", { name: "Filtrar programas" }), { target: { value: "zed" } });
    cleanup();

    fake.handlers.set("list_installed_apps", () => ({ apps: [foo], totalCount: 1, partialReason: null, scannedRoots: 5, collectedAtUnixMs: 2 }));
    await show();
    await act(async () => answerEarlier({ apps: [zed, foo, eclair], totalCount: 3, partialReason: null, scannedRoots: 5, collectedAtUnixMs: 1 }));
    await settle();
    expect(screen.getByText("1 programa instalado")).toBeInTheDocument();
    expect(screen.getByRole("searchbox", { name: "Filtrar programas" })).toHaveValue("");
    expect(within(screen.getByRole("list", { name: "Programas instalados" })).getAllByRole("button")).toHaveLength(1);
  });

  it("shows a refused cleanup in the dialog and keeps the step", async () => {
    fake.handlers.set("cleanup_uninstall_residue", () => {
      throw "C:\\Users\\ana\\AppData\\Roaming\\Foo mudou depois da varredura; revise a lista antes de remover";
    });
    await show();
    await click(/Foo Tools/);
    await click("SEGUIR PARA O DESINSTALADOR");
    await click("IR PARA AS PASTAS");
    fireEvent.click(screen.getByRole("checkbox", { name: "Foo" }));
    await click("REMOVER PASTAS MARCADAS");
    expect(screen.getAllByRole("alert").some((alert) => alert.textContent?.includes("mudou depois da varredura"))).toBe(true);
    expect(screen.getByRole("dialog")).toHaveTextContent("ETAPA 4 DE 4");
    expect(screen.getByRole("button", { name: "REMOVER PASTAS MARCADAS" })).toBeEnabled();
  });
});
