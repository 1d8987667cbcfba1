// Serves the built page on a fake origin with the shell's content security
// policy, connects its bridge to a real back end (ondra-cli) and records what
// the page asks the shell to open.
import { randomBytes } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { Host } from "./host.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
export const DIST = resolve(here, "../dist");
export const SCREENSHOTS = resolve(here, "screenshots");
export const ORIGIN = "http://ondra.localhost";
const NONCE_TOKEN = "__ONDRA_STYLE_NONCE__";

/**
 * How long a flow waits for anything it awaits (an element, a condition, a file), unless it
 * waits longer for a reason of its own. Only a fault reaches it: the page and the back end
 * answer in moments, and this leaves a loaded two-core machine room for many times that.
 */
export const WAIT_LIMIT_MS = 60_000;

const TYPES = {
  ".html": "text/html",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".js": "text/javascript",
  ".png": "image/png",
};

function randomNonce() {
  return randomBytes(8).readBigUInt64BE().toString(10);
}

/** The entry page with a fresh nonce per placeholder, and the policy that allows exactly those. */
export function preparePage(html) {
  const nonces = [];
  const page = html.split(NONCE_TOKEN).reduce((text, part, index) => {
    if (index === 0) return part;
    const nonce = randomNonce();
    nonces.push(nonce);
    return text + nonce + part;
  }, "");
  const policy = [
    "default-src 'self' asset:",
    "connect-src ipc: http://ipc.localhost",
    "img-src 'self' asset: http://asset.localhost blob: data:",
    `style-src 'self' 'unsafe-inline'${nonces.map((n) => ` 'nonce-${n}'`).join("")}`,
    "script-src 'self'",
  ].join("; ");
  return { page, policy, nonces };
}

const BROWSER_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * A folder of stand-ins for the desktop's openers (xdg-open, gdbus) that only write
 * their arguments to a log, so revealing an item in a run never starts a file manager.
 */
export function fakeOpeners() {
  const dir = mkdtempSync(join(tmpdir(), "ondra-openers-"));
  const log = join(dir, "opened.log");
  for (const name of ["xdg-open", "gdbus"]) {
    const script = join(dir, name);
    writeFileSync(script, `#!/bin/sh\nprintf '%s' '${name}' >> '${log}'\nfor a in "$@"; do printf ' %s' "$a" >> '${log}'; done\necho >> '${log}'\n`);
    chmodSync(script, 0o755);
  }
  return {
    dir,
    lines: () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean) : []),
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

/** Opens a section of the main window from its rail. */
export const openSection = (page, name) =>
  page.getByRole("navigation", { name: "Navegação principal" }).getByRole("button", { name }).click();

/** Polls a condition (of the rig or of the page) every 50 ms until it holds. */
export async function until(condition, message, timeout = WAIT_LIMIT_MS) {
  const deadline = Date.now() + timeout;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(message);
    await new Promise((done) => setTimeout(done, 50));
  }
}

export const heading = (page, name) => page.getByRole("heading", { level: 1, name, exact: true });

/** Waits for the overview behind the boot overlay, which lifts by itself once the first overview has settled and 2.2 s have passed. */
export async function waitForPanel(page) {
  await heading(page, "Estado da máquina.").waitFor();
  await page.getByRole("button", { name: "Continuar para o painel" }).waitFor({ state: "detached" });
}

export function chromiumPath() {
  const executablePath = process.env.CHROMIUM || "/usr/bin/chromium";
  if (!existsSync(executablePath)) throw new Error(`Chromium não encontrado em ${executablePath}`);
  return executablePath;
}

