import { act, render, screen } from "@testing-library/react";
import type { ReactElement } from "react";
import { vi } from "vitest";
import { frame } from "../frame/state";
import { hasHiddenCharacters, machineTextParts, shown } from "../lib/machineText";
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

vi.mock("../bridge", () => import("./fakeBridge"));

// A file that would read "faturaexe.pdf" if its right-to-left override were obeyed.
const HOSTILE = "fatura\u202efdp.exe";
const SHOWN = "fatura⟦RLO⟧fdp.exe";
const PATH = `C:\\Users\\ana\\Downloads\\${HOSTILE}`;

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
  return node("C:", { id: "C:\\", name: "", path: "C:\\", isDir: true, sizeBytes: 2000, children: [node(HOSTILE)] });
}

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
  name: HOSTILE,
  id: 42,
  memoryMb: 100,
  processIds: [42],
  processCount: 1,
  displayName: HOSTILE,
  publisher: HOSTILE,
  cpuPercent: null,
  gpuPercent: null,
});

const service = (): ServiceInfo => ({
  name: HOSTILE,
  displayName: HOSTILE,
  state: "Em execução",
  stateCode: 4,
  startType: "Automático",
  startTypeCode: 2,
  processId: 100,
  executablePath: PATH,
  icon: null,
  startName: "LocalSystem",
  isUserService: false,
  category: "system",
  publisher: null,
  suspicionReasons: [],
});

function hubWith(): ReturnType<typeof servicesHub.get> {
  const hub = servicesHub.get();
  const update = { id: HOSTILE, name: HOSTILE, currentVersion: HOSTILE, availableVersion: "2", source: HOSTILE };
  return {
    ...hub,
    services: { ...hub.services, state: "ready", report: { services: [service()], runningCount: 1, stoppedCount: 0, pausedCount: 0, totalCount: 1, unavailableReason: null, collectedAtUnixMs: 1 } },
    updates: { ...hub.updates, state: "ready", report: { updates: [update], totalCount: 1, unavailableReason: null, collectedAtUnixMs: 1 } },
  } as ReturnType<typeof servicesHub.get>;
}

const installedApp = {
  id: "HKLM|x|64",
  hive: "HKLM",
  view: "64",
  registryPath: "x",
  displayName: HOSTILE,
  publisher: HOSTILE,
  version: null,
  installDate: null,
  installLocation: null,
  estimatedSizeKb: null,
  uninstallString: "x.exe",
  isMsi: false,
};

/** Each list that draws machine text, given the hostile name where it draws one. */
const LISTS: [string, () => ReactElement | Promise<ReactElement>][] = [
  [
    "recent files",
    () => {
      recentFileList.set({ loading: false, files: [{ path: PATH, name: HOSTILE, category: "installer", sizeBytes: 10, modifiedAtUnixMs: 1 }] });
      return <RecentFilesPanel />;
    },
  ],
  [
    "scan folders",
    () => {
      recentFileList.set({ scanFolders: [PATH] });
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
          { name: HOSTILE, command: PATH, origin: "HKCU\\Run", enabled: true, canChange: true, unavailableReason: null, impact: "Não medido", startupTimeMs: null, icon: null },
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
        nodes={[{ id: PATH, name: HOSTILE, kind: "folder", path: PATH, sizeBytes: 1, childCount: 0, children: [] }]}
        expanded={new Set()}
        checked={new Set()}
        onToggleExpanded={() => {}}
        onToggleChecked={() => {}}
      />
    ),
  ],
  [
    "installed programs",
    async () => {
      fake.resetBridge({
        list_installed_apps: () => ({ apps: [installedApp], totalCount: 1, partialReason: null, scannedRoots: 1, collectedAtUnixMs: 1 }),
      });
      return <UninstallHub />;
    },
  ],
];

describe("every list that draws machine text", () => {
  beforeEach(() => {
    resetPageStores();
    fake.resetBridge();
  });

  it.each(LISTS)("%s: shows the controls of a hostile name and draws it isolated", async (_, build) => {
    const { container } = render(await build());
    await act(async () => {
      for (let i = 0; i < 6; i++) await Promise.resolve();
    });
    const scope = container.ownerDocument.body;
    expect(hasHiddenCharacters(scope.textContent ?? "")).toBe(false);
    const marked = [...scope.querySelectorAll(".machine-text")].filter((element) => element.textContent?.includes("⟦RLO⟧"));
    expect(marked.length).toBeGreaterThan(0);
    for (const element of scope.querySelectorAll("[title], [aria-label]")) {
      expect(hasHiddenCharacters(element.getAttribute("title") ?? "")).toBe(false);
      expect(hasHiddenCharacters(element.getAttribute("aria-label") ?? "")).toBe(false);
    }
    for (const option of scope.querySelectorAll("option")) expect(hasHiddenCharacters(option.textContent ?? "")).toBe(false);
  });
});

describe("the treemap's labels", () => {
  it("draws a hostile name on the canvas with its control shown", async () => {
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
