import { vi } from "vitest";
import { BRIDGE_MISSING_TEXT, callCommand, listenEvent, openExternal } from "./bridge";

function installShell(reply: (message: unknown) => unknown) {
  const postMessage = vi.fn(reply);
  window.webkit = { messageHandlers: { ondra: { postMessage } } };
  return postMessage;
}

afterEach(() => {
  delete window.webkit;
});

describe("callCommand", () => {
  it("sends the command with its arguments and resolves with the value", async () => {
    const post = installShell(async () => ({ ok: true, value: { enabled: true } }));
    await expect(callCommand("set_debug_mode", { enabled: true })).resolves.toEqual({ enabled: true });
    expect(post).toHaveBeenCalledWith({ kind: "command", cmd: "set_debug_mode", args: { enabled: true } });
    await callCommand("frontend_ready");
    expect(post).toHaveBeenLastCalledWith({ kind: "command", cmd: "frontend_ready", args: {} });
  });

  it("reads a reply given as JSON text, keys in the order they were written", async () => {
    installShell(async () => '{"ok":true,"value":{"zeta":1,"alpha":{"b":2,"a":3},"mid":[{"y":1,"x":2}]}}');
    const value = await callCommand("get_debug_log");
    expect(JSON.stringify(value)).toBe('{"zeta":1,"alpha":{"b":2,"a":3},"mid":[{"y":1,"x":2}]}');
    installShell(async () => '{"ok":false,"value":"Falhou."}');
    await expect(callCommand("get_debug_mode")).rejects.toBe("Falhou.");
  });

  it.each([
    ["a reply text that is not JSON", async () => '{"ok":true,', "A ponte com o Ondra não respondeu a este pedido."],
    ["a failure text", async () => ({ ok: false, value: "Comando ainda não disponível nesta versão: x" }), "Comando ainda não disponível nesta versão: x"],
    ["a failure without text", async () => ({ ok: false, value: null }), "A ponte com o Ondra não respondeu a este pedido."],
    ["a malformed reply", async () => "?", "A ponte com o Ondra não respondeu a este pedido."],
    ["a refused message", async () => Promise.reject(new Error("gone")), "A ponte com o Ondra não respondeu a este pedido."],
  ])("rejects with a text on %s", async (_name, reply, text) => {
    installShell(reply);
    await expect(callCommand("get_debug_mode")).rejects.toBe(text);
  });

  it("rejects with a clear text outside the shell", async () => {
    await expect(callCommand("get_current_window_label")).rejects.toBe(BRIDGE_MISSING_TEXT);
  });
});

it("opens addresses through the shell", async () => {
  const post = installShell(async () => ({ ok: true, value: null }));
  await openExternal("mailto:a@b.c");
  expect(post).toHaveBeenCalledWith({ kind: "open", url: "mailto:a@b.c" });
});

it("delivers events to their listeners until they unsubscribe", async () => {
  const seen: unknown[] = [];
  const unlisten = await listenEvent("ondra://foreground-changed", (event) => seen.push(event.payload));
  const other = vi.fn(() => {
    throw new Error("a faulty listener");
  });
  await listenEvent("ondra://foreground-changed", other);
  vi.spyOn(console, "error").mockImplementation(() => {});
  window.__ondraEvent!("ondra://foreground-changed", false);
  window.__ondraEvent!("ondra://close-requested", null);
  unlisten();
  window.__ondraEvent!("ondra://foreground-changed", true);
  expect(seen).toEqual([false]);
  expect(other).toHaveBeenCalledTimes(2);
});

it("parses events sent as JSON text and hands them through the installed entry", async () => {
  const seen: unknown[] = [];
  const unlisten = await listenEvent("ondra://disk-scan-progress", (event) => seen.push(event.payload));
  const watched: string[] = [];
  const installed = window.__ondraEvent!;
  window.__ondraEvent = (name, payload) => {
    watched.push(name);
    installed(name, payload);
  };
  vi.spyOn(console, "error").mockImplementation(() => {});
  try {
    window.__ondraEventText!("ondra://disk-scan-progress", '{"scanned":2,"currentPath":"/a"}');
    window.__ondraEventText!("ondra://disk-scan-progress", "{broken");
    window.__ondraEventText!("ondra://disk-scan-progress", '"texto"');
  } finally {
    window.__ondraEvent = installed;
    unlisten();
  }
  expect(JSON.stringify(seen)).toBe('[{"scanned":2,"currentPath":"/a"},"texto"]');
  expect(watched).toEqual(["ondra://disk-scan-progress", "ondra://disk-scan-progress"]);
});
