#!/usr/bin/env node
// End-to-end runner: each flow gets a fresh browser context and a fresh back end.
// Usage: npm run e2e [-- substring-of-a-flow-name]
import { flows } from "./flows.mjs";
import { cliPath } from "./host.mjs";
import { chromiumPath } from "./rig.mjs";
import { runFlows } from "./runner.mjs";

const filter = process.argv[2] ?? "";
const selected = flows.filter((flow) => flow.name.includes(filter));

console.log(`back end: ${cliPath()}`);
try {
  chromiumPath();
} catch (error) {
  console.error(`não foi possível abrir o Chromium: ${error.message}`);
  console.log(`0 passed, ${selected.length} failed`);
  process.exit(1);
}

await runFlows(flows, filter);
