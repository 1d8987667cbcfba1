import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import { REPORT_STORAGE_KEY, USAGE_UPDATED_EVENT } from "../../shared/quotas/quotas";
import * as fake from "../../test/fakeBridge";
import { provider, quotaWindow, report, settings, unavailable } from "../../test/quotaFixtures";
import { clearHistoryCache } from "./history";
import SubscriptionUsage from "./SubscriptionUsage";
import { REFRESH_PAUSE_MS } from "./usagePage";

vi.mock("../../bridge", () => import("../../test/fakeBridge"));

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const card = (name: string) => screen.getByRole("article", { name });
const cardNames = () => screen.queryAllByRole("article").map((element) => element.getAttribute("aria-label"));

const READY = report([
  provider("claude", { plan: "max_20x" }),
  provider("codex"),
  unavailable("antigravity"),
  unavailable("openrouter", "Chave não configurada."),
  unavailable("opencode-go"),
]);

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  clearHistoryCache();
  fake.resetBridge({
    get_subscription_usage: () => READY,
    get_subscription_settings: () => settings(),
  });
});

afterEach(() => {
  vi.useRealTimers();
});

test("a stored report draws at once, and the unforced refresh replaces it without the loading block", async () => {
  window.localStorage.setItem(REPORT_STORAGE_KEY, JSON.stringify(report([provider("codex")])));
  render(<SubscriptionUsage />);
  expect(cardNames()).toEqual(["Codex"]);
  expect(screen.queryByText("CARREGANDO COTAS LOCAIS")).toBeNull();
  await advance();
  // The enabled Antigravity entry without a reading is left out; the key providers stay.
  expect(cardNames()).toEqual(["Claude Code", "Codex", "OpenRouter", "OpenCode Go"]);
  expect(fake.calls.find((call) => call.name === "get_subscription_usage")?.args).toEqual({ forceRefresh: false });
  expect(screen.getByText("2 de 5 disponíveis", { exact: false })).toBeInTheDocument();
  expect(screen.getByText(/Consulta concluída em 1,2s\./)).toBeInTheDocument();
  expect(within(card("Claude Code")).getByText("Max 20x", { selector: ".su-card__plan .machine-text" }).parentElement).toHaveTextContent("· Max 20x");
  expect(within(card("OpenRouter")).getByRole("button", { name: "CONFIGURAR CHAVE OPENROUTER" })).toBeInTheDocument();
  expect(JSON.parse(window.localStorage.getItem(REPORT_STORAGE_KEY)!).providers).toHaveLength(5);
});

test("a refresh that stays running stops after 18 answers and later events still update the page", async () => {
  fake.handlers.set("get_subscription_usage", () => ({ ...READY, scanStatus: "running" }));
  render(<SubscriptionUsage />);
  await advance(REFRESH_PAUSE_MS * 3);
  expect(screen.getByText("Atualizando fontes oficiais em segundo plano…")).toBeInTheDocument();
  expect(screen.getByRole("button", { name: "CONSULTANDO…" })).toBeDisabled();
  expect(screen.getByText(/Leitura em andamento…/)).toBeInTheDocument();
  await advance(REFRESH_PAUSE_MS * 30);
  expect(fake.namesCalled().filter((name) => name === "get_subscription_usage")).toHaveLength(18);
  expect(screen.queryByText("Atualizando fontes oficiais em segundo plano…")).toBeNull();
  expect(cardNames()).toHaveLength(4);
  await act(async () => fake.emit(USAGE_UPDATED_EVENT, report([provider("codex")])));
  expect(cardNames()).toEqual(["Codex"]);
});

test("without any report a failed refresh offers to try again, forced", async () => {
  fake.handlers.set("get_subscription_usage", () => {
    throw "falhou";
  });
  render(<SubscriptionUsage />);
  await advance();
  const block = screen.getByRole("alert");
  expect(within(block).getByText("CONSULTA INDISPONÍVEL")).toBeInTheDocument();
  expect(within(block).getByText("O backend local não conseguiu consultar as assinaturas.")).toBeInTheDocument();
  fake.handlers.set("get_subscription_usage", () => READY);
  fireEvent.click(within(block).getByRole("button", { name: "TENTAR NOVAMENTE" }));
  await advance();
  expect(fake.calls.filter((call) => call.name === "get_subscription_usage").at(-1)?.args).toEqual({ forceRefresh: true });
  expect(cardNames()).toHaveLength(4);
});

