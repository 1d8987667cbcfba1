import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import { frame, type SystemOverview } from "../../frame/state";
import * as fake from "../../test/fakeBridge";
import { resetPageStores } from "../../test/pageStores";
import { startupItem as item } from "../../test/startupFixtures";
import { loadStartupItems } from "./startupLoader";
import {
  applySwitch,
  formatStartupTime,
  impactTone,
  slowWarning,
  sortStartupItems,
  type StartupItem,
  type StartupSort,
} from "./startupModel";
import { StartupItemsView } from "./StartupItemsView";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));


const slow = (name: string, ms: number, overrides: Partial<StartupItem> = {}) =>
  item(name, {
    impact: ms >= 1000 ? "Alto impacto" : ms >= 300 ? "Médio impacto" : "Baixo impacto",
    startupTimeMs: ms,
    ...overrides,
  });

beforeEach(() => {
  resetPageStores();
  fake.resetBridge();
});

describe("start-up rules", () => {
  const entries = [
    item("Zeta"),
    slow("Beta", 200),
    item("Alfa"),
    slow("Gama", 2300, { enabled: false }),
    slow("Delta", 999),
    slow("Épsilon", 1500),
  ];
  it.each<[StartupSort, string[]]>([
    ["slowest", ["Gama", "Épsilon", "Delta", "Beta", "Alfa", "Zeta"]],
    ["recommended", ["Épsilon", "Delta", "Beta", "Alfa", "Zeta", "Gama"]],
    ["name", ["Alfa", "Beta", "Delta", "Épsilon", "Gama", "Zeta"]],
    ["status", ["Alfa", "Beta", "Delta", "Épsilon", "Zeta", "Gama"]],
  ])("sorts in %s order", (sort, names) => {
    expect(sortStartupItems(entries, sort).map((entry) => entry.name)).toEqual(names);
  });

  it.each([
    [2300, "2,3 s"],
    [1000, "1 s"],
    [999, "999 ms"],
    [0, ""],
    [-5, ""],
    [null, ""],
  ])("writes %s ms as %j", (ms, text) => {
    expect(formatStartupTime(ms)).toBe(text);
  });

  it("colours by rank and by time", () => {
    expect(impactTone(slow("A", 999))).toBe("medium");
    expect(impactTone(item("B", { impact: "", startupTimeMs: 450 }))).toBe("medium");
    expect(impactTone(item("C", { impact: "", startupTimeMs: 1200 }))).toBe("high");
    expect(impactTone(slow("D", 120))).toBe("low");
  });

  it("says how many slow applications it found", () => {
    expect(slowWarning(1)).toMatch(/^1 aplicativo de alto impacto detectado\. Eles demandam/);
    expect(slowWarning(2)).toMatch(/^2 aplicativos de alto impacto detectados\. /);
  });

  it("switches only the entry of the same origin and name", () => {
    const both = [item("Spotify"), item("Spotify", { origin: "HKLM\\Run" }), item("Other")];
    const after = applySwitch(both, { name: "spotify", origin: "HKCU\\Run" }, false);
    expect(after.map((entry) => entry.enabled)).toEqual([false, true, true]);
  });
});

