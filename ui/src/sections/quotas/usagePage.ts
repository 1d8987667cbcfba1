// The quota page's state and its conversations with the back end. One page session lives
// from the section's opening to its leaving; a left session stops its loops at their next
// step and drops every late answer.
import { callCommand, listenEvent, type Unlisten } from "../../bridge";
import {
  isAvailableProvider,
  isKeyProvider,
  isSwitchedOff,
  isSubscriptionUsageReport,
  readStored,
  REPORT_STORAGE_KEY,
  USAGE_UPDATED_EVENT,
  writeStored,
  type KeyProviderId,
  type ProviderUsage,
  type SubscriptionSettings,
  type SubscriptionUsageReport,
} from "../../shared/quotas/quotas";
import { createStore } from "../../lib/store";

export const REFRESH_ATTEMPTS = 18;
export const REFRESH_PAUSE_MS = 700;
export const REFRESH_FAILURE = "O backend local não conseguiu consultar as assinaturas.";
const SWITCH_FAILURE = "Não foi possível alterar o provedor.";
const ORDER_FAILURE = "Não foi possível salvar a ordem dos provedores.";
const SAVE_KEY_FAILURE = "Não foi possível guardar a chave com segurança.";
const REMOVE_KEY_FAILURE = "Não foi possível remover a chave com segurança.";

export interface UsagePageState {
  report: SubscriptionUsageReport | null;
  loading: boolean;
  pageError: string;
  settings: SubscriptionSettings | null;
  keyInputs: Record<KeyProviderId, string>;
  keyAction: "save" | "remove" | null;
  keyError: string;
  dialogOpen: boolean;
  dialogProvider: KeyProviderId;
  switchingId: string | null;
  order: string[];
  draggingId: string | null;
  savingOrder: boolean;
}

function initialState(): UsagePageState {
  return {
    report: null,
    loading: false,
    pageError: "",
    settings: null,
    keyInputs: { openrouter: "", "opencode-go": "" },
    keyAction: null,
    keyError: "",
    dialogOpen: false,
    dialogProvider: "openrouter",
    switchingId: null,
    order: [],
    draggingId: null,
    savingOrder: false,
  };
}

export const usagePage = createStore<UsagePageState>(initialState);

interface Session {
  left: boolean;
}
let session: Session = { left: true };

const pause = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));

function failureText(failure: unknown, fallback: string): string {
  return typeof failure === "string" && failure.trim() !== "" ? failure : fallback;
}

/** Shows a report and keeps it for the next opening. */
function showReport(report: SubscriptionUsageReport, patch: Partial<UsagePageState> = {}): void {
  usagePage.set({ report, ...patch });
  writeStored(REPORT_STORAGE_KEY, report);
}

function applySettings(settings: SubscriptionSettings): void {
  usagePage.set({ settings, order: settings.providerOrder });
}

/** Asks for the report up to 18 times, 700 ms apart, while the refresh is running. */
export async function refreshLoop(forced: boolean): Promise<void> {
  const current = session;
  usagePage.set({ loading: true, pageError: "" });
  let failed = false;
  for (let attempt = 0; attempt < REFRESH_ATTEMPTS && !current.left; attempt++) {
    let answer: SubscriptionUsageReport;
    try {
      answer = await callCommand("get_subscription_usage", { forceRefresh: forced && attempt === 0 });
    } catch {
      failed = true;
      break;
    }
    if (current.left) return;
    showReport(answer);
    if (answer.scanStatus !== "running") break;
    await pause(REFRESH_PAUSE_MS);
  }
  if (current.left) return;
  usagePage.set(failed ? { loading: false, pageError: REFRESH_FAILURE } : { loading: false });
}

function takeEvent(payload: SubscriptionUsageReport): void {
  showReport(payload, payload.scanStatus !== "running" ? { loading: false } : {});
}