test("a window whose reset has passed shows as renewed, whatever the report says", async () => {
  const past = Math.floor(Date.now() / 1000) - 60;
  fake.handlers.set("get_subscription_usage", () =>
    report([provider("codex", { windows: [quotaWindow({ usedPercent: 90, remainingPercent: 10, resetsAtUnixSeconds: past })] })]),
  );
  render(<SubscriptionUsage />);
  await advance();
  const codex = card("Codex");
  expect(within(codex).getByText("100% restante")).toBeInTheDocument();
  expect(within(codex).getByText("0% usado")).toBeInTheDocument();
  expect(within(codex).getByText("Ciclo renovado")).toBeInTheDocument();
});

test.each([
  { remainingPercent: 40.5, usedPercent: 59.5, shown: ["41% restante", "59% usado"] },
  { remainingPercent: 12.4, usedPercent: 80, shown: ["12% restante", "88% usado"] },
])("the used share is what the rounded remaining leaves ($remainingPercent / $usedPercent)", async ({ shown, ...percents }) => {
  fake.handlers.set("get_subscription_usage", () => report([provider("codex", { windows: [quotaWindow(percents)] })]));
  render(<SubscriptionUsage />);
  await advance();
  for (const figure of shown) expect(within(card("Codex")).getByText(figure)).toBeInTheDocument();
});

test("switching a provider off moves it to the end, marked, and keeps the change", async () => {
  fake.handlers.set("set_provider_enabled", () => settings({ disabledProviders: ["claude"] }));
  render(<SubscriptionUsage />);
  await advance();
  fireEvent.click(within(card("Claude Code")).getByRole("switch", { name: "Desativar Claude Code (pausa as atualizações)" }));
  await advance();
  expect(fake.calls.find((call) => call.name === "set_provider_enabled")?.args).toEqual({ providerId: "claude", enabled: false });
  expect(cardNames().at(-1)).toBe("Claude Code");
  expect(within(card("Claude Code")).getByText("Provedor desativado")).toBeInTheDocument();
  expect(within(card("Claude Code")).getByText("DESATIVADO")).toBeInTheDocument();
  const stored = JSON.parse(window.localStorage.getItem(REPORT_STORAGE_KEY)!);
  expect(stored.providers.find((entry: { id: string }) => entry.id === "claude").disabled).toBe(true);
});

test("a refused switch shows the back end's text", async () => {
  fake.handlers.set("set_provider_enabled", () => {
    throw "Permissão negada";
  });
  render(<SubscriptionUsage />);
  await advance();
  fireEvent.click(within(card("Codex")).getByRole("switch"));
  await advance();
  expect(screen.getByRole("alert")).toHaveTextContent("Permissão negada");
});

test("dropping a card on another sends the new order of the enabled cards; onto itself nothing", async () => {
  fake.handlers.set("set_provider_order", (args) => settings({ providerOrder: args.order as string[] }));
  render(<SubscriptionUsage />);
  await advance();
  fireEvent.dragStart(card("Codex"), { dataTransfer: { setData() {}, effectAllowed: "" } });
  fireEvent.drop(card("Codex"));
  expect(fake.namesCalled()).not.toContain("set_provider_order");

  fireEvent.dragStart(card("OpenCode Go"), { dataTransfer: { setData() {}, effectAllowed: "" } });
  fireEvent.drop(card("Claude Code"));
  await advance();
  expect(fake.calls.find((call) => call.name === "set_provider_order")?.args).toEqual({
    order: ["opencode-go", "claude", "codex", "openrouter"],
  });
  expect(cardNames()).toEqual(["OpenCode Go", "Claude Code", "Codex", "OpenRouter"]);
});

test("a reorder while a refresh runs is kept when the running answers come in the old order", async () => {
  fake.handlers.set("get_subscription_usage", () => ({ ...READY, scanStatus: "running" }));
  fake.handlers.set("set_provider_order", (args) => settings({ providerOrder: args.order as string[] }));
  render(<SubscriptionUsage />);
  await advance();
  fireEvent.dragStart(card("Codex"), { dataTransfer: { setData() {}, effectAllowed: "" } });
  fireEvent.drop(card("Claude Code"));
  await advance(REFRESH_PAUSE_MS * 3);
  await act(async () => fake.emit(USAGE_UPDATED_EVENT, { ...READY, scanStatus: "ready" }));
  expect(cardNames()).toEqual(["Codex", "Claude Code", "OpenRouter", "OpenCode Go"]);
});

