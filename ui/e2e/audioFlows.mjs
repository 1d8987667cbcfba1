// The quick panel's audio section against the real back end and a PulseAudio daemon that the
// flow starts for itself (private socket, two null sinks, no hardware) and ends by its own
// process id; and without any daemon, where the section shows the back end's reason.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { openWindow, until, WAIT_LIMIT_MS } from "./rig.mjs";


/** Ends a child of this flow (and only it) and waits until it is gone. */
async function endChild(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((done) => child.once("exit", done));
  child.kill("SIGTERM");
  await gone;
}

/** A private daemon with the sinks "Saida_A" and "Saida_B"; null where it cannot start here. */
export async function startDaemon() {
  const dir = mkdtempSync(join(tmpdir(), "ondra-e2e-pulse-"));
  const socket = join(dir, "native");
  const env = {
    ...process.env,
    PULSE_SERVER: `unix:${socket}`,
    PULSE_RUNTIME_PATH: join(dir, "runtime"),
    PULSE_STATE_PATH: join(dir, "state"),
  };
  const daemon = spawn(
    "pulseaudio",
    [
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--disable-shm=yes",
      "--use-pid-file=no",
      "-L",
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      "-L",
      "module-null-sink sink_name=ondra_a sink_properties=device.description=Saida_A",
      "-L",
      "module-null-sink sink_name=ondra_b sink_properties=device.description=Saida_B",
    ],
    { env, stdio: "ignore" },
  );
  daemon.on("error", () => {});
  const pactl = (...args) => execFileSync("pactl", args, { env, encoding: "utf8", timeout: WAIT_LIMIT_MS });
  const sinks = () => {
    try {
      return existsSync(socket) ? pactl("list", "short", "sinks").trim().split("\n").length : 0;
    } catch {
      return 0;
    }
  };
  try {
    await until(() => daemon.exitCode !== null || sinks() === 2, "o daemon de áudio não respondeu");
  } catch {
    // left to the check below
  }
  if (sinks() !== 2) {
    await endChild(daemon);
    rmSync(dir, { recursive: true, force: true });
    return null;
  }
  const streams = [];
  return {
    env,
    pactl,
    /** A stream of silence on `sink`, named as an application would name it, played by `program`. */
    play(sink, name, program = "paplay") {
      // paplay takes a property's text in the locale's character set: without a UTF-8 locale
      // (CI runs with an empty environment) it refuses "Música" and does not play.
      const stream = spawn(program, ["--raw", `--device=${sink}`, `--property=application.name=${name}`, "/dev/zero"], {
        env: { ...env, LC_ALL: "C.UTF-8" },
        stdio: "ignore",
      });
      streams.push(stream);
    },
    async stop() {
      for (const stream of streams) await endChild(stream);
      await endChild(daemon);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** The quick panel's window with its back end on the given sound server. */
export async function panelWindow(pulseServer, viewport = { width: 380, height: 900 }) {
  const saved = { ...process.env };
  process.env.PULSE_SERVER = pulseServer;
  // The host's 500 ms for each sound-server command is the program's own; here the daemon, the
  // browser and the host share a machine that may be busy, and a read that ran out would leave
  // the panel without its outputs until it next came to the foreground.
  process.env.ONDRA_TEST_AUDIO_BUDGET_MS = "60000";
  try {
    return await openWindow({ viewport, window: "tray-flyout" });
  } finally {
    process.env = saved;
  }
}

/** Runs `flow(open)`, where `open(viewport)` opens the panel once; ends it and cleans up after. */
async function withPanel(pulseServer, flow, cleanUp) {
  let win = null;
  const open = async (viewport) => (win = await panelWindow(pulseServer, viewport));
  try {
    await flow(open);
  } finally {
    await win?.close();
    await cleanUp();
  }
  assert.deepEqual(win.problems, [], win.problems.join("\n"));
}

/**
 * A flow of the quick panel on a private daemon: `flow(pulse, open)`. Where no daemon can start
 * here the flow is skipped and says so; the panel must report no problem.
 */
export function onDaemon(flow) {
  return async () => {
    const pulse = await startDaemon();
    if (!pulse) {
      console.log("     (pulado: o daemon do PulseAudio não pôde iniciar aqui)");
      return;
    }
    await withPanel(pulse.env.PULSE_SERVER, (open) => flow(pulse, open), () => pulse.stop());
  };
}

/** A flow of the quick panel with no sound server at all: its back end's socket does not exist. */
export function withoutServer(flow) {
  return async () => {
    const dir = mkdtempSync(join(tmpdir(), "ondra-e2e-nopulse-"));
    await withPanel(`unix:${join(dir, "absent")}`, flow, () => rmSync(dir, { recursive: true, force: true }));
  };
}

export const audioFlows = [
  {
    name: "o painel rápido troca a saída padrão e ajusta o volume de um app num servidor de áudio de teste",
    run: onDaemon(async (pulse, open) => {
      pulse.play("ondra_b", "Teste Ondra");
      const win = await open();
      await win.load();
      const { page } = win;
      const output = page.getByRole("combobox", { name: "Dispositivo de saída padrão" });
      await until(async () => (await output.inputValue()) === "ondra_a", "a saída padrão não foi lida");
      assert.deepEqual(await output.locator("option").allTextContents(), ["Saida_A", "Saida_B"]);
      assert.equal(await page.getByRole("combobox", { name: "Dispositivo de entrada padrão" }).isDisabled(), true);

      await page.getByRole("button", { name: /VOLUME MIXER/ }).click();
      await page.getByText("Nenhum app com áudio ativo nesta saída.").waitFor();
      await output.selectOption("ondra_b");
      // The open mixer follows the new default output by itself.
      const slider = page.getByRole("slider", { name: "Volume de Teste Ondra" });
      await slider.waitFor();
      assert.equal(pulse.pactl("get-default-sink").trim(), "ondra_b");
      await page.getByText("1 APP").waitFor();
      await win.screenshot("audio-panel-mixer");

      await slider.fill("30");
      await until(() => / 30% /.test(pulse.pactl("list", "sink-inputs")), "o volume do app não chegou ao servidor");
      await page.getByRole("button", { name: "Silenciar Teste Ondra" }).click();
      await page.getByRole("button", { name: "Ativar som de Teste Ondra" }).waitFor();
      await page.getByText("MUDO").waitFor();
      assert.match(pulse.pactl("list", "sink-inputs"), /Mute: yes/);

      await page.getByRole("button", { name: "Silenciar saída Saida_B" }).click();
      await page.getByRole("button", { name: "Ativar som da saída Saida_B" }).waitFor();
      assert.match(pulse.pactl("get-sink-mute", "ondra_b"), /yes/);
      await win.screenshot("audio-panel-muted");
    }),
  },
  {
    name: "sem servidor de áudio o painel rápido mostra o motivo no lugar dos seletores",
    run: withoutServer(async (open) => {
      const win = await open();
      await win.load();
      const { page } = win;
      await page.getByText(/^O Core Audio não está disponível: /).first().waitFor();
      assert.equal(await page.getByRole("combobox", { name: "Dispositivo de saída padrão" }).count(), 0);
      await page.getByRole("button", { name: /VOLUME MIXER/ }).click();
      await until(async () => (await page.getByText(/^O Core Audio não está disponível: /).count()) === 2, "o mixer não mostrou o motivo");
      await win.screenshot("audio-panel-unavailable");
    }),
  },
];
