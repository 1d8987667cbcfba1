// The only module that talks to the native shell. Everything else in the page
// goes through callCommand, listenEvent and openExternal.
//
// Requests travel as script messages with a reply:
//   postMessage({kind: "command", cmd, args}) -> Promise<{ok, value}>
//   postMessage({kind: "open", url})          -> Promise<{ok, value}>
// Events arrive through window.__ondraEvent(name, payload), installed below.
// The desktop shell sends the reply as its JSON text, and events through
// window.__ondraEventText(name, payloadText): parsed here, every object keeps its keys in
// the order the back end wrote them (a reply handed over as an object loses that order on
// its way into the page, and reports written from it would come out jumbled).

import type { CommandMap, EventMap } from "./contract.generated";

export type BridgeReply = { ok: boolean; value: unknown };

// The back end's contract, generated from its command table: a misspelt command, an argument
// it does not take or of another type, and a field its answer does not have fail the build.
export type CommandName = keyof CommandMap;
export type CommandArgs<K extends CommandName> = CommandMap[K]["args"];
export type CommandReply<K extends CommandName> = CommandMap[K]["reply"];
export type EventName = keyof EventMap;
export type EventPayload<K extends EventName> = EventMap[K];

/** The arguments after a command's name: they may be left out when every one is optional. */
export type CommandArgsParameter<K extends CommandName> =
  Record<string, never> extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>];

type CommandMessage = { kind: "command"; cmd: string; args: Record<string, unknown> };
type OpenMessage = { kind: "open"; url: string };

type MessageHandler = { postMessage(message: CommandMessage | OpenMessage): Promise<BridgeReply> | unknown };

export type OndraEvent<T = unknown> = { event: string; payload: T };
export type EventHandler<T = unknown> = (event: OndraEvent<T>) => void;
export type Unlisten = () => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ondra?: MessageHandler } };
    __ondraEvent?: (name: string, payload: unknown) => void;
    __ondraEventText?: (name: string, payloadText: string) => void;
  }
}

export const BRIDGE_MISSING_TEXT = "A ponte com o Ondra não está disponível nesta página.";
const BRIDGE_FAILED_TEXT = "A ponte com o Ondra não respondeu a este pedido.";

function handler(): MessageHandler | undefined {
  return typeof window === "undefined" ? undefined : window.webkit?.messageHandlers?.ondra;
}

function isReply(value: unknown): value is BridgeReply {
  return typeof value === "object" && value !== null && typeof (value as BridgeReply).ok === "boolean";
}

async function post(message: CommandMessage | OpenMessage): Promise<unknown> {
  const target = handler();
  if (!target) throw BRIDGE_MISSING_TEXT;
  let reply: unknown;
  try {
    reply = await target.postMessage(message);
  } catch (error) {
    throw typeof error === "string" && error ? error : BRIDGE_FAILED_TEXT;
  }
  if (typeof reply === "string") {
    try {
      reply = JSON.parse(reply);
    } catch {
      throw BRIDGE_FAILED_TEXT;
    }
  }
  if (!isReply(reply)) throw BRIDGE_FAILED_TEXT;
  if (!reply.ok) {
    // A failure is the back end's own text; callers show it or their fixed text.
    throw typeof reply.value === "string" ? reply.value : BRIDGE_FAILED_TEXT;
  }
  return reply.value;
}

/** Sends a named command; resolves with its answer, rejects with the failure text (a string). */
export function callCommand<K extends CommandName>(name: K, ...args: CommandArgsParameter<K>): Promise<CommandReply<K>> {
  const [sent = {}] = args;
  return post({ kind: "command", cmd: name, args: sent as Record<string, unknown> }) as Promise<CommandReply<K>>;
}

/** Asks the shell to open an address with the system's default handler. */
export async function openExternal(url: string): Promise<void> {
  await post({ kind: "open", url });
}

const listeners = new Map<string, Set<EventHandler>>();

function dispatch(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const listener of [...set]) {
    try {
      listener({ event: name, payload });
    } catch (error) {
      // One faulty listener must not keep the event from the others.
      console.error(error);
    }
  }
}

function dispatchText(name: string, payloadText: string): void {
  let payload: unknown;
  try {
    payload = JSON.parse(payloadText);
  } catch (error) {
    console.error(error);
    return;
  }
  // Through the installed entry, so whoever watches the events there sees these too.
  (window.__ondraEvent ?? dispatch)(name, payload);
}

if (typeof window !== "undefined") {
  window.__ondraEvent = dispatch;
  window.__ondraEventText = dispatchText;
}

/** Subscribes to a back-end event; resolves with the function that unsubscribes. */
export function listenEvent<K extends EventName>(name: K, handler: EventHandler<EventPayload<K>>): Promise<Unlisten> {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const entry = handler as EventHandler;
  set.add(entry);
  return Promise.resolve(() => {
    listeners.get(name)?.delete(entry);
  });
}

/** Asks the shell to close this window; the shell applies its own close rule. */
export function closeWindow(): void {
  window.close();
}

/** Reloads the page (the recovery screen's way back). */
export function reloadPage(): void {
  window.location.reload();
}
