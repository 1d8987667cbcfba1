// The quick panel in its 390 × 740 window at its fullest: five providers, the mixer open with
// six applications of a private PulseAudio daemon, five top processes, in both themes, and
// with no sound server at all; the header, the metrics and the footer always lie inside the
// window and every row shown is whole. And the unplug: the default output goes away while
// the panel is in the foreground, and the next change reaches the output that is left.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { onDaemon, withoutServer } from "./audioFlows.mjs";
import { assertEndButtonKeepsFocus, groupWithChangingLeader } from "./overviewFlows.mjs";
import { until, WAIT_LIMIT_MS } from "./rig.mjs";

const PANEL = { width: 390, height: 740 };


function quotaWindow(id, label, windowMinutes, remainingPercent) {
  return {
    id,
    label,
    usedPercent: 100 - remainingPercent,
    remainingPercent,
    windowMinutes,
    resetsAtUnixSeconds: null,
    resetDescription: null,
    unavailableReason: null,
  };
}

function provider(id, name, plan, windows, creditsRemaining = null) {
  return {
    id,
    provider: name,
    subtitle: "",
    plan,
    environment: null,
    status: "available",
    windows,
    creditsRemaining,
    creditsTotal: null,
    creditsUsed: null,
    resetCreditsAvailable: null,
    sampledAtUnixMs: Date.now(),
    source: "Leitura oficial",
    unavailableReason: null,
    disabled: false,
  };
}

/** The five providers the panel knows, each with the tile it fills most. */
const PROVIDERS = [
  provider("claude", "Claude Code", "max", [quotaWindow("five_hour", "Sessão (5h)", 300, 64), quotaWindow("seven_day", "Semanal", 10080, 18)]),
  provider("codex", "Codex", "plus", [quotaWindow("primary", "Sessão", 300, 91), quotaWindow("secondary", "Semanal", 10080, 40)]),
  provider("antigravity", "Antigravity", "pro", [quotaWindow("pro-week", "Pro semanal", 10080, 55), quotaWindow("flash", "Flash", null, 77)]),
  provider("openrouter", "OpenRouter", null, [], 12.5),
  provider("opencode-go", "OpenCode Go", "go", [quotaWindow("monthly", "Mensal", 43200, 83)]),
];

function usageReport(providers) {
  return { providers, sampledAtUnixMs: Date.now(), durationMs: 10, privacyNote: "", scanStatus: "ready" };
}

/** What the panel shows and what of it is cut, measured in the page itself. */
const MEASURE = readFileSync(fileURLToPath(new URL("./quickPanelMeasure.js", import.meta.url)), "utf8");
const measure = (page) => page.evaluate(`(${MEASURE.replace(/^\/\/.*\n/gm, "")})()`);

// The panel fits its rows a frame after its content changes, so the fit is read once that
// settles: measured again while anything is cut (up to the flows' wait limit, which only a
// panel that never fits reaches), the last reading is asserted.
async function assertFits(page, what) {
  let reading = await measure(page);
  for (const deadline = Date.now() + WAIT_LIMIT_MS; reading.cut.length > 0 && Date.now() < deadline; ) {
    await new Promise((done) => setTimeout(done, 100));
    reading = await measure(page);
  }
  const { cut, shown, footerBottom } = reading;
  assert.deepEqual(cut, [], `${what}: ${cut.join("; ")}`);
  return { ...shown, footerBottom };
}

/**
 * Walks the panel through 0 to 5 providers with the mixer closed and open, checking the fit
 * at each step; `apps` is the mixer's application count to wait for (null without audio).
 */
async function walkProviders(win, { theme, apps, label }) {
  const { page } = win;
  const panel = page.getByRole("main", { name: "Painel rápido do tray" });
  await panel.getByText("TOP PROCESSOS").waitFor();
  await until(async () => (await page.locator(".qp-process").count()) === 5, "o painel não mostrou cinco processos");
  if ((await page.getAttribute("html", "data-theme")) !== theme) {
    await page.getByRole("button", { name: `Alternar para tema ${theme === "dark" ? "escuro" : "claro"}` }).click();
  }
  const mixer = page.getByRole("button", { name: /VOLUME MIXER/ });
  const seen = [];
  for (let count = 0; count <= PROVIDERS.length; count++) {
    if (count > 0) await win.emit("ondra://subscription-usage-updated", usageReport(PROVIDERS.slice(0, count)));
    const title = count > 0 ? `${count} DISPONÍVEIS` : "— DISPONÍVEIS";
    await panel.getByText(title, { exact: true }).waitFor();
    for (const open of [false, true]) {
      if ((await mixer.getAttribute("aria-expanded")) !== String(open)) await mixer.click();
      if (open && apps !== null) await panel.getByText(apps > 0 ? `${apps} APPS` : "Nenhum app com áudio ativo nesta saída.").waitFor();
      if (open && apps === null) await until(async () => (await page.getByText(/^O Core Audio não está disponível: /).count()) === 2, "o mixer não mostrou o motivo");
      const shown = await assertFits(page, `${label}, ${count} provedores, mixer ${open ? "aberto" : "fechado"}`);
      assert.ok(shown.processes >= 2, `só ${shown.processes} processos à vista`);
      assert.ok(shown.tiles >= Math.min(count, 2), `só ${shown.tiles} cotas à vista de ${count}`);
      if (open && apps) assert.ok(shown.apps >= Math.min(apps, 3), `só ${shown.apps} apps à vista`);
      seen.push(`${count}/${open ? "aberto" : "fechado"}: ${shown.tiles} cotas, ${shown.processes} processos, ${shown.apps} apps`);
      if (count === PROVIDERS.length || count === 0) await win.screenshot(`quick-panel-${label}-${count}-${open ? "mixer" : "closed"}-${theme}`);
    }
  }
  return seen;
}