function takeStorage(event: StorageEvent): void {
  if (event.key !== REPORT_STORAGE_KEY || event.newValue === null) return;
  let value: unknown;
  try {
    value = JSON.parse(event.newValue);
  } catch {
    return;
  }
  if (isSubscriptionUsageReport(value)) usagePage.set({ report: value, loading: false });
}

async function loadSettings(current: Session): Promise<void> {
  try {
    const answer = await callCommand("get_subscription_settings");
    if (!current.left) applySettings(answer);
  } catch {
    // Without settings the page shows the report's own order and flags.
  }
}

/** Starts a page session: the stored report at once, then the settings and an unforced refresh. */
export function openUsagePage(): () => void {
  const current: Session = { left: false };
  session = current;
  const stored = readStored(REPORT_STORAGE_KEY);
  const report = isSubscriptionUsageReport(stored) ? stored : null;
  usagePage.set({ ...initialState(), report, loading: report === null });
  let unlisten: Unlisten | null = null;
  void listenEvent(USAGE_UPDATED_EVENT, (event) => {
    if (!current.left) takeEvent(event.payload);
  }).then((stop) => {
    if (current.left) stop();
    else unlisten = stop;
  });
  window.addEventListener("storage", takeStorage);
  void loadSettings(current);
  void refreshLoop(false);
  return () => {
    current.left = true;
    unlisten?.();
    window.removeEventListener("storage", takeStorage);
  };
}

function rank(order: readonly string[], id: string): number {
  const at = order.indexOf(id);
  return at < 0 ? order.length : at;
}

function byOrder(providers: ProviderUsage[], order: readonly string[]): ProviderUsage[] {
  return providers
    .map((provider, index) => ({ provider, index }))
    .sort((a, b) => rank(order, a.provider.id) - rank(order, b.provider.id) || a.index - b.index)
    .map((entry) => entry.provider);
}

/** The cards to show: enabled ones with a reading (and the key providers) in the user's order, then switched-off ones. */
export function shownProviders(
  report: SubscriptionUsageReport | null,
  settings: SubscriptionSettings | null,
  order: readonly string[],
): ProviderUsage[] {
  if (!report) return [];
  const shown = report.providers.filter(
    (provider) => isAvailableProvider(provider) || isKeyProvider(provider.id) || isSwitchedOff(provider, settings),
  );
  const enabled = shown.filter((provider) => !isSwitchedOff(provider, settings));
  const off = shown.filter((provider) => isSwitchedOff(provider, settings));
  return [...byOrder(enabled, order), ...byOrder(off, order)];
}

export async function switchProvider(provider: ProviderUsage): Promise<void> {
  const current = session;
  const state = usagePage.get();
  if (state.switchingId !== null) return;
  const enabled = isSwitchedOff(provider, state.settings);
  usagePage.set({ switchingId: provider.id, pageError: "" });
  try {
    const answer = await callCommand("set_provider_enabled", { providerId: provider.id, enabled });
    if (current.left) return;
    applySettings(answer);
    const report = usagePage.get().report;
    if (report) {
      const providers = report.providers.map((entry) => (entry.id === provider.id ? { ...entry, disabled: !enabled } : entry));
      showReport({ ...report, providers });
    }
  } catch (failure) {
    if (!current.left) usagePage.set({ pageError: failureText(failure, SWITCH_FAILURE) });
  } finally {
    if (!current.left) usagePage.set({ switchingId: null });
  }
}

export function startDrag(id: string): void {
  if (!usagePage.get().savingOrder) usagePage.set({ draggingId: id });
}

export function endDrag(): void {
  usagePage.set({ draggingId: null });
}

/** Moves `dragged` to `target`'s place among the enabled shown cards. */
export function movedOrder(shownEnabled: readonly string[], dragged: string, target: string): string[] {
  const rest = shownEnabled.filter((id) => id !== dragged);
  const at = shownEnabled.indexOf(target);
  if (at < 0 || !shownEnabled.includes(dragged)) return [...shownEnabled];
  rest.splice(at, 0, dragged);
  return rest;
}

