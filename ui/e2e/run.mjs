#!/usr/bin/env node
// End-to-end runner: each flow gets a fresh browser context and a fresh back end.
// Usage: npm run e2e [-- substring-of-a-flow-name]
import { flows } from "./flows.mjs";
import { cliPath } from "./host.mjs";
import { chromiumPath, openWindow } from "./rig.mjs";

const filter = process.argv[2] ?? "";
const selected = flows.filter((flow) => flow.name.includes(filter));
let passed = 0;
let failed = 0;

console.log(`back end: ${cliPath()}`);
try {
  chromiumPath();
} catch (error) {
  console.error(`não foi possível abrir o Chromium: ${error.message}`);
  console.log(`0 passed, ${selected.length} failed`);
  process.exit(1);
}

for (const flow of selected) {
  const started = Date.now();
  let win;
  let prepared;
  try {
    // A flow may seed files first; its `env` reaches the back end and `remove` runs at the end.
    prepared = flow.prepare?.();
    win = await openWindow({ viewport: flow.viewport, window: flow.window, env: prepared?.env });
    await flow.run(win, prepared);
    if (win.problems.length > 0) throw new Error(win.problems.join("\n"));
    passed++;
    console.log(`ok   ${flow.name} (${Date.now() - started} ms)`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${flow.name}\n     ${String(error?.stack ?? error).split("\n").join("\n     ")}`);
    if (win?.problems.length) console.log(`     problemas: ${win.problems.join("\n     ")}`);
    if (win?.host.stderr) console.log(`     ondra-cli: ${win.host.stderr.trim()}`);
  } finally {
    await win?.close().catch(() => {});
    prepared?.remove?.();
  }
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed > 0 || selected.length === 0 ? 1 : 0);