export const quickPanelFlows = [
  {
    name: "painel rápido: o ✕ focado de um processo continua focado quando outro membro do grupo passa à frente",
    window: "tray-flyout",
    viewport: PANEL,
    async run(win) {
      groupWithChangingLeader(win);
      await win.load();
      const { page } = win;
      const row = page.locator(".qp-process", { hasText: "Editor de Teste" });
      await row.waitFor();
      await assertEndButtonKeepsFocus(page, row.getByRole("button", { name: "Fechar Editor de Teste" }), row.locator(".qp-process__memory"));
    },
  },
  ...["light", "dark"].map((theme) => ({
    name: `painel rápido em 390×740 no estado mais cheio, tema ${theme === "light" ? "claro" : "escuro"}, com o rodapé na janela`,
    run: onDaemon(async (pulse, open) => {
      const removeAfter = [];
      try {
        const win = await open(PANEL);
        await win.load();
        const { page } = win;
        // Without applications first, then with six of them on the default output.
        const mixer = page.getByRole("button", { name: /VOLUME MIXER/ });
        await until(async () => (await page.getByRole("combobox", { name: "Dispositivo de saída padrão" }).inputValue()) === "ondra_a", "a saída padrão não foi lida");
        const empty = await walkProviders(win, { theme, apps: 0, label: "sem-apps" });
        // The mixer lists one entry per executable: six copies of paplay under six names.
        const players = mkdtempSync(join(tmpdir(), "ondra-e2e-players-"));
        removeAfter.push(players);
        const paplay = execFileSync("sh", ["-c", "command -v paplay"], { encoding: "utf8" }).trim();
        ["Navegador", "Música", "Chamada de vídeo", "Jogo com um nome bem comprido", "Leitor de vídeo", "Notificações"].forEach((name, index) => {
          const program = join(players, `player-${index + 1}`);
          copyFileSync(paplay, program);
          chmodSync(program, 0o755);
          pulse.play("ondra_a", name, program);
        });
        if ((await mixer.getAttribute("aria-expanded")) !== "true") await mixer.click();
        await until(async () => {
          await page.getByRole("button", { name: "⟳ ATUALIZAR" }).click();
          return (await page.getByText("6 APPS").count()) === 1;
        }, "o mixer não mostrou os seis apps");
        // Back to no provider at all: the stored list would otherwise come back at once.
        await page.evaluate(() => window.localStorage.clear());
        await win.reload();
        const full = await walkProviders(win, { theme, apps: 6, label: "audio" });
        console.log(`     ${[...empty, ...full].join("\n     ")}`);
      } finally {
        for (const folder of removeAfter) rmSync(folder, { recursive: true, force: true });
      }
    }),
  })),
  ...["light", "dark"].map((theme) => ({
    name: `painel rápido em 390×740 sem servidor de áudio, tema ${theme === "light" ? "claro" : "escuro"}, com o rodapé na janela`,
    run: withoutServer(async (open) => {
      const win = await open(PANEL);
      await win.load();
      await win.page.getByText(/^O Core Audio não está disponível: /).first().waitFor();
      await walkProviders(win, { theme, apps: null, label: "sem-audio" });
    }),
  })),
  {
    name: "o painel rápido segue a saída que resta quando a saída padrão é desligada com o painel à frente",
    run: onDaemon(async (pulse, open) => {
      pulse.pactl("set-default-sink", "ondra_b");
      pulse.play("ondra_a", "Teste Ondra");
      const win = await open(PANEL);
      await win.load();
      const { page } = win;
      const output = page.getByRole("combobox", { name: "Dispositivo de saída padrão" });
      await until(async () => (await output.inputValue()) === "ondra_b", "a saída padrão não foi lida");
      await page.getByRole("button", { name: /VOLUME MIXER/ }).click();
      await page.getByRole("slider", { name: "Volume geral da saída Saida_B" }).waitFor();

      // Saida_B goes away; the server falls back to Saida_A. The panel stays in the
      // foreground and its next mixer read (the 5 s poll) answers Saida_A.
      const module = pulse
        .pactl("list", "short", "modules")
        .split("\n")
        .find((line) => line.includes("sink_name=ondra_b"))
        ?.split("\t")[0];
      assert.ok(module, "o módulo da Saida_B não foi achado");
      pulse.pactl("unload-module", module);
      const master = page.getByRole("slider", { name: "Volume geral da saída Saida_A" });
      await master.waitFor();
      await until(async () => (await output.inputValue()) === "ondra_a", "o seletor não passou para a Saida_A");
      assert.deepEqual(await output.locator("option:not([hidden])").allTextContents(), ["Saida_A"]);
      assert.ok(win.host.commands.filter((c) => c.cmd === "get_audio_devices").length >= 2, "a lista de dispositivos não foi lida de novo");

      // The next change goes to the output that exists, and succeeds.
      await master.fill("30");
      await until(() => /\/\s+30% \//.test(pulse.pactl("get-sink-volume", "ondra_a")), "o volume não chegou à Saida_A");
      await page.getByRole("slider", { name: "Volume de Teste Ondra" }).fill("45");
      await until(() => / 45% /.test(pulse.pactl("list", "sink-inputs")), "o volume do app não chegou ao servidor");
      assert.equal(await page.getByRole("alert").count(), 0, "o painel mostrou um erro");
      const changes = win.host.commands.filter((c) => c.cmd.startsWith("set_audio_mixer"));
      assert.deepEqual([...new Set(changes.map((c) => c.args.deviceId))], ["ondra_a"]);
      await win.screenshot("quick-panel-unplugged");
    }),
  },
];
