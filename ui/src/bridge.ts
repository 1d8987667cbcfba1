// The only module that talks to the native shell. Everything else in the page
// goes through callCommand, listenEvent and openExternal.
//
// Requests travel as script messages with a reply:
//   postMessage({kind: "command", cmd, args}) -> Promise<{ok, value}>
//   postMessage({kind: "open", url})          -> Promise<{ok, value}>
// Events arrive through window.__ondraEvent(name, payload), installed below.

export type BridgeReply = { ok: boolean; value: unknown };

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
  if (!isReply(reply)) throw BRIDGE_FAILED_TEXT;
  if (!reply.ok) {
    // A failure is the back end's own text; callers show it or their fixed text.
    throw typeof reply.value === "string" ? reply.value : BRIDGE_FAILED_TEXT;
  }
  return reply.value;
}

/** Sends a named command; resolves with its answer, rejects with the failure text (a string). */
export function callCommand<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return post({ kind: "command", cmd: name, args }) as Promise<T>;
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

if (typeof window !== "undefined") {
  window.__ondraEvent = dispatch;
}

/** Subscribes to a back-end event; resolves with the function that unsubscribes. */
export function listenEvent<T = unknown>(name: string, handler: EventHandler<T>): Promise<Unlisten> {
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