/** One page of one window, with its own back end and its own browser context (local storage). */
// Each window gets a browser of its own on a fresh profile (--user-data-dir), so
// local storage never leaks from one flow into the next.
// `env` reaches the back end only (a variable set to undefined is left out); the folders in
// `removeOnClose` go with the window.
export async function openWindow({ viewport = { width: 1200, height: 780 }, window = "main", env = {}, removeOnClose = [] } = {}) {
  if (!existsSync(join(DIST, "index.html"))) throw new Error("ui/dist/index.html não existe: rode npm run build");
  const profile = mkdtempSync(join(tmpdir(), "ondra-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: BROWSER_ARGS,
    viewport,
    locale: "pt-BR",
    timezoneId: "America/Sao_Paulo",
  });
  context.setDefaultTimeout(WAIT_LIMIT_MS);
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  const opened = [];
  let pageReady = false;
  const pendingEvents = [];

  const deliver = async (name, payload) => {
    await page
      .evaluate(([n, p]) => window.__ondraEvent?.(n, p), [name, payload])
      .catch((error) => problems.push(`evento ${name} não entregue: ${error.message}`));
  };
  const host = new Host({
    window,
    env,
    onEvent: (name, payload) => {
      if (pageReady) void deliver(name, payload);
      else pendingEvents.push([name, payload]);
    },
  });

  page.on("console", (message) => {
    const text = message.text();
    if (/Content[- ]Security[- ]Policy/i.test(text)) problems.push(`CSP: ${text}`);
    else if (message.type() === "error" && !/Scripts may close only the windows/.test(text)) problems.push(`console: ${text}`);
  });
  page.on("pageerror", (error) => problems.push(`erro na página: ${error.message}`));

  await page.exposeFunction("__ondraRigPost", async (message) => {
    if (message?.kind === "command") return host.call(message.cmd, message.args ?? {});
    if (message?.kind === "open") {
      opened.push(message.url);
      return { ok: true, value: null };
    }
    return { ok: false, value: "mensagem desconhecida" };
  });
  await page.exposeFunction("__ondraRigViolation", (text) => problems.push(`CSP: ${text}`));
  await page.addInitScript(() => {
    window.webkit = { messageHandlers: { ondra: { postMessage: (message) => window.__ondraRigPost(message) } } };
    document.addEventListener("securitypolicyviolation", (event) => {
      window.__ondraRigViolation(`${event.violatedDirective} bloqueou ${event.blockedURI || "inline"} (${event.sample || ""})`);
    });
  });

  const served = [];
  /** Keys answered with 404, to see how the page copes with a missing file. */
  const missing = new Set();
  await page.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    let key;
    try {
      key = decodeURIComponent(url.pathname);
    } catch {
      key = url.pathname; // malformed escapes name no file of ours
    }
    if (key === "/") key = "/index.html";
    const file = join(DIST, key);
    const failed = [...missing].some((pattern) => pattern.test(key));
    // Only files inside dist/ itself: a sibling such as dist-old/ shares the prefix.
    if (failed || !file.startsWith(DIST + sep) || !statSync(file, { throwIfNoEntry: false })?.isFile()) {
      await route.fulfill({ status: 404, body: "" });
      return;
    }
    served.push(key);
    const type = TYPES[extname(key)] ?? "application/octet-stream";
    if (type === "text/html") {
      const { page: html, policy, nonces } = preparePage(readFileSync(file, "utf8"));
      served.nonces = nonces;
      await route.fulfill({ status: 200, contentType: type, headers: { "Content-Security-Policy": policy }, body: html });
      return;
    }
    await route.fulfill({ status: 200, contentType: type, body: readFileSync(file) });
  });
  // Nothing outside the fake origin is ever fetched.
  await context.route((url) => !url.href.startsWith(ORIGIN), (route) => route.abort());

  const win = {
    page,
    host,
    problems,
    opened,
    served,
    missing,
    async load() {
      pageReady = false;
      await page.goto(`${ORIGIN}/index.html`);
      await page.waitForFunction(() => typeof window.__ondraEvent === "function");
      pageReady = true;
      for (const [name, payload] of pendingEvents.splice(0)) await deliver(name, payload);
    },
    async reload() {
      pageReady = false;
      await page.reload();
      await page.waitForFunction(() => typeof window.__ondraEvent === "function");
      pageReady = true;
    },
    /** Pushes an event into the page as the back end would. */
    emit: deliver,
    async screenshot(name) {
      mkdirSync(SCREENSHOTS, { recursive: true });
      const path = join(SCREENSHOTS, `${name}.png`);
      await page.screenshot({ path });
      return path;
    },
    async close() {
      await context.close();
      await host.close();
      for (const folder of [profile, ...removeOnClose]) rmSync(folder, { recursive: true, force: true });
    },
  };
  return win;
}
