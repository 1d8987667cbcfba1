// Small usage records for the quota views' tests.
import type { ProviderUsage, QuotaWindow, SubscriptionSettings, SubscriptionUsageReport } from "../shared/quotas/quotas";

export function quotaWindow(overrides: Partial<QuotaWindow> = {}): QuotaWindow {
  return {
    id: "five-hour",
    label: "Sessão (5h)",
    usedPercent: 30,
    remainingPercent: 70,
    windowMinutes: 300,
    resetsAtUnixSeconds: null,
    resetDescription: null,
    unavailableReason: null,
    ...overrides,
  };
}

const NAMES: Record<string, [string, string]> = {
  claude: ["Claude Code", "Assinatura Anthropic"],
  codex: ["Codex", "ChatGPT"],
  antigravity: ["Antigravity", "Google AI Pro"],
  openrouter: ["OpenRouter", "Saldo em Dólares (USD)"],
  "opencode-go": ["OpenCode Go", "Assinatura de modelos Open (USD)"],
};

export function provider(id: string, overrides: Partial<ProviderUsage> = {}): ProviderUsage {
  const [name, subtitle] = NAMES[id] ?? [id, ""];
  return {
    id,
    provider: name,
    subtitle,
    plan: null,
    environment: null,
    status: "available",
    windows: [quotaWindow()],
    creditsRemaining: null,
    creditsTotal: null,
    creditsUsed: null,
    resetCreditsAvailable: null,
    sampledAtUnixMs: 1_700_000_000_000,
    source: "Leitura oficial",
    unavailableReason: null,
    disabled: false,
    ...overrides,
  };
}

export function unavailable(id: string, reason = "Consulta falhou."): ProviderUsage {
  return provider(id, { status: "unavailable", windows: [], sampledAtUnixMs: null, unavailableReason: reason });
}

export function report(providers: ProviderUsage[], overrides: Partial<SubscriptionUsageReport> = {}): SubscriptionUsageReport {
  return {
    providers,
    sampledAtUnixMs: 1_700_000_000_000,
    durationMs: 1234,
    privacyNote: "Consultas locais e oficiais; credenciais nunca são retornadas à interface.",
    scanStatus: "ready",
    ...overrides,
  };
}

export function settings(overrides: Partial<SubscriptionSettings> = {}): SubscriptionSettings {
  return {
    openrouterConfigured: false,
    openrouterMasked: null,
    opencodeGoConfigured: false,
    opencodeGoMasked: null,
    disabledProviders: [],
    providerOrder: [],
    ...overrides,
  };
}
