import { act, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { vi } from "vitest";
import { frame } from "../frame/state";
import { hasHiddenCharacters, machineTextParts, middleCutAt, shown } from "../lib/machineText";
import { quickPanel } from "../quick-panel/quickPanelStore";
import { QuickPanel } from "../quick-panel/QuickPanel";
import { EndProcessDialog } from "../sections/activity/EndProcessDialog";
import { endState } from "../sections/activity/endProcess";
import { ProcessTable } from "../shared/processes/ProcessTable";
import type { ProcessGroup } from "../shared/processes/processGroups";
import { servicesHub } from "../sections/services/servicesHubStore";
import type { ServiceInfo } from "../sections/services/servicesModel";
import { StartupItemsView } from "../sections/startup/StartupItemsView";
import type { DiskItemNode } from "../sections/storage/diskTypes";
import { RecentFilesPanel, ScanFoldersPanel } from "../shared/recentFiles/RecentFilesPanel";
import { recentFileList } from "../shared/recentFiles/recentFileListStore";
import * as fake from "./fakeBridge";
import { resetPageStores } from "./pageStores";
import { TreemapPanel } from "../sections/storage/TreemapPanel";
import { TreePanel, type TreePanelProps } from "../sections/storage/TreePanel";
import { ServicesTab } from "../sections/services/ServicesTab";
import { UpdatesTab } from "../sections/services/UpdatesTab";
import { ResidueTree } from "../sections/uninstall/ResidueTree";
import UninstallHub from "../sections/uninstall/UninstallHub";
import { MachineText } from "../widgets/MachineText";
import { AudioSection } from "../sections/audio/AudioSection";
import { audioSection } from "../sections/audio/audioStore";
import { ProviderCard } from "../sections/quotas/ProviderCard";
import { QuotaSummary } from "../quick-panel/QuotaSummary";
import { quotaSummary } from "../quick-panel/quotaSummary";
import { Toast } from "../frame/Toast";
import { provider as quotaProvider } from "./quotaFixtures";
import { visiblePrograms } from "../sections/uninstall/uninstallModel";
import { visibleServices } from "../sections/services/servicesModel";
import { filterStartupItems } from "../sections/startup/startupModel";
import { largestFiles, visibleRows } from "../sections/storage/treeModel";
import { shownRecentFiles } from "../shared/recentFiles/recentFiles";
import { visibleEntries } from "../sections/debug/auditView";
import { startupItem } from "./startupFixtures";

vi.mock("../bridge", () => import("./fakeBridge"));

// A file that would read "faturaexe.pdf" if its right-to-left override were obeyed.
const HOSTILE = "fatura\u202efdp.exe";
const SHOWN = "fatura⟦RLO⟧fdp.exe";
const PATH = `C:\\Users\\ana\\Downloads\\${HOSTILE}`;

/** The names the machine really has: each bidirectional control, the invisible ones, and the long and the foreign. */
const HOSTILE_NAMES: [string, string][] = [
  ...[0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069].map(
    (code): [string, string] => [`U+${code.toString(16).toUpperCase()}`, `fatura${String.fromCodePoint(code)}fdp.exe`],
  ),
  ...[0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0x00ad, 0x180e, 0x3164, 0xe0041].map(
    (code): [string, string] => [`invisible U+${code.toString(16).toUpperCase()}`, `Google${String.fromCodePoint(code)} Chrome.exe`],
  ),
  ["combining marks", "Ame\u0301lia\u0308\u0301\u0323 relato\u0301rio.pdf"],
  ["500 characters", `${"relatório-".repeat(49)}fim.pdf`.padEnd(500, "x")],
  ["emoji", "👩‍💻 Relatório ❤️ 1️⃣ 🏴󠁧󠁢󠁳󠁣󠁴󠁿.pdf"],
  ["CJK", "報告書_最終版（確定）.pdf"],
];

/** The name and path the place under test is given. */
const hostile = { name: HOSTILE, path: PATH };

describe("machine text helpers", () => {
  it.each([
    ["U+202A–U+202E", "a\u202a\u202b\u202c\u202d\u202eb", "a⟦LRE⟧⟦RLE⟧⟦PDF⟧⟦LRO⟧⟦RLO⟧b"],
    ["U+2066–U+2069", "\u2066\u2067\u2068\u2069x", "⟦LRI⟧⟦RLI⟧⟦FSI⟧⟦PDI⟧x"],
    ["marks", "x\u200e\u200f\u061c", "x⟦LRM⟧⟦RLM⟧⟦ALM⟧"],
    ["plain text, Arabic and Hebrew included", "ملف שלום file.pdf", "ملف שלום file.pdf"],
    ["an astral character beside a control", "😀\u202e😀", "😀⟦RLO⟧😀"],
  ])("shows %s as named glyphs", (_, text, expected) => {
    expect(shown(text)).toBe(expected);
    expect(hasHiddenCharacters(shown(text))).toBe(false);
  });

  it("cuts the text into runs and controls in reading order", () => {
    expect(machineTextParts(HOSTILE)).toEqual([
      { kind: "text", text: "fatura" },
      { kind: "control", name: "RLO", codePoint: 0x202e },
      { kind: "text", text: "fdp.exe" },
    ]);
  });

  it("draws the text isolated, each control a marked glyph with its code point", () => {
    render(<MachineText text={HOSTILE} title={PATH} className="x" />);
    const text = screen.getByText(/fatura/);
    expect(text.tagName).toBe("BDI");
    expect(text).toHaveAttribute("dir", "auto");
    expect(text).toHaveClass("machine-text", "x");
    expect(text).toHaveTextContent(SHOWN);
    expect(text).toHaveAttribute("title", shown(PATH));
    expect(screen.getByText("⟦RLO⟧")).toHaveAttribute("title", "Caractere de controle de direção U+202E");
  });
});

const node = (name: string, extra: Partial<DiskItemNode> = {}): DiskItemNode => ({
  id: `C:\\${name}`,
  name,
  path: `C:\\${name}`,
  sizeBytes: 1000,
  fileCount: 1,
  dirCount: 0,
  isDir: false,
  modifiedAtUnixMs: null,
  children: [],
  ...extra,
});

function diskTree(): DiskItemNode {
  return node("C:", { id: "C:\\", name: "", path: "C:\\", isDir: true, sizeBytes: 2000, children: [node(hostile.name)] });
}

const treeNamed = (name: string): DiskItemNode =>
  node("C:", { id: "C:\\", name: "", path: "C:\\", isDir: true, sizeBytes: 2000, children: [node(name)] });


function treeProps(filter: TreePanelProps["filter"]): TreePanelProps {
  const root = diskTree();
  const noop = () => {};
  return {
    root,
    restoring: false,
    chain: [root],
    focus: root,
    selectedId: null,
    expanded: new Set([root.id]),
    filter,
    search: "",
    now: Date.now(),
    copiedId: null,
    layoutCount: 0,
    onFocusBoth: noop,
    onFocusOnly: noop,
    onSelect: noop,
    onToggle: noop,
    onOpen: noop,
    onCopy: noop,
    onUp: noop,
    onRoot: noop,
  };
}

const group = (): ProcessGroup => ({
  name: hostile.name,
  id: 42,
  memoryMb: 100,
  processIds: [42],
  processCount: 1,
  displayName: hostile.name,
  publisher: hostile.name,
  cpuPercent: null,
  gpuPercent: null,
});

const service = (): ServiceInfo => ({
  name: hostile.name,
  displayName: hostile.name,
  state: "Em execução",
  stateCode: 4,
  startType: "Automático",
  startTypeCode: 2,
  processId: 100,
  executablePath: hostile.path,
  icon: null,
  startName: hostile.name,
  isUserService: false,
  category: "system",
  publisher: hostile.name,
  suspicionReasons: [],
});

function hubWith(): ReturnType<typeof servicesHub.get> {
  const hub = servicesHub.get();
  const update = { id: hostile.name, name: hostile.name, currentVersion: hostile.name, availableVersion: "2", source: hostile.name };
  return {
    ...hub,
    services: { ...hub.services, state: "ready", report: { services: [service()], runningCount: 1, stoppedCount: 0, pausedCount: 0, totalCount: 1, unavailableReason: null, collectedAtUnixMs: 1 } },
    updates: { ...hub.updates, state: "ready", report: { updates: [update], totalCount: 1, unavailableReason: null, collectedAtUnixMs: 1 } },
  } as ReturnType<typeof servicesHub.get>;
}

const installedApp = () => ({
  id: "HKLM|x|64",
  hive: "HKLM",
  view: "64",
  registryPath: "x",
  displayName: hostile.name,
  publisher: hostile.name,
  version: null,
  installDate: null,
  installLocation: null,
  estimatedSizeKb: null,
  uninstallString: "x.exe",
  isMsi: false,
});

/** Each list that draws machine text, given the hostile name where it draws one. */
const LISTS: [string, () => ReactElement | Promise<ReactElement>][] = [
  [
    "recent files",
    () => {
      recentFileList.set({ loading: false, files: [{ path: hostile.path, name: hostile.name, category: "installer", sizeBytes: 10, modifiedAtUnixMs: 1 }] });
      return <RecentFilesPanel />;
    },
  ],
  [
    "scan folders",
    () => {
      recentFileList.set({ scanFolders: [hostile.path] });
      return <ScanFoldersPanel />;
    },
  ],
  ["analyzer tree", () => <TreePanel {...treeProps("all")} />],
  ["largest files", () => <TreePanel {...treeProps("files")} />],
  [
    "treemap location",
    () => {
      const root = diskTree();
      const child = root.children[0];
      return (
        <TreemapPanel
          root={root}
          restoring={false}
          chain={[root, child]}
          focus={child}
          selectedId={null}
          size={{ width: 600, height: 400 }}
          onSize={() => {}}
          onFocusBoth={() => {}}
          onReset={() => {}}
          onPress={() => {}}
          onSelect={() => {}}
          onOpen={() => {}}
        />
      );
    },
  ],
  ["activity processes", () => <ProcessTable groups={[group()]} endAction={{ onEnd: () => {}, endingId: null }} />],
  [
    "end dialog",
    () => {
      endState.set({ dialog: group() });
      return <EndProcessDialog />;
    },
  ],
  [
    "quick panel processes",
    () => {
      quickPanel.set({ overview: { cpuPercent: 1, memoryUsedGb: 1, memoryTotalGb: 2, topProcesses: [group()] } as never });
      return <QuickPanel isForeground={false} />;
    },
  ],
  [
    "start-up items",
    () => {
      frame.set({
        startupItemsLoaded: true,
        startupItems: [
          { name: hostile.name, command: hostile.path, origin: "HKCU\\Run", enabled: true, canChange: true, unavailableReason: null, impact: "Não medido", startupTimeMs: null, icon: null },
        ],
      });
      return <StartupItemsView />;
    },
  ],
  ["services", () => <ServicesTab hub={hubWith()} />],
  ["updates", () => <UpdatesTab hub={hubWith()} now={0} />],
  [
    "uninstall residue",
    () => (
      <ResidueTree
        nodes={[{ id: hostile.path, name: hostile.name, kind: "folder", path: hostile.path, sizeBytes: 1, childCount: 0, children: [] }]}
        expanded={new Set()}
        checked={new Set()}
        onToggleExpanded={() => {}}
        onToggleChecked={() => {}}
      />
    ),
  ],
  [
    "audio chooser and mixer",
    () => {
      audioSection.set({
        devices: { output: [{ id: "d", name: hostile.name, isDefault: true }], input: [], outputDefaultId: "d", inputDefaultId: null, unavailableReason: null },
        mixerOpen: true,
        mixer: {
          deviceId: "d",
          deviceName: hostile.name,
          masterVolume: 0.5,
          masterMuted: false,
          apps: [{ appName: hostile.name, displayName: hostile.name, processIds: [1], sessionCount: 1, volume: 0.5, muted: false, isSystemSounds: false, icon: null }],
          unavailableReason: null,
        },
      });
      return <AudioSection isForeground={false} />;
    },
  ],
  [
    "quota card",
    () => (
      <ProviderCard
        provider={quotaProvider("claude", { plan: hostile.name, provider: hostile.name })}
        switchedOff={false}
        switching={false}
        dragging={false}
        canDrag={false}
        now={0}
        onSwitch={() => {}}
        onOpenKey={() => {}}
        onDragStart={() => {}}
        onDragEnd={() => {}}
        onDrop={() => {}}
      />
    ),
  ],
  [
    "quick panel quotas",
    () => {
      quotaSummary.set({ providers: [quotaProvider("claude", { plan: hostile.name, provider: hostile.name })], scanStatus: "ready" });
      return <QuotaSummary isForeground={false} />;
    },
  ],
  [
    "toast after ending a process",
    async () => {
      fake.resetBridge({ terminate_process: () => null });
      endState.set({ dialog: group() });
      render(<EndProcessDialog />);
      await act(async () => void screen.getByRole("button", { name: "FECHAR APLICATIVO" }).click());
      return <Toast />;
    },
  ],
  [
    "installed programs",
    async () => {
      fake.resetBridge({
        list_installed_apps: () => ({ apps: [installedApp()], totalCount: 1, partialReason: null, scannedRoots: 1, collectedAtUnixMs: 1 }),
      });
      return <UninstallHub />;
    },
  ],
];

/** Whether a text still holds a character that a browser would obey or hide. */
const obeys = (text: string | null | undefined) => shown(text) !== (text ?? "");

/** Every text of the page a user meets: drawn, tooltipped, announced, offered in a list. */
function everyShownText(scope: HTMLElement): string[] {
  const texts = [scope.textContent ?? ""];
  for (const element of scope.querySelectorAll("[title], [aria-label], [placeholder]")) {
    for (const attribute of ["title", "aria-label", "placeholder"]) texts.push(element.getAttribute(attribute) ?? "");
  }
  for (const option of scope.querySelectorAll("option")) texts.push(option.textContent ?? "");
  return texts;
}

describe.each(HOSTILE_NAMES)("every list that draws machine text, with %s", (_, name) => {
  beforeEach(() => {
    resetPageStores();
    fake.resetBridge();
    hostile.name = name;
    hostile.path = `C:\\Users\\ana\\Downloads\\${name}`;
  });

  it.each(LISTS)("%s: draws the name whole and isolated, its hidden characters shown, never obeyed", async (_, build) => {
    const { container } = render(await build());
    await act(async () => {
      for (let i = 0; i < 6; i++) await Promise.resolve();
    });
    const scope = container.ownerDocument.body;
    expect(everyShownText(scope).filter(obeys)).toEqual([]);
    const drawn = [...scope.querySelectorAll(".machine-text")].map((element) => element.textContent);
    // A plan is drawn in capitals; a toast draws its sentence around the name.
    const whole = [shown(hostile.name), shown(hostile.path)].map((text) => text.toLocaleUpperCase("pt-BR"));
    expect(drawn.some((text) => whole.some((name) => (text ?? "").toLocaleUpperCase("pt-BR").includes(name)))).toBe(true);
  });
});

describe("the treemap's labels", () => {
  it("draws a hostile name on the canvas with its control shown", async () => {
    Object.assign(hostile, { name: HOSTILE, path: PATH });
    // jsdom has no canvas: a context that records what is written stands in for one.
    const written: string[] = [];
    const context = {
      setTransform: () => {},
      clearRect: () => {},
      fillRect: () => {},
      measureText: (text: string) => ({ width: text.length * 6 }),
      fillText: (text: string) => void written.push(text),
    };
    const getContext = vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(context as never);
    const root = diskTree();
    render(
      <TreemapPanel
        root={root}
        restoring={false}
        chain={[root]}
        focus={root}
        selectedId={null}
        size={{ width: 600, height: 400 }}
        onSize={() => {}}
        onFocusBoth={() => {}}
        onReset={() => {}}
        onPress={() => {}}
        onSelect={() => {}}
        onOpen={() => {}}
      />,
    );
    await act(async () => {
      await new Promise((done) => requestAnimationFrame(() => done(null)));
    });
    getContext.mockRestore();
    expect(written).toContain(SHOWN);
    expect(written.some(hasHiddenCharacters)).toBe(false);
  });
});

describe("names that look alike", () => {
  // "Google Chrome" written with an invisible character between its letters.
  const invisibles = [0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0x00ad, 0x034f, 0x180e, 0xfe0f, 0xe0041, 0x202e, 0x2066];
  const spoofs = invisibles.map((code): [string, string] => {
    const mark = String.fromCodePoint(code);
    return [`U+${code.toString(16).toUpperCase()}`, `G${mark}oo${mark}gle Chr${mark}ome`];
  });

  it.each(spoofs)("%s: is drawn with a mark where it hides, so it never looks like the plain name", (_, name) => {
    expect(shown(name)).not.toBe("Google Chrome");
    expect(shown(name)).toMatch(/^G⟦[^⟧]+⟧oo⟦[^⟧]+⟧gle Chr⟦[^⟧]+⟧ome$/u);
  });

  const filters: [string, (name: string) => boolean][] = [
    ["installed programs", (name) => visiblePrograms([{ ...installedApp(), displayName: name }], "chrome").length === 1],
    ["services", (name) => visibleServices([{ ...service(), displayName: name }], { search: "chrome", state: "all", origin: "all" }).length === 1],
    ["start-up items", (name) => filterStartupItems([startupItem(name, { command: hostile.path })], "chrome").length === 1],
    ["analyzer tree", (name) => visibleRows(treeNamed(name), new Set(["C:\\"]), "all", "chrome").length === 2],
    ["largest files", (name) => largestFiles(treeNamed(name), "chrome").length === 1],
    [
      "recent files",
      (name) => shownRecentFiles([{ path: `C:\\${name}.exe`, name: `${name}.exe`, category: "installer", sizeBytes: 1, modifiedAtUnixMs: 1 }], "chrome", "", "recent").length === 1,
    ],
    [
      "audit trail",
      (name) =>
        visibleEntries(
          [{ sequence: 1, timestampUnixMs: 1, operation: "x", category: "x", source: "x", durationMs: 1, outcome: "ok", severity: "info", message: name }],
          { search: "chrome", outcome: "all", category: "all" },
        ).length === 1,
    ],
  ];
  const cases = filters.flatMap(([place, finds]) => spoofs.map(([mark, name]): [string, string, string, (name: string) => boolean] => [place, mark, name, finds]));

  it.each(cases)("%s: typing chrome finds the name written with %s", (_, __, name, finds) => {
    expect(finds(name)).toBe(true);
    // And typing the invisible character itself changes nothing of what is found.
    expect(finds("Google Chrome")).toBe(true);
  });
});

describe("a name cut in its middle", () => {
  it.each([
    ["fatura.pdf" + " ".repeat(40) + ".exe", "   .exe"],
    ["relatório consolidado do trimestre.pdf", "tre.pdf"],
    ["arquivo sem extensão", "tensão"],
    [".bashrc", "bashrc"],
    ["pacote.tar.gz", "tar.gz"],
    ["nome.extensaomuitolonga", "olonga"],
    ["fotos de férias 👩‍💻.jpeg", "s 👩‍💻.jpeg"],
    ["Ame\u0301lia\u0301.txt", "lia\u0301.txt"],
    ["ab.c", "ab.c"],
    ["報告書_最終版.pdf", "最終版.pdf"],
  ])("%j keeps %j whole", (name, kept) => {
    expect(name.slice(middleCutAt(name))).toBe(kept);
  });

  it("draws the whole name as its tooltip and its text, in two parts", () => {
    const name = "fatura.pdf" + " ".repeat(40) + ".exe";
    render(<MachineText text={name} cut="middle" />);
    const drawn = document.querySelector(".machine-text--cut")!;
    expect(drawn).toHaveAttribute("title", name);
    expect(drawn.textContent).toBe(name);
    expect(drawn.querySelector(".machine-text__tail")).toHaveTextContent(/\.exe$/);
  });
});

describe("emoji keep their joiners and selectors", () => {
  it.each([
    ["👩‍💻", "👩‍💻"],
    ["❤️", "❤️"],
    ["1️⃣", "1️⃣"],
    ["🏴󠁧󠁢󠁳󠁣󠁴󠁿", "🏴󠁧󠁢󠁳󠁣󠁴󠁿"],
    ["a\u200db", "a⟦ZWJ⟧b"],
    ["x\ufe0f", "x⟦U+FE0F⟧"],
    ["👩\u200d", "👩⟦ZWJ⟧"],
    ["\u{e0041}", "⟦U+E0041⟧"],
  ])("%j is shown as %j", (text, drawn) => {
    expect(shown(text)).toBe(drawn);
  });
});
