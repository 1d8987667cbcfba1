import { act, render, screen, within } from "@testing-library/react";
import { vi } from "vitest";
import { PROVIDERS_STORAGE_KEY, USAGE_UPDATED_EVENT } from "../shared/quotas/quotas";
import * as fake from "../test/fakeBridge";
import { provider, quotaWindow, report, unavailable } from "../test/quotaFixtures";
import { QuotaBalance, QuotaRefreshMark, QuotaSummary } from "./QuotaSummary";
import { quotaSummary, SUMMARY_PAUSE_MS } from "./quotaSummary";

vi.mock("../bridge", () => import("../test/fakeBridge"));

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const AVAILABLE = report([
  provider("antigravity", {
    plan: "pro",
    windows: [
      quotaWindow({ id: "session", windowMinutes: 300, remainingPercent: 90 }),
      quotaWindow({ id: "pro-week", label: "Pro semanal", windowMinutes: 10080, remainingPercent: 60 }),
      quotaWindow({ id: "flash-week", label: "Flash semanal", windowMinutes: 10080, remainingPercent: 15 }),
    ],
  }),
  provider("openrouter", { windows: [], creditsRemaining: 7.25 }),
  unavailable("claude"),
]);

function Panel({ isForeground }: { isForeground: boolean | null }) {
  return (
    <>
      <QuotaBalance />
      <QuotaSummary isForeground={isForeground} />
    </>
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  quotaSummary.reset();
  fake.resetBridge({ get_subscription_usage: () => AVAILABLE });
});

afterEach(() => {
  vi.useRealTimers();
});

test("shows the available providers with their two tightest bars and the balance, and keeps the list", async () => {
  render(<Panel isForeground={true} />);
  await advance();
  expect(screen.getByText("2 DISPONÍVEIS")).toBeInTheDocument();
  const antigravity = screen.getByText("Antigravity").closest("li")!;
  expect(within(antigravity).getByText("PRO")).toBeInTheDocument();
  expect(within(antigravity).getAllByRole("meter").map((bar) => bar.getAttribute("aria-label"))).toEqual(["5h restante", "7d restante"]);
  expect(within(antigravity).getByText("15%")).toBeInTheDocument();
  const openrouter = screen.getByText("OpenRouter").closest("li")!;
  expect(within(openrouter).getByText("SALDO")).toBeInTheDocument();
  expect(screen.getByTitle("Saldo OpenRouter disponível em dólares (USD)")).toHaveTextContent("$ 7,25");
  expect(JSON.parse(window.localStorage.getItem(PROVIDERS_STORAGE_KEY)!)).toHaveLength(3);

  // A report with nothing available does not hide the confirmed list.
  await act(async () => fake.emit(USAGE_UPDATED_EVENT, report([unavailable("claude"), unavailable("codex")])));
  expect(screen.getByText("Antigravity")).toBeInTheDocument();
});

test("starts from the stored list, polls while running only in the foreground, and stays quiet on failures", async () => {
  window.localStorage.setItem(PROVIDERS_STORAGE_KEY, JSON.stringify(AVAILABLE.providers));
  fake.handlers.set("get_subscription_usage", () => ({ ...AVAILABLE, scanStatus: "running" }));
  const { rerender } = render(<Panel isForeground={false} />);
  expect(screen.getByText("Antigravity")).toBeInTheDocument();
  await advance(SUMMARY_PAUSE_MS * 20);
  expect(fake.namesCalled()).toEqual(["get_subscription_usage"]);
  expect(screen.getByText("ATUALIZANDO…", { exact: false })).toBeInTheDocument();

  rerender(<Panel isForeground={true} />);
  await advance(SUMMARY_PAUSE_MS * 20);
  expect(fake.namesCalled()).toHaveLength(1 + 12);

  fake.handlers.set("get_subscription_usage", () => {
    throw "falhou";
  });
  rerender(<Panel isForeground={false} />);
  rerender(<Panel isForeground={true} />);
  await advance();
  expect(screen.queryByText("ATUALIZANDO…", { exact: false })).toBeNull();
  expect(screen.getByText("Antigravity")).toBeInTheDocument();
});

test("nothing confirmed: the empty text, or the reading text while a refresh runs", async () => {
  fake.handlers.set("get_subscription_usage", () => report([unavailable("claude")], { scanStatus: "running" }));
  render(<Panel isForeground={true} />);
  await advance();
  expect(screen.getByText("Consultando fontes locais…")).toBeInTheDocument();
  await act(async () => fake.emit(USAGE_UPDATED_EVENT, report([unavailable("claude")])));
  expect(screen.getByText("Nenhuma cota confirmada nesta consulta.")).toBeInTheDocument();
  expect(screen.getByText("— DISPONÍVEIS")).toBeInTheDocument();
});

test("while refreshing: the traced mark and the marker are announced; a report without providers still ends it", async () => {
  fake.handlers.set("get_subscription_usage", () => ({ ...AVAILABLE, scanStatus: "running" }));
  render(
    <>
      <QuotaRefreshMark size={30} />
      <Panel isForeground={true} />
    </>,
  );
  await advance();
  const mark = screen.getByRole("img", { name: "Atualizando cotas de IA" });
  expect(mark).toHaveAttribute("title", "Atualizando cotas de IA…");
  expect(mark.querySelector(".product-mark--animated")).not.toBeNull();
  expect(screen.getByRole("status", { name: "Atualizando cotas de IA" })).toHaveTextContent("ATUALIZANDO…");
  expect(screen.getByText("2 DISPONÍVEIS")).toBeInTheDocument();

  await act(async () => fake.emit(USAGE_UPDATED_EVENT, report([], { scanStatus: "ready" })));
  expect(screen.queryByRole("status", { name: "Atualizando cotas de IA" })).toBeNull();
  expect(screen.queryByRole("img", { name: "Atualizando cotas de IA" })).toBeNull();
  expect(document.querySelector(".product-mark--animated")).toBeNull();
  expect(screen.getByText("Antigravity")).toBeInTheDocument();
});

test("the plan as given in capitals, and the balance badge named", async () => {
  fake.handlers.set("get_subscription_usage", () =>
    report([provider("claude", { plan: "max_20x" }), provider("codex", { plan: "  " }), provider("openrouter", { windows: [], creditsRemaining: 12.5 })]),
  );
  render(<Panel isForeground={true} />);
  await advance();
  expect(within(screen.getByText("Claude Code").closest("li")!).getByText("MAX_20X")).toBeInTheDocument();
  expect(within(screen.getByText("Codex").closest("li")!).getByText("ATUAL")).toBeInTheDocument();
  expect(screen.getByRole("group", { name: "Saldo OpenRouter disponível em dólares (USD)" })).toHaveTextContent("$ 12,50");
});
