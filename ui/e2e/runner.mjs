// Runs end-to-end flows one after another, each in a fresh window with a fresh back end, and
// ends the process with the outcome: used by the Chromium run and by the run against the
// Windows back end under Wine.
import { openWindow } from "./rig.mjs";

/** Runs the flows whose names hold `filter` and exits: 1 when one failed or none was chosen. */
export async function runFlows(flows, filter = "") {
  const selected = flows.filter((flow) => flow.name.includes(filter));
  let passed = 0;
  let failed = 0;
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
}
