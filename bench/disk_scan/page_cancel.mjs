// The scan of "/" through the page in the end-to-end rig, run by hand: the time from
// PARAR VARREDURA to "VARREDURA CANCELADA EM CACHE", the largest live tree an event
// carried (bytes of its JSON text), and the longest task of the page during the scan
// (the browser's long-task records). Goals: 1 s, 150 KB and 100 ms.
//
//   (cd ui && npm run build)
//   ONDRA_CLI=build-bench/bin/ondra-cli node bench/disk_scan/page_cancel.mjs [seconds before the stop]
import { openWindow, waitForPanel } from "../../ui/e2e/rig.mjs";

const scanSeconds = Number(process.argv[2] ?? 10);
const win = await openWindow({ viewport: { width: 1200, height: 780 } });
const realCall = win.host.call.bind(win.host);
win.host.call = (cmd, args) =>
  cmd === "get_system_drives"
    ? Promise.resolve({ ok: true, value: [{ path: "/", label: "Sistema (/)", totalBytes: null, freeBytes: null }] })
    : realCall(cmd, args);
try {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
  await page.getByRole("navigation", { name: "Navegação principal" }).getByRole("button", { name: "Armazenamento" }).click();
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).waitFor();
  await page.evaluate(() => {
    const seen = { largestTree: 0, trees: 0, longestTask: 0, longTasks: 0, since: performance.now() };
    window.__scanBench = seen;
    const deliver = window.__ondraEvent;
    window.__ondraEvent = (name, payload) => {
      if (name === "ondra://disk-scan-progress" && payload?.partialResult) {
        seen.trees += 1;
        seen.largestTree = Math.max(seen.largestTree, new TextEncoder().encode(JSON.stringify(payload.partialResult)).length);
      }
      deliver?.(name, payload);
    };
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.startTime < seen.since) continue;
        seen.longTasks += 1;
        seen.longestTask = Math.max(seen.longestTask, entry.duration);
      }
    }).observe({ type: "longtask", buffered: true });
  });
  await page.evaluate(() => (window.__scanBench.since = performance.now()));
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).click();
  await page.waitForTimeout(scanSeconds * 1000);
  const stopAt = Date.now();
  await page.getByRole("button", { name: "PARAR VARREDURA" }).click();
  await page.getByText("VARREDURA CANCELADA EM CACHE").waitFor({ timeout: 300_000 });
  const stopMs = Date.now() - stopAt;
  const seen = await page.evaluate(() => window.__scanBench);
  console.log(
    JSON.stringify({
      stopToCancelledMs: stopMs,
      liveTrees: seen.trees,
      largestLiveTreeBytes: seen.largestTree,
      longTasks: seen.longTasks,
      longestTaskMs: Math.round(seen.longestTask),
    }),
  );
} finally {
  await win.close().catch(() => {});
}
