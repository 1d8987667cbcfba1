#!/usr/bin/env node
// A tiny stand-in for ondra-cli, for working on the page before the back end
// answers a command: ONDRA_CLI=ui/e2e/standin-cli.mjs npm run e2e.
// The committed flows run against the real ondra-cli.
import { createInterface } from "node:readline";

const answers = {
  get_current_window_label: (_args, window) => window || "main",
  is_current_window_foreground: () => true,
  get_debug_mode: () => false,
  frontend_ready: () => null,
  set_tray_icon_theme: () => null,
  minimize_to_tray: () => null,
  minimize_to_tray_and_remember: () => null,
  record_client_error: () => null,
};

createInterface({ input: process.stdin }).on("line", (line) => {
  if (!line.trim()) return;
  const { id, cmd, args, window } = JSON.parse(line);
  const answer = answers[cmd];
  const reply = answer
    ? { id, ok: true, value: answer(args, window) }
    : { id, ok: false, value: `Comando ainda não disponível nesta versão: ${cmd}` };
  process.stdout.write(`${JSON.stringify(reply)}\n`);
});