describe("start-up page", () => {
  function showing(items: StartupItem[]) {
    frame.set({ startupItems: items, startupItemsLoaded: true });
    return render(<StartupItemsView />);
  }

  it("shows the figures, the warning and each entry's impact and state", () => {
    showing([
      slow("OneDrive", 2300),
      slow("Spotify", 999, { enabled: false }),
      item("Ondra", { canChange: false, unavailableReason: "O autostart do Ondra é gerenciado pela Visão geral" }),
    ]);
    const figure = (label: string) => screen.getByText(label).parentElement!;
    expect(within(figure("Total de Itens")).getByText("3")).toBeInTheDocument();
    expect(within(figure("Ativados")).getByText("2")).toBeInTheDocument();
    expect(within(figure("Desativados")).getByText("1")).toBeInTheDocument();
    expect(figure("Mais Lentos")).toHaveClass("su-figure--warning");
    expect(screen.getByText(/^1 aplicativo de alto impacto detectado\./)).toBeInTheDocument();
    expect(screen.getByText("Alto impacto · 2,3 s")).toHaveClass("su-badge--high");
    expect(screen.getByText("Médio impacto · 999 ms")).toHaveClass("su-badge--medium");
    expect(screen.getByText("Desativado")).toBeInTheDocument();
    expect(screen.getByText("O autostart do Ondra é gerenciado pela Visão geral")).toBeInTheDocument();
    expect(screen.queryByRole("checkbox", { name: /Ondra$/ })).toBeNull();
    expect(screen.getByRole("checkbox", { name: "Ativar Spotify" })).not.toBeChecked();
    expect(screen.getByRole("checkbox", { name: "Desativar OneDrive" })).toBeChecked();
  });

  it("filters by name, command or origin", () => {
    showing([item("OneDrive"), item("Health", { origin: "HKLM\\Run", command: "%windir%\\health.exe" })]);
    const search = screen.getByRole("searchbox", { name: "Buscar itens de inicialização" });
    fireEvent.change(search, { target: { value: "  hklm " } });
    expect(screen.queryByText("OneDrive")).toBeNull();
    expect(screen.getByText("Health")).toBeInTheDocument();
    fireEvent.change(search, { target: { value: "nada disso" } });
    expect(screen.getByText("Nenhum item de inicialização encontrado.")).toBeInTheDocument();
  });

  it("changes a box only once the back end answers, and says so when it refuses", async () => {
    let answer!: fake.FakeResolve<"set_startup_item_enabled">;
    fake.handlers.set("set_startup_item_enabled", () => new Promise((resolve) => (answer = resolve)));
    showing([item("Spotify"), item("Spotify", { origin: "HKLM\\Run" })]);
    const [user, machine] = screen.getAllByRole("checkbox", { name: "Desativar Spotify" });
    fireEvent.click(user);
    expect(fake.calls.at(-1)).toEqual({
      name: "set_startup_item_enabled",
      args: { name: "Spotify", origin: "HKCU\\Run", enabled: false },
    });
    expect(user).toBeChecked();
    await act(async () => answer({ ...item("Spotify"), enabled: false }));
    expect(screen.getByRole("checkbox", { name: "Ativar Spotify" })).not.toBeChecked();
    expect(machine).toBeChecked();

    fake.handlers.set("set_startup_item_enabled", () => {
      throw "Acesso negado.";
    });
    await act(async () => fireEvent.click(machine));
    expect(machine).toBeChecked();
    expect(frame.get().statusLine).toBe("Não foi possível alterar este item de inicialização.");
    // The reason is beside the switch that was turned too, not only at the end of the workspace.
    expect(machine.closest("li")).toHaveTextContent("Não foi possível alterar este item de inicialização.");
    expect(user.closest("li")).not.toHaveTextContent("Não foi possível");
  });

  it("keeps the focus on a switch turned from the keyboard, even when its row moves", async () => {
    let answer!: fake.FakeResolve<"set_startup_item_enabled">;
    fake.handlers.set("set_startup_item_enabled", () => new Promise((resolve) => (answer = resolve)));
    showing([slow("Alfa", 2000), slow("Beta", 100)]);
    const alfa = screen.getByRole("checkbox", { name: "Desativar Alfa" });
    alfa.focus();
    fireEvent.click(alfa);
    // Waiting for its answer it stays focused and refuses a second turn.
    expect(document.activeElement).toBe(alfa);
    expect(alfa).toHaveAttribute("aria-disabled", "true");
    fireEvent.click(alfa);
    expect(fake.namesCalled().filter((name) => name === "set_startup_item_enabled")).toHaveLength(1);
    await act(async () => answer({ ...slow("Alfa", 2000), enabled: false }));
    const rows = within(screen.getByRole("list", { name: "Itens de inicialização" })).getAllByRole("checkbox");
    expect(rows.map((row) => row.getAttribute("aria-label"))).toEqual(["Desativar Beta", "Ativar Alfa"]);
    expect(document.activeElement).toBe(screen.getByRole("checkbox", { name: "Ativar Alfa" }));
  });

  it("loads the list for the overview's count, and empties it on failure", async () => {
    frame.set({ overview: { startupItemCount: 0, topProcesses: [] } as Partial<SystemOverview> as SystemOverview });
    fake.handlers.set("list_startup_items", () => [item("A"), item("B")]);
    await loadStartupItems();
    expect(frame.get().overview?.startupItemCount).toBe(2);
    expect(frame.get().startupItemsLoaded).toBe(true);
    fake.handlers.delete("list_startup_items");
    await loadStartupItems();
    expect(frame.get().startupItems).toEqual([]);
    expect(frame.get().startupItemsLoaded).toBe(false);
  });

  it("says it is reading until the answer, then the list, the reason of a failure, or a real empty list", async () => {
    const reason = "O reg.exe não exportou HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run a tempo";
    const answers: { resolve: (items: StartupItem[]) => void; reject: (text: string) => void }[] = [];
    fake.handlers.set(
      "list_startup_items",
      () => new Promise<StartupItem[]>((resolve, reject) => answers.push({ resolve, reject })),
    );
    render(<StartupItemsView />);
    // Before the first answer, and while it is out: reading, no count and no "no entries".
    expect(screen.getByText("LENDO ITENS DE INICIALIZAÇÃO…")).toBeInTheDocument();
    let load: Promise<void> = Promise.resolve();
    await act(async () => {
      load = loadStartupItems();
    });
    expect(screen.getByText("LENDO ITENS DE INICIALIZAÇÃO…")).toBeInTheDocument();
    expect(screen.queryByText("Nenhum item de inicialização encontrado.")).toBeNull();
    expect(within(screen.getByText("Total de Itens").parentElement!).getByText("—")).toBeInTheDocument();
    await act(async () => {
      answers[0].reject(reason);
      await load;
    });
    expect(screen.getByRole("alert")).toHaveTextContent(reason);
    expect(screen.queryByText("Nenhum item de inicialização encontrado.")).toBeNull();
    expect(screen.queryByText("LENDO ITENS DE INICIALIZAÇÃO…")).toBeNull();
    // Read again: reading while it is out, then the real empty list.
    await act(async () => {
      load = loadStartupItems();
    });
    expect(screen.getByText("LENDO ITENS DE INICIALIZAÇÃO…")).toBeInTheDocument();
    await act(async () => {
      answers[1].resolve([]);
      await load;
    });
    expect(screen.getByText("Nenhum item de inicialização encontrado.")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(within(screen.getByText("Total de Itens").parentElement!).getByText("0")).toBeInTheDocument();
    // A refresh keeps the list it has on the screen while it reads.
    fake.handlers.set("list_startup_items", () => [item("A")]);
    await act(async () => loadStartupItems());
    await act(async () => {
      load = loadStartupItems();
    });
    expect(screen.getByText("A")).toBeInTheDocument();
    await act(async () => load);
  });
});
