// The quota page and the quick panel's quota summary against the real back end. The Codex
// probe talks to a fake app-server placed where Windows installs the tool; every HTTPS request
// goes to a closed local port, so no provider is ever reached; the API keys go to a Secret
// Service (gnome-keyring-daemon) on a private D-Bus bus that the flow starts and ends itself.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { heading, openSection, openWindow, until, WAIT_LIMIT_MS, waitForPanel } from "./rig.mjs";

const FAKE_CODEX = resolve(fileURLToPath(new URL(".", import.meta.url)), "fakes/codex.exe");
const KEY = "sk-or-v1-e2eflow0123456789SEEDED";

/** A D-Bus session bus and an unlocked keyring on it, both children of this process. */
async function startSecretService(home) {
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((done, fail) => {
    let text = "";
    bus.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) done(text.trim());
    });
    bus.on("error", fail);
    bus.on("exit", () => fail(new Error("dbus-daemon terminou antes de informar o endereço")));
  });
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_DATA_HOME: join(home, ".local/share") };
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdio: ["pipe", "ignore", "ignore"],
  });
  keyring.stdin.end("test-password");
  // The keyring is ready once it owns its name on the bus.
  const deadline = Date.now() + WAIT_LIMIT_MS;
  while (true) {
    try {
      const names = execFileSync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/", "org.freedesktop.DBus.ListNames"], { env }).toString();
      if (names.includes("org.freedesktop.secrets")) break;
    } catch {
      // not yet
    }
    if (Date.now() > deadline) throw new Error("o chaveiro de teste não apareceu no barramento");
    await new Promise((done) => setTimeout(done, 100));
  }
  return {
    env,
    lookup: () => {
      try {
        return execFileSync("secret-tool", ["lookup", "service", "Ondra", "username", "openrouter-api-key"], { env }).toString();
      } catch {
        return null;
      }
    },
    stop() {
      keyring.kill();
      bus.kill();
    },
  };
}

/** Points of the Codex windows over the last days, as earlier refreshes would have stored them. */
function seededHistory(now) {
  const lines = [];
  for (let hours = 96; hours >= 1; hours -= 3) {
    const used = Math.min(81, Math.round(20 + (96 - hours) * 0.62 + (hours % 9)));
    lines.push({ providerId: "codex", windowId: "weekly", label: "Semanal", usedPercent: used, remainingPercent: 100 - used, creditsRemaining: null, sampledAtUnixMs: now - hours * 3_600_000 });
  }
  for (let minutes = 170; minutes >= 10; minutes -= 20) {
    const used = Math.round(38 - minutes / 6);
    lines.push({ providerId: "codex", windowId: "session", label: "Sessão", usedPercent: used, remainingPercent: 100 - used, creditsRemaining: null, sampledAtUnixMs: now - minutes * 60_000 });
  }
  return lines.map((point) => JSON.stringify(point)).join("\n") + "\n";
}

async function quotaWindow(options) {
  const home = mkdtempSync(join(tmpdir(), "ondra-quota-home-"));
  const keyring = await startSecretService(home);
  const saved = { ...process.env };
  Object.assign(process.env, keyring.env, {
    NO_AT_BRIDGE: "1",
    CODEX_HOME: join(home, ".codex"),
    https_proxy: "http://127.0.0.1:9",
    HTTPS_PROXY: "http://127.0.0.1:9",
    no_proxy: "",
    NO_PROXY: "",
  });
  let win;
  try {
    win = await openWindow(options);
  } catch (error) {
    keyring.stop();
    throw error;
  } finally {
    process.env = saved;
  }
  const data = join(win.host.dataDir, "Ondra");
  const bin = join(win.host.dataDir, "OpenAI", "Codex", "bin");
  mkdirSync(bin, { recursive: true });
  copyFileSync(FAKE_CODEX, join(bin, "codex.exe"));
  mkdirSync(data, { recursive: true, mode: 0o700 });
  writeFileSync(join(data, "quota-history.jsonl"), seededHistory(Date.now()), { mode: 0o600 });
  const close = win.close.bind(win);
  win.close = async () => {
    await close();
    keyring.stop();
    rmSync(home, { recursive: true, force: true });
  };
  win.keyring = keyring;
  win.preferences = () => {
    const file = join(data, "subscription-preferences.json");
    return existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : null;
  };
  return win;
}

const card = (page, name) => page.getByRole("article", { name });
const cardNames = (page) => page.locator("article.su-card").evaluateAll((cards) => cards.map((c) => c.getAttribute("aria-label")));


async function openQuotas(win) {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
  await openSection(page, "Cotas de IA");
  await heading(page, "Assinatura — limites disponíveis").waitFor();
}

