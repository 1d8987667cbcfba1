// The back end for end-to-end runs: the headless host `ondra-cli`, one JSON
// request per line on its standard input, one JSON reply or event per line on
// its standard output.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { homeEnvironment } from "./seedFiles.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
export const DEFAULT_CLI = resolve(here, "../../build/bin/ondra-cli");

export function cliPath() {
  return process.env.ONDRA_CLI || DEFAULT_CLI;
}

/**
 * The user's folders of a run, all inside its own data folder: the back end measures and
 * cleans caches, temporary files and the trash below them, and lists recent files there,
 * so no run ever reads or deletes a real folder of the machine. A flow passes `env` to
 * point them at a tree it seeded.
 */
function seededFolders(dataDir) {
  return homeEnvironment(join(dataDir, "home"), join(dataDir, "tmp"));
}

export class Host {
  constructor({ onEvent = () => {}, window = "main", env = {} } = {}) {
    const cli = cliPath();
    if (!existsSync(cli)) throw new Error(`ondra-cli não encontrado em ${cli} (ONDRA_CLI muda o caminho)`);
    this.window = window;
    this.dataDir = mkdtempSync(join(tmpdir(), "ondra-e2e-"));
    this.nextId = 1;
    this.pending = new Map();
    this.stderr = "";
    this.commands = [];
    const command = cli.endsWith(".mjs") ? process.execPath : cli;
    const args = cli.endsWith(".mjs") ? [cli] : [];
    this.child = spawn(command, args, {
      env: { ...process.env, ...seededFolders(this.dataDir), ...env, LOCALAPPDATA: this.dataDir },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.child.stderr.on("data", (chunk) => {
      this.stderr = (this.stderr + chunk).slice(-4000);
    });
    this.exited = new Promise((done) => this.child.on("exit", (code, signal) => done({ code, signal })));
    this.exited.then(({ code, signal }) => {
      for (const { reject } of this.pending.values()) reject(new Error(`ondra-cli saiu (${code ?? signal})`));
      this.pending.clear();
    });
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      if (!line.trim()) return;
      let message;
      try {
        message = JSON.parse(line);
      } catch {
        this.stderr += `\nlinha inválida: ${line}`;
        return;
      }
      if (typeof message.event === "string") {
        onEvent(message.event, message.payload ?? null);
        return;
      }
      const waiting = this.pending.get(message.id);
      if (waiting) {
        this.pending.delete(message.id);
        waiting.resolve({ ok: message.ok === true, value: message.value ?? null });
      }
    });
  }

  /** Sends one command; resolves with {ok, value} as the shell's bridge would. */
  call(cmd, args = {}) {
    const id = this.nextId++;
    this.commands.push({ cmd, args });
    return new Promise((resolveReply, reject) => {
      this.pending.set(id, { resolve: resolveReply, reject });
      this.child.stdin.write(`${JSON.stringify({ id, cmd, args, window: this.window })}\n`);
    });
  }

  async close() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.stdin.end();
      const timer = setTimeout(() => this.child.kill("SIGKILL"), 3000);
      await this.exited;
      clearTimeout(timer);
    }
    rmSync(this.dataDir, { recursive: true, force: true });
  }
}
