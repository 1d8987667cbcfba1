// Stands in for the bridge module in page tests: commands answer from a table
// (or fail like a command the back end does not have), events are pushed by hand.
import { vi } from "vitest";
import type { EventHandler, Unlisten } from "../bridge";

type Handler = (args: Record<string, unknown>) => unknown;

export const handlers = new Map<string, Handler>();
export const calls: { name: string; args: Record<string, unknown> }[] = [];
export const opened: string[] = [];
const listeners = new Map<string, Set<EventHandler>>();

export const BRIDGE_MISSING_TEXT = "A ponte com o Ondra não está disponível nesta página.";

export const callCommand = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
  calls.push({ name, args });
  const handler = handlers.get(name);
  if (!handler) throw `Comando ainda não disponível nesta versão: ${name}`;
  return handler(args);
});

export async function openExternal(url: string): Promise<void> {
  opened.push(url);
}

export function listenEvent<T>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
  let set = listeners.get(name);
  if (!set) listeners.set(name, (set = new Set()));
  set.add(handler as EventHandler);
  return Promise.resolve(() => void set.delete(handler as EventHandler));
}

export const closeWindow = vi.fn();
export const reloadPage = vi.fn();

/** Delivers an event as the back end would. */
export function emit(name: string, payload: unknown): void {
  for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload });
}

export function namesCalled(): string[] {
  return calls.map((call) => call.name);
}

export function resetBridge(answers: Record<string, Handler> = {}): void {
  handlers.clear();
  calls.length = 0;
  opened.length = 0;
  listeners.clear();
  callCommand.mockClear();
  closeWindow.mockClear();
  reloadPage.mockClear();
  for (const [name, handler] of Object.entries(answers)) handlers.set(name, handler);
}

/** Answers of a main window that has the focus, for tests that need a running frame. */
export const MAIN_WINDOW: Record<string, Handler> = {
  get_current_window_label: () => "main",
  is_current_window_foreground: () => true,
  get_debug_mode: () => false,
  frontend_ready: () => null,
  set_tray_icon_theme: () => null,
  get_system_overview: () => ({ cpuPercent: 12, memoryUsedGb: 8, memoryTotalGb: 16, gpuPercent: null, topProcesses: [] }),
};