export async function dropOn(targetId: string): Promise<void> {
  const current = session;
  const state = usagePage.get();
  const dragged = state.draggingId;
  usagePage.set({ draggingId: null });
  if (dragged === null || dragged === targetId || state.savingOrder) return;
  const shownEnabled = shownProviders(state.report, state.settings, state.order)
    .filter((provider) => !isSwitchedOff(provider, state.settings))
    .map((provider) => provider.id);
  if (!shownEnabled.includes(dragged) || !shownEnabled.includes(targetId)) return;
  const order = movedOrder(shownEnabled, dragged, targetId);
  usagePage.set({ order, savingOrder: true, pageError: "" });
  try {
    const answer = await callCommand("set_provider_order", { order });
    if (!current.left) applySettings(answer);
  } catch (failure) {
    if (!current.left) usagePage.set({ pageError: failureText(failure, ORDER_FAILURE) });
  } finally {
    if (!current.left) usagePage.set({ savingOrder: false });
  }
}

export function openKeyDialog(id: KeyProviderId): void {
  usagePage.set((state) => ({
    dialogOpen: true,
    dialogProvider: id,
    keyInputs: { ...state.keyInputs, [id]: "" },
    keyError: "",
  }));
}

export function closeKeyDialog(): void {
  usagePage.set({ dialogOpen: false });
}

export function typeKey(id: KeyProviderId, value: string): void {
  usagePage.set((state) => ({ keyInputs: { ...state.keyInputs, [id]: value } }));
}

const SET_COMMAND: Record<KeyProviderId, "set_openrouter_api_key" | "set_opencode_go_api_key"> = {
  openrouter: "set_openrouter_api_key",
  "opencode-go": "set_opencode_go_api_key",
};
const CLEAR_COMMAND: Record<KeyProviderId, "clear_openrouter_api_key" | "clear_opencode_go_api_key"> = {
  openrouter: "clear_openrouter_api_key",
  "opencode-go": "clear_opencode_go_api_key",
};

export function canSaveKey(state: UsagePageState): boolean {
  return state.keyInputs[state.dialogProvider].trim() !== "" && state.keyAction === null;
}

export async function saveKey(): Promise<void> {
  const current = session;
  const state = usagePage.get();
  if (!canSaveKey(state)) return;
  const id = state.dialogProvider;
  usagePage.set({ keyAction: "save", keyError: "" });
  try {
    const answer = await callCommand(SET_COMMAND[id], { apiKey: state.keyInputs[id] });
    if (current.left) return;
    applySettings(answer);
    usagePage.set({ keyAction: null, keyInputs: { openrouter: "", "opencode-go": "" }, dialogOpen: false });
  } catch (failure) {
    if (!current.left) usagePage.set({ keyAction: null, keyError: failureText(failure, SAVE_KEY_FAILURE) });
    return;
  }
  void refreshLoop(true);
}

export async function removeKey(): Promise<void> {
  const current = session;
  const state = usagePage.get();
  if (state.keyAction !== null) return;
  const id = state.dialogProvider;
  usagePage.set({ keyAction: "remove", keyError: "" });
  try {
    const answer = await callCommand(CLEAR_COMMAND[id]);
    if (current.left) return;
    applySettings(answer);
    usagePage.set({ keyAction: null });
  } catch (failure) {
    if (!current.left) usagePage.set({ keyAction: null, keyError: failureText(failure, REMOVE_KEY_FAILURE) });
    return;
  }
  void refreshLoop(true);
}

export function keyConfigured(settings: SubscriptionSettings | null, id: KeyProviderId): boolean {
  return id === "openrouter" ? settings?.openrouterConfigured === true : settings?.opencodeGoConfigured === true;
}

export function maskedKey(settings: SubscriptionSettings | null, id: KeyProviderId): string | null {
  const masked = id === "openrouter" ? settings?.openrouterMasked : settings?.opencodeGoMasked;
  return masked ? masked : null;
}