test("the key dialog sends the key as typed, closes, and refreshes forced; blanks keep it disabled", async () => {
  fake.handlers.set("set_openrouter_api_key", () => settings({ openrouterConfigured: true, openrouterMasked: "••••••••WXYZ" }));
  render(<SubscriptionUsage />);
  await advance();
  fireEvent.click(screen.getByRole("button", { name: "CONFIGURAR OPENROUTER" }));
  const dialog = screen.getByRole("dialog");
  expect(within(dialog).getByText("SALDO EM DÓLARES (USD)")).toBeInTheDocument();
  expect(within(dialog).getByLabelText("CHAVE OPENROUTER (SK-OR-…)")).toHaveAttribute("placeholder", "sk-or-…");
  const save = within(dialog).getByRole("button", { name: "SALVAR NO WINDOWS" });
  fireEvent.change(within(dialog).getByLabelText(/CHAVE OPENROUTER/), { target: { value: "   " } });
  expect(save).toBeDisabled();
  fireEvent.change(within(dialog).getByLabelText(/CHAVE OPENROUTER/), { target: { value: " sk-or-v1-abcdefghijklmnopWXYZ " } });
  fireEvent.click(save);
  await advance();
  expect(fake.calls.find((call) => call.name === "set_openrouter_api_key")?.args).toEqual({ apiKey: " sk-or-v1-abcdefghijklmnopWXYZ " });
  expect(screen.queryByRole("dialog")).toBeNull();
  expect(screen.getByRole("button", { name: "CHAVE OPENROUTER ✓" })).toBeInTheDocument();
  expect(fake.calls.filter((call) => call.name === "get_subscription_usage").at(-1)?.args).toEqual({ forceRefresh: true });
  expect(document.body.textContent).not.toContain("abcdefghijklmnop");
});

test("a refused key stays in the dialog with its text; removing a stored key clears it", async () => {
  fake.handlers.set("get_subscription_settings", () => settings({ opencodeGoConfigured: true, opencodeGoMasked: "••••••••1234" }));
  fake.handlers.set("set_opencode_go_api_key", () => {
    throw "Informe uma chave OpenCode Go válida (sk-…).";
  });
  fake.handlers.set("clear_opencode_go_api_key", () => settings());
  render(<SubscriptionUsage />);
  await advance();
  fireEvent.click(screen.getByRole("button", { name: "CHAVE OPENCODE GO ✓" }));
  const dialog = screen.getByRole("dialog");
  expect(within(dialog).getByText("Chave atual salva: ••••••••1234")).toBeInTheDocument();
  fireEvent.change(within(dialog).getByLabelText(/CHAVE OPENCODE GO/), { target: { value: "curta" } });
  fireEvent.click(within(dialog).getByRole("button", { name: "SALVAR NO WINDOWS" }));
  await advance();
  expect(within(dialog).getByRole("alert")).toHaveTextContent("Informe uma chave OpenCode Go válida (sk-…).");
  fireEvent.click(within(dialog).getByRole("button", { name: "REMOVER CHAVE" }));
  await advance();
  expect(fake.namesCalled()).toContain("clear_opencode_go_api_key");
  expect(within(dialog).queryByRole("button", { name: "REMOVER CHAVE" })).toBeNull();
  expect(screen.getByRole("button", { name: "CONFIGURAR OPENCODE GO" })).toBeInTheDocument();
});

test("the history popover reads the cycle's points and shows peak, average and day", async () => {
  const now = Date.now();
  const reset = Math.floor(now / 1000) + 3600;
  fake.handlers.set("get_subscription_usage", () =>
    report([provider("codex", { windows: [quotaWindow({ resetsAtUnixSeconds: reset })] })]),
  );
  const point = (minutesAgo: number, used: number) => ({
    providerId: "codex",
    windowId: "five-hour",
    label: "Sessão (5h)",
    usedPercent: used,
    remainingPercent: 100 - used,
    creditsRemaining: null,
    sampledAtUnixMs: now - minutesAgo * 60_000,
  });
  fake.handlers.set("get_quota_history", () => ({ points: [point(200, 20), point(100, 60), point(20, 40), point(400, 99)], retainedDays: 35 }));
  render(<SubscriptionUsage />);
  await advance();
  const button = within(card("Codex")).getByRole("button", { name: /HISTÓRICO/ });
  expect(button).toHaveAttribute("title", "Ver histórico de uso de Sessão (5h) — janela atual (5h)");
  fireEvent.click(button);
  await advance();
  expect(fake.calls.find((call) => call.name === "get_quota_history")?.args).toEqual({
    providerId: "codex",
    windowId: "five-hour",
    days: 30,
    sinceUnixMs: (reset - 300 * 60) * 1000,
  });
  const popover = screen.getByRole("dialog", { name: /Histórico de Sessão/ });
  // The point from before the window's start is left out.
  expect(within(popover).getByText(/^Pico: 60% em/)).toBeInTheDocument();
  expect(within(popover).getByText("MÉDIA").nextSibling).toHaveTextContent("40%");
  expect(within(popover).getByText("JANELA ATUAL (5H)")).toBeInTheDocument();
});