async function showHistory(page, shot, win) {
  const codex = card(page, "Codex");
  await codex.getByRole("button", { name: "HISTÓRICO" }).nth(1).hover();
  const popover = page.getByRole("dialog", { name: /Histórico de Semanal/ });
  await popover.getByRole("img", { name: "Gráfico do histórico de Semanal" }).waitFor();
  await popover.getByText("CICLO SEMANAL (7 DIAS)").waitFor();
  await popover.getByText(/^Pico: 81% em \d\d\/\d\d · \d\d:\d\d$/).waitFor();
  await win.screenshot(shot);
  await page.mouse.move(5, 5);
  await popover.waitFor({ state: "detached" });
}

export const quotaFlows = [
  {
    name: "cotas de IA: cartões, chave guardada e removida, provedor desativado e reordenado, histórico",
    async run() {
      const win = await quotaWindow({ viewport: { width: 1280, height: 860 } });
      try {
        const { page } = win;
        await openQuotas(win);
        const codex = card(page, "Codex");
        await codex.getByText("62% restante").waitFor();
        await codex.getByText("19% restante").waitFor();
        await codex.getByText("· Plus").waitFor();
        await codex.getByText("2 disponíveis").waitFor();
        await card(page, "OpenRouter").getByRole("button", { name: "CONFIGURAR CHAVE OPENROUTER" }).waitFor();
        await page.getByText(/Consulta concluída em [\d,]+s\./).waitFor();
        assert.deepEqual(await cardNames(page), ["Codex", "OpenRouter", "OpenCode Go"]);
        await win.screenshot("quotas-page-light");

        // A key saved: stored in the keyring, never shown back whole.
        await page.getByRole("button", { name: "CONFIGURAR OPENROUTER" }).click();
        const dialog = page.getByRole("dialog", { name: "Configurar OpenRouter" });
        await dialog.getByLabel("CHAVE OPENROUTER (SK-OR-…)").fill(KEY);
        await win.screenshot("quotas-key-dialog-light");
        await dialog.getByRole("button", { name: "SALVAR NO WINDOWS" }).click();
        await page.getByRole("button", { name: "CHAVE OPENROUTER ✓" }).waitFor();
        assert.equal(win.keyring.lookup(), KEY);
        await page.getByRole("button", { name: "CHAVE OPENROUTER ✓" }).click();
        await dialog.getByText("Chave atual salva: ••••••••EDED").waitFor();
        assert.ok(!(await page.content()).includes("e2eflow0123456789"), "a chave apareceu na página");
        // ... and removed.
        await dialog.getByRole("button", { name: "REMOVER CHAVE" }).click();
        await dialog.getByRole("button", { name: "REMOVER CHAVE" }).waitFor({ state: "detached" });
        assert.equal(win.keyring.lookup(), null);
        await dialog.getByRole("button", { name: "CANCELAR" }).click();
        await page.getByRole("button", { name: "CONFIGURAR OPENROUTER" }).waitFor();

        // A provider switched off goes to the end and stays off in the preferences.
        await card(page, "OpenCode Go").getByRole("switch", { name: "Desativar OpenCode Go (pausa as atualizações)" }).click();
        await card(page, "OpenCode Go").getByText("Provedor desativado").waitFor();
        assert.deepEqual(win.preferences()?.disabledProviders, ["opencode-go"]);

        // Dragged onto Codex, OpenRouter comes first.
        await card(page, "OpenRouter").dragTo(card(page, "Codex"));
        await until(async () => JSON.stringify(await cardNames(page)) === JSON.stringify(["OpenRouter", "Codex", "OpenCode Go"]), "ordem não mudou");
        await until(async () => JSON.stringify(win.preferences()?.providerOrder) === JSON.stringify(["openrouter", "codex"]), "ordem não salva");

        await showHistory(page, "quotas-history-light", win);
        await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
        await win.screenshot("quotas-page-dark");
        await showHistory(page, "quotas-history-dark", win);
        await page.getByRole("button", { name: "CONFIGURAR OPENROUTER" }).click();
        await dialog.getByLabel("CHAVE OPENROUTER (SK-OR-…)").waitFor();
        await win.screenshot("quotas-key-dialog-dark");
        assert.deepEqual(win.problems, [], win.problems.join("\n"));
      } finally {
        await win.close();
      }
    },
  },
  {
    name: "painel rápido: resumo das cotas de IA",
    async run() {
      const win = await quotaWindow({ viewport: { width: 390, height: 740 }, window: "tray-flyout" });
      try {
        const { page } = win;
        await win.load();
        const summary = page.getByRole("region", { name: "Cotas de IA" });
        await summary.getByText("Codex").waitFor();
        await summary.getByRole("meter", { name: "5h restante" }).waitFor();
        await summary.getByRole("meter", { name: "7d restante" }).waitFor();
        await summary.getByText("1 DISPONÍVEIS").waitFor();
        await win.screenshot("quick-panel-quotas-light");
        await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
        await win.screenshot("quick-panel-quotas-dark");
        assert.deepEqual(win.problems, [], win.problems.join("\n"));
      } finally {
        await win.close();
      }
    },
  },
];
