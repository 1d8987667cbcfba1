import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import * as fake from "../../test/fakeBridge";
import ServicesHub from "./ServicesHub";
import { enterServicesHub, forgetServicesHub, leaveServicesHub } from "./servicesHubStore";
import type { PendingUpdate, PendingUpdatesReport, ServiceInfo, ServicesSummary } from "./servicesModel";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

function service(overrides: Partial<ServiceInfo>): ServiceInfo {
  return {
    name: "svc",
    displayName: "Serviço",
    state: "Em execução",
    stateCode: 4,
    startType: "Automático",
    startTypeCode: 2,
    processId: 100,
    executablePath: null,
    icon: null,
    startName: "LocalSystem",
    isUserService: false,
    category: "system",
    publisher: null,
    suspicionReasons: [],
    ...overrides,
  };
}

function summary(services: ServiceInfo[], overrides: Partial<ServicesSummary> = {}): ServicesSummary {
  return {
    services,
    runningCount: services.filter((s) => s.stateCode === 4).length,
    stoppedCount: services.filter((s) => s.stateCode === 1).length,
    pausedCount: services.filter((s) => s.stateCode === 7).length,
    totalCount: services.length,
    unavailableReason: null,
    collectedAtUnixMs: 1,
    ...overrides,
  };
}

const firefox: PendingUpdate = { id: "Mozilla.Firefox", name: "Firefox", currentVersion: "128.0", availableVersion: "129.0", source: "winget", canUpgrade: true, unavailableReason: null };
const chrome: PendingUpdate = { id: "Google.Chrome", name: "Chrome", currentVersion: "", availableVersion: "127.0", source: "", canUpgrade: true, unavailableReason: null };

function report(updates: PendingUpdate[], overrides: Partial<PendingUpdatesReport> = {}): PendingUpdatesReport {
  return { updates, totalCount: updates.length, unavailableReason: null, collectedAtUnixMs: 1, ...overrides };
}

const spooler = service({ name: "Spooler", displayName: "Spooler de Impressão", executablePath: "C:\\Windows\\System32\\spoolsv.exe" });
const evil = service({
  name: "EvilUpdater",
  displayName: "Atualizador",
  category: "review",
  executablePath: "C:\\Users\\u\\svchosts.exe",
  suspicionReasons: ["Nome do executável muito parecido com um componente do Windows (svchost.exe)"],
});
const stopped = service({ name: "Fax", displayName: "Fax", state: "Parado", stateCode: 1, processId: null });

/** A command answer that the test releases by hand. */
function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 6; i++) await Promise.resolve();
  });
}

/** Entering the section starts the view's loads, as the frame's loader does. */
async function show() {
  act(() => void enterServicesHub());
  render(<ServicesHub />);
  await settle();
}

const updateRow = (name: string) => screen.getByText(name, { selector: ".sh-update__name" }).closest("li") as HTMLElement;
const serviceRow = (name: string) => screen.getByText(name, { selector: ".sh-service__name" }).closest("li") as HTMLElement;

function callsOf(name: string) {
  return fake.calls.filter((call) => call.name === name);
}

beforeEach(() => {
  fake.resetBridge({
    list_windows_services: () => summary([spooler, evil, stopped]),
    list_pending_updates: () => report([firefox, chrome]),
  });
});

afterEach(() => forgetServicesHub());

