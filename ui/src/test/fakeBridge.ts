// Stands in for the bridge module in page tests: commands answer from a table
// (or fail like a command the back end does not have), events are pushed by hand.
import { vi } from "vitest";
import type { CommandArgs, CommandName, CommandReply, EventHandler, EventName, EventPayload, Unlisten } from "../bridge";

/**
 * A fake answer may leave out what a test does not need, but it names only commands and
 * fields of the back end's contract, with their types.
 */
export type FakeReply<T> = T extends readonly (infer E)[]
  ? FakeReply<E>[]
  : T extends object
    ? { [P in keyof T]?: FakeReply<T[P]> }
    : T;
export type FakeAnswer<K extends CommandName> = (
  args: CommandArgs<K>,
) => FakeReply<CommandReply<K>> | Promise<FakeReply<CommandReply<K>>>;
export type FakeAnswers = { [K in CommandName]?: FakeAnswer<K> };
/** Resolves an answer that a test holds back. */
export type FakeResolve<K extends CommandName> = (value: FakeReply<CommandReply<K>>) => void;

type Handler = (args: Record<string, unknown>) => unknown;

/** An answer that is not of the contract's type, for a test of what the page makes of one. */
export function offContract(value: unknown): never {
  return value as never;
}

const answers = new Map<string, Handler>();

export const handlers = {
  set<K extends CommandName>(name: K, answer: FakeAnswer<K>): void {
    answers.set(name, answer as unknown as Handler);
  },
  get(name: string): Handler | undefined {
    return answers.get(name);
  },
  delete(name: CommandName): void {
    answers.delete(name);
  },
  clear(): void {
    answers.clear();
  },
};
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
export function emit<K extends EventName>(name: K, payload: FakeReply<EventPayload<K>>): void {
  for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload });
}

export function namesCalled(): string[] {
  return calls.map((call) => call.name);
}

export function resetBridge(given: FakeAnswers = {}): void {
  handlers.clear();
  calls.length = 0;
  opened.length = 0;
  listeners.clear();
  callCommand.mockClear();
  closeWindow.mockClear();
  reloadPage.mockClear();
  for (const [name, answer] of Object.entries(given)) answers.set(name, answer as Handler);
}

/** Answers of a main window that has the focus, for tests that need a running frame. */
export const MAIN_WINDOW: FakeAnswers = {
  get_current_window_label: () => "main",
  is_current_window_foreground: () => true,
  get_debug_mode: () => false,
  frontend_ready: () => null,
  set_tray_icon_theme: () => null,
  get_system_overview: () => ({ cpuPercent: 12, memoryUsedGb: 8, memoryTotalGb: 16, gpuPercent: null, topProcesses: [] }),
};

/**
 * Finds a machine text by what it reads as a whole: a name cut in its middle is drawn in two
 * parts, which the plain text matchers see apart.
 */
export function machineName(name: string, className = "machine-text") {
  return (_: string, element: Element | null) => element?.classList.contains(className) === true && element.textContent === name;
}