describe("services and updates view", () => {
  it("drops what arrives after the section was left", async () => {
    const late = deferred<PendingUpdatesReport>();
    fake.handlers.set("list_pending_updates", () => late.promise);
    await show();
    act(() => leaveServicesHub());
    fake.handlers.set("list_pending_updates", () => report([chrome]));
    act(() => void enterServicesHub());
    await settle();
    await act(async () => late.resolve(report([firefox])));
    await settle();
    expect(updateRow("Chrome")).toBeInTheDocument();
    expect(screen.queryByText("Firefox", { selector: ".sh-update__name" })).not.toBeInTheDocument();
  });

  it("opens on the updates tab and loads both lists from the caches", async () => {
    await show();
    expect(callsOf("list_windows_services").map((c) => c.args)).toEqual([{ forceRefresh: false }]);
    expect(callsOf("list_pending_updates").map((c) => c.args)).toEqual([{ forceRefresh: false }]);
    const tabs = screen.getByRole("group", { name: "Serviços e atualizações" });
    expect(within(tabs).getByRole("button", { name: /^ATUALIZAÇÕES\s*2$/ })).toHaveAttribute("aria-pressed", "true");
    expect(within(tabs).getByRole("button", { name: /^SERVIÇOS\s*3$/ })).toBeInTheDocument();
    const row = updateRow("Chrome");
    expect(within(row).getByText("Origem desconhecida")).toBeInTheDocument();
    expect(within(row).getByText("Indisponível")).toBeInTheDocument();
    expect(within(updateRow("Firefox")).getByText("Origem: winget")).toBeInTheDocument();
  });

  it("disables the bulk button with nothing pending and says so", async () => {
    fake.handlers.set("list_pending_updates", () => report([]));
    await show();
    expect(screen.getByRole("button", { name: "ATUALIZAR TUDO" })).toBeDisabled();
    expect(screen.getByText("Nenhuma atualização pendente no momento.")).toBeInTheDocument();
  });

  it("shows why the list is unavailable instead of the rows", async () => {
    fake.handlers.set("list_pending_updates", () =>
      report([], { unavailableReason: "Gerenciador de Pacotes do Windows (winget) não encontrado neste sistema" }),
    );
    await show();
    expect(screen.getByRole("alert")).toHaveTextContent("Gerenciador de Pacotes do Windows (winget) não encontrado neste sistema");
    expect(screen.queryByText("Nenhuma atualização pendente no momento.")).not.toBeInTheDocument();
  });

  it("upgrades a package once however often it is pressed, with live lines and a final state", async () => {
    const answer = deferred<string>();
    fake.handlers.set("upgrade_winget_package", () => answer.promise);
    await show();
    const button = within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZAR" });
    fireEvent.click(button);
    fireEvent.click(button);
    await settle();
    expect(callsOf("upgrade_winget_package").map((c) => c.args)).toEqual([{ id: "Mozilla.Firefox" }]);
    expect(within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZANDO…" })).toBeDisabled();
    expect(screen.getByRole("progressbar", { name: "Atualização de Firefox em andamento" })).toBeInTheDocument();
    expect(screen.getByText("1 atualização em segundo plano")).toBeInTheDocument();

    act(() => fake.emit("winget-upgrade-progress", { id: "Mozilla.Firefox", phase: "log", line: "Baixando instalador" }));
    act(() => fake.emit("winget-upgrade-progress", { id: "Other.Package", phase: "log", line: "ignorado" }));
    expect(within(updateRow("Firefox")).getByText("Baixando instalador")).toBeInTheDocument();
    act(() => fake.emit("winget-upgrade-progress", { id: "Mozilla.Firefox", phase: "finished", line: "x" }));
    expect(within(updateRow("Firefox")).getByText("Concluído")).toBeInTheDocument();

    fake.handlers.set("list_pending_updates", () => report([firefox, chrome], { collectedAtUnixMs: 2 }));
    await act(async () => answer.resolve("Instalado com êxito"));
    await settle();
    expect(within(updateRow("Firefox")).getByText("ATUALIZADO")).toBeInTheDocument();
    expect(callsOf("list_pending_updates").map((c) => c.args)).toEqual([{ forceRefresh: false }, { forceRefresh: true }]);
  });

  it("reloads the list only after the last of two upgrades succeeds, and keeps a failure on its row", async () => {
    const first = deferred<string>();
    const second = deferred<string>();
    fake.handlers.set("upgrade_winget_package", (args) => (args.id === firefox.id ? first.promise : second.promise));
    await show();
    fireEvent.click(within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZAR" }));
    fireEvent.click(within(updateRow("Chrome")).getByRole("button", { name: "ATUALIZAR" }));
    await settle();
    expect(screen.getByText("2 atualizações em segundo plano")).toBeInTheDocument();
    await act(async () => first.resolve("ok"));
    await settle();
    expect(callsOf("list_pending_updates")).toHaveLength(1);
    await act(async () => second.reject("O winget falhou ao atualizar o pacote (código 1)"));
    await settle();
    expect(within(updateRow("Chrome")).getByText("O winget falhou ao atualizar o pacote (código 1)")).toBeInTheDocument();
    expect(callsOf("list_pending_updates")).toHaveLength(1);
  });

  it("drops the state of a finished package that the new list no longer has", async () => {
    const answer = deferred<string>();
    fake.handlers.set("upgrade_winget_package", () => answer.promise);
    await show();
    fireEvent.click(within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZAR" }));
    await settle();
    fake.handlers.set("list_pending_updates", () => report([chrome]));
    await act(async () => answer.resolve("ok"));
    await settle();
    fake.handlers.set("list_pending_updates", () => report([firefox, chrome]));
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    fireEvent.click(screen.getByRole("button", { name: "ATUALIZAR TUDO" }));
    await settle();
    fireEvent.click(screen.getByRole("button", { name: /ATUALIZAÇÕES/ }));
    expect(within(updateRow("Firefox")).queryByText("ATUALIZADO")).not.toBeInTheDocument();
  });

  it("shows the rows of a list read only in part under the reason", async () => {
    fake.handlers.set("list_pending_updates", () =>
      report([firefox], { unavailableReason: "A lista do winget foi lida só em parte: 1 de 3 atualizações anunciadas" }),
    );
    await show();
    expect(screen.getByRole("alert")).toHaveTextContent("A lista do winget foi lida só em parte: 1 de 3 atualizações anunciadas");
    expect(within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZAR" })).toBeEnabled();
  });

  it("shows a row that cannot be upgraded from here with its reason instead of the button", async () => {
    const reason = "O winget cortou o identificador deste pacote e ele não pôde ser lido por inteiro; atualize-o pelo próprio winget.";
    const cut: PendingUpdate = { ...chrome, id: "Google.Chrome.Canary…", canUpgrade: false, unavailableReason: reason };
    fake.handlers.set("list_pending_updates", () => report([firefox, cut]));
    await show();
    expect(within(updateRow("Chrome")).queryByRole("button", { name: "ATUALIZAR" })).not.toBeInTheDocument();
    expect(within(updateRow("Chrome")).getByText(reason)).toBeInTheDocument();
    expect(within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZAR" })).toBeEnabled();
  });

  it("keeps an upgrade that runs while the section is left, never sends it twice and takes its answer", async () => {
    const answer = deferred<string>();
    fake.handlers.set("upgrade_winget_package", () => answer.promise);
    await show();
    fireEvent.click(within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZAR" }));
    await settle();
    act(() => leaveServicesHub());
    act(() => fake.emit("winget-upgrade-progress", { id: "Mozilla.Firefox", phase: "log", line: "Baixando instalador" }));
    act(() => void enterServicesHub());
    await settle();
    const button = within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZANDO…" });
    expect(button).toBeDisabled();
    expect(within(updateRow("Firefox")).getByText("Baixando instalador")).toBeInTheDocument();
    expect(screen.getByText("1 atualização em segundo plano")).toBeInTheDocument();
    fireEvent.click(button);
    await settle();
    expect(callsOf("upgrade_winget_package")).toHaveLength(1);

    // Its answer arrives while the section is left again: the next entry shows it and asks
    // for a fresh list, since the cached one still names the package.
    act(() => leaveServicesHub());
    await act(async () => answer.resolve("Instalado com êxito"));
    await settle();
    act(() => void enterServicesHub());
    await settle();
    expect(within(updateRow("Firefox")).getByText("ATUALIZADO")).toBeInTheDocument();
    expect(within(updateRow("Firefox")).getByRole("button", { name: "ATUALIZAR" })).toBeEnabled();
    expect(callsOf("list_pending_updates").map((c) => c.args)).toEqual([
      { forceRefresh: false },
      { forceRefresh: false },
      { forceRefresh: true },
    ]);
  });

  it("keeps the bulk run across leaving and re-entering", async () => {
    const answer = deferred<string>();
    fake.handlers.set("upgrade_all_winget_packages", () => answer.promise);
    await show();
    fireEvent.click(screen.getByRole("button", { name: "ATUALIZAR TUDO" }));
    await settle();
    act(() => leaveServicesHub());
    act(() => fake.emit("winget-upgrade-progress", { id: "*", phase: "log", line: "Encontrado Firefox" }));
    act(() => void enterServicesHub());
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "ATUALIZANDO TUDO…" }));
    await settle();
    expect(callsOf("upgrade_all_winget_packages")).toHaveLength(1);
    expect(screen.getByText("Encontrado Firefox")).toBeInTheDocument();
    await act(async () => answer.resolve("ok"));
    await settle();
    expect(screen.getByRole("button", { name: "ATUALIZAR TUDO" })).toBeEnabled();
  });

  it("upgrades everything with the bulk run's live line and a notice", async () => {
    const answer = deferred<string>();
    fake.handlers.set("upgrade_all_winget_packages", () => answer.promise);
    await show();
    fireEvent.click(screen.getByRole("button", { name: "ATUALIZAR TUDO" }));
    await settle();
    expect(screen.getByRole("button", { name: "ATUALIZANDO TUDO…" })).toBeDisabled();
    expect(screen.getByText("Aguardando saída do winget…")).toBeInTheDocument();
    expect(screen.getByRole("progressbar", { name: "Atualização de todos os aplicativos em andamento" })).toBeInTheDocument();
    act(() => fake.emit("winget-upgrade-progress", { id: "*", phase: "log", line: "Encontrado Firefox" }));
    expect(screen.getByText("Encontrado Firefox")).toBeInTheDocument();
    await act(async () => answer.resolve("ok"));
    await settle();
    expect(screen.getByText("Todos os aplicativos desatualizados foram enviados para atualização.")).toBeInTheDocument();
    expect(callsOf("list_pending_updates").at(-1)?.args).toEqual({ forceRefresh: true });
    expect(screen.queryByText("ATUALIZANDO TODOS OS APLICATIVOS")).not.toBeInTheDocument();
  });

  it("lists the services with figures, chips, signs and filters", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    expect(screen.getByText("EM EXECUÇÃO").nextSibling).toHaveTextContent("2");
    expect(screen.getByText("PARADOS").nextSibling).toHaveTextContent("1");
    const chips = screen.getByRole("group", { name: "Filtrar por origem" });
    expect(within(chips).getByRole("button", { name: /^Revisão\s*1$/ })).toBeInTheDocument();
    expect(within(chips).getByRole("button", { name: /^Todos\s*3$/ })).toBeInTheDocument();
    const row = serviceRow("Atualizador");
    expect(within(row).getByRole("list", { name: "Sinais que exigem revisão" })).toHaveTextContent("svchost.exe");
    expect(within(row).getByText("Revisão")).toHaveAttribute(
      "title",
      "Revisão — conta: LocalSystem — sinais: Nome do executável muito parecido com um componente do Windows (svchost.exe)",
    );
    expect(within(serviceRow("Fax")).getByText("Executável indisponível")).toBeInTheDocument();
    expect(within(serviceRow("Fax")).getByText("Processo inativo")).toBeInTheDocument();

    fireEvent.change(screen.getByPlaceholderText("Buscar por nome ou executável"), { target: { value: "SVCHOST" } });
    expect(screen.getAllByRole("button", { name: /PARAR|INICIAR/ })).toHaveLength(1);
    fireEvent.change(screen.getByPlaceholderText("Buscar por nome ou executável"), { target: { value: "" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Filtrar por estado" }), { target: { value: "paused" } });
    expect(screen.getByText("Nenhum serviço corresponde aos filtros aplicados.")).toBeInTheDocument();
  });

  it("stops a service and shows the answered list, or the refusal", async () => {
    const answer = deferred<ServicesSummary>();
    fake.handlers.set("set_windows_service_state", () => answer.promise);
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    fireEvent.click(within(serviceRow("Spooler de Impressão")).getByRole("button", { name: "PARAR" }));
    await settle();
    expect(callsOf("set_windows_service_state").map((c) => c.args)).toEqual([{ name: "Spooler", action: "stop" }]);
    expect(within(serviceRow("Spooler de Impressão")).getByRole("button", { name: "AGUARDE…" })).toBeDisabled();
    await act(async () => answer.resolve(summary([{ ...spooler, state: "Parado", stateCode: 1, processId: null }, evil, stopped])));
    await settle();
    expect(screen.getByText("O serviço Spooler de Impressão foi parado.")).toBeInTheDocument();
    expect(within(serviceRow("Spooler de Impressão")).getByRole("button", { name: "INICIAR" })).toBeInTheDocument();

    fake.handlers.set("set_windows_service_state", () => Promise.reject("O Windows recusou a operação: Acesso negado."));
    fireEvent.click(within(serviceRow("Fax")).getByRole("button", { name: "INICIAR" }));
    await settle();
    expect(callsOf("set_windows_service_state").at(-1)?.args).toEqual({ name: "Fax", action: "start" });
    expect(screen.getByRole("alert")).toHaveTextContent("O Windows recusou a operação: Acesso negado.");
    // The row whose button was pressed says why too, wherever it is in the list.
    expect(within(serviceRow("Fax")).getByText("O Windows recusou a operação: Acesso negado.")).toBeInTheDocument();
    expect(within(serviceRow("Spooler de Impressão")).queryByText(/recusou/)).not.toBeInTheDocument();
    expect(screen.queryByText("O serviço Spooler de Impressão foi parado.")).not.toBeInTheDocument();

    fake.handlers.set("set_windows_service_state", () => answer.promise);
    fireEvent.click(within(serviceRow("Fax")).getByRole("button", { name: "INICIAR" }));
    expect(within(serviceRow("Fax")).queryByText(/recusou/)).not.toBeInTheDocument();
  });

  it("tells a stop still pending as such, never as stopped", async () => {
    fake.handlers.set("set_windows_service_state", () =>
      Promise.resolve(summary([{ ...spooler, state: "Parando", stateCode: 3 }, evil, stopped])),
    );
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    fireEvent.click(within(serviceRow("Spooler de Impressão")).getByRole("button", { name: "PARAR" }));
    await settle();
    expect(screen.getByText("O serviço Spooler de Impressão está parando.")).toBeInTheDocument();
    expect(screen.queryByText("O serviço Spooler de Impressão foi parado.")).not.toBeInTheDocument();
  });

  it("shows the services of a list read only in part under the reason", async () => {
    const reason = "A lista de serviços está incompleta: Get-CimInstance : Acesso negado.";
    fake.handlers.set("list_windows_services", () =>
      summary([service({ name: "Spooler", displayName: "Spooler de Impressão" })], { unavailableReason: reason }),
    );
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    expect(screen.getByRole("alert")).toHaveTextContent(reason);
    expect(screen.getByText("Spooler de Impressão")).toBeInTheDocument();
  });

  it("refreshes both lists by force and shows an unavailable services list as an alert", async () => {
    fake.handlers.set("list_windows_services", () =>
      summary([], { unavailableReason: "Não foi possível iniciar o PowerShell: No such file or directory" }),
    );
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    expect(screen.getByRole("alert")).toHaveTextContent("Não foi possível iniciar o PowerShell");
    expect(screen.getByText("TOTAL").nextSibling).toHaveTextContent("0");
    fireEvent.click(screen.getByRole("button", { name: "ATUALIZAR TUDO" }));
    await settle();
    expect(callsOf("list_windows_services").at(-1)?.args).toEqual({ forceRefresh: true });
    expect(callsOf("list_pending_updates").at(-1)?.args).toEqual({ forceRefresh: true });
  });
});

describe("where the keyboard lands after an action", () => {
  const focused = () => document.activeElement as HTMLElement;
  const cases: [string, () => void, () => HTMLElement][] = [
    [
      "a service stopped",
      () => fake.handlers.set("set_windows_service_state", () => summary([{ ...spooler, state: "Parado", stateCode: 1, processId: null }, evil, stopped])),
      () => within(serviceRow("Spooler de Impressão")).getByRole("button", { name: "INICIAR" }),
    ],
    [
      "a service action refused",
      () => fake.handlers.set("set_windows_service_state", () => Promise.reject("O Windows recusou a operação: Acesso negado.")),
      () => within(serviceRow("Spooler de Impressão")).getByRole("button", { name: "PARAR" }),
    ],
  ];

  it.each(cases)("%s: the row's button has the focus again", async (_, answer, expected) => {
    answer();
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    const button = within(serviceRow("Spooler de Impressão")).getByRole("button", { name: "PARAR" });
    button.focus();
    fireEvent.click(button);
    await settle();
    expect(focused()).toBe(expected());
    expect(focused()).not.toBe(document.body);
  });

  it("a refusal describes the button that has the focus", async () => {
    fake.handlers.set("set_windows_service_state", () => Promise.reject("O Windows recusou a operação: Acesso negado."));
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    const button = within(serviceRow("Fax")).getByRole("button", { name: "INICIAR" });
    button.focus();
    fireEvent.click(button);
    await settle();
    expect(focused()).toBe(button);
    expect(button).toHaveAccessibleDescription("O Windows recusou a operação: Acesso negado.");
  });

  it("a reading that runs by itself takes the focus from nowhere", async () => {
    const answer = deferred<ServicesSummary>();
    fake.handlers.set("list_windows_services", () => answer.promise);
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    (document.activeElement as HTMLElement | null)?.blur();
    await act(async () => answer.resolve(summary([spooler])));
    await settle();
    expect(focused()).toBe(document.body);
  });

  it("ATUALIZAR TUDO keeps the focus through its reading", async () => {
    await show();
    fireEvent.click(screen.getByRole("button", { name: /SERVIÇOS/ }));
    const answer = deferred<ServicesSummary>();
    fake.handlers.set("list_windows_services", () => answer.promise);
    const button = screen.getByRole("button", { name: "ATUALIZAR TUDO" });
    button.focus();
    fireEvent.click(button);
    await settle();
    await act(async () => answer.resolve(summary([spooler])));
    await settle();
    expect(focused()).toHaveTextContent("ATUALIZAR TUDO");
  });
});
