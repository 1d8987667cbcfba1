// The scan of "/" through the page in the end-to-end rig, run by hand: the time from
// PARAR VARREDURA to "VARREDURA CANCELADA EM CACHE", the largest live tree an event
// carried (bytes of its JSON text), the largest command answer, and the longest task of
// the page during the scan and while it shows the answer (the browser's long-task
// records). Goals: 1 s, 150 KB and 100 ms.
//
//   (cd ui && npm run build)
//   ONDRA_CLI=build-bench/bin/ondra-cli node bench/disk_scan/page_cancel.mjs [seconds before the stop] [--objects]
//
// The desktop shell hands each answer and event to the page as JSON text, which the page
// parses. The rig's own channel (the browser's devtools protocol) carries them as
// structured objects instead, and decoding such a message costs the page's main thread
// far more than the page's own work (a 2 MB answer: most of a second). So events reach
// the page as text, and an answer over 64 KiB is fetched by the page as text, off the
// devtools channel; the page parses both. --objects keeps the rig's channel, to compare.
import { createInterface } from "node:readline";
import { openWindow, waitForPanel } from "../../ui/e2e/rig.mjs";

const scanSeconds = Number(process.argv.slice(2).find((arg) => /^\d/.test(arg)) ?? 10);
const asObjects = process.argv.includes("--objects");
const LARGE_ANSWER = 64 * 1024;
const ANSWERS = "http://ipc.localhost/__bench/answer/";

const win = await openWindow({ viewport: { width: 1200, height: 780 } });
// The live trees are measured as the back end writes them, so that measuring costs the
// page nothing.
const live = { trees: 0, largest: 0 };
createInterface({ input: win.host.child.stdout }).on("line", (line) => {
  if (!line.includes('"partialResult"')) return;
  const tree = JSON.parse(line).payload?.partialResult;
  if (!tree) return;
  live.trees += 1;
  live.largest = Math.max(live.largest, Buffer.byteLength(JSON.stringify(tree)));
});
const realCall = win.host.call.bind(win.host);
const answers = new Map();
let largestAnswer = 0;
let nextAnswer = 1;
win.host.call = async (cmd, args) => {
  if (cmd === "get_system_drives") return { ok: true, value: [{ path: "/", label: "Sistema (/)", totalBytes: null, freeBytes: null }] };
  const reply = await realCall(cmd, args);
  const text = JSON.stringify(reply);
  largestAnswer = Math.max(largestAnswer, Buffer.byteLength(text));
  if (asObjects || text.length < LARGE_ANSWER) return reply;
  const id = String(nextAnswer++);
  answers.set(id, text);
  return { ok: true, value: { __benchAnswer: id } };
};
// The rig hands each event to the page through page.evaluate with the payload as a
// structured argument; as text, parsed in the page, it reaches the page as it does from
// the desktop shell.
if (!asObjects) {
  const evaluate = win.page.evaluate.bind(win.page);
  win.page.evaluate = (fn, arg) =>
    String(fn).includes("__ondraEvent?.(n, p)") && Array.isArray(arg)
      ? evaluate(([n, text]) => window.__ondraEvent?.(n, JSON.parse(text)), [arg[0], JSON.stringify(arg[1])])
      : evaluate(fn, arg);
}
await win.page.route(`${ANSWERS}*`, (route) => {
  const id = route.request().url().slice(ANSWERS.length);
  const text = answers.get(id) ?? "null";
  answers.delete(id);
  route.fulfill({ status: 200, contentType: "application/json", headers: { "Access-Control-Allow-Origin": "*" }, body: text });
});
await win.page.addInitScript((base) => {
  const channel = window.webkit.messageHandlers.ondra;
  const post = channel.postMessage;
  channel.postMessage = async (message) => {
    const reply = await post(message);
    // The scan's answer closes the live phase: what follows is drawing the whole result.
    if (message?.cmd === "start_disk_scan" && window.__scanBench) window.__scanBench.answeredAt = performance.now();
    const id = reply?.value?.__benchAnswer;
    if (!id) return reply;
    const text = await (await fetch(base + id)).text();
    return JSON.parse(text);
  };
}, ANSWERS);
try {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
  await page.getByRole("navigation", { name: "Navegação principal" }).getByRole("button", { name: "Armazenamento" }).click();
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).waitFor();
  await page.evaluate(() => {
    const seen = { tasks: [], since: performance.now(), stop: Infinity, answeredAt: null };
    window.__scanBench = seen;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        if (entry.startTime >= seen.since) seen.tasks.push([entry.startTime, entry.duration]);
      }
    }).observe({ type: "longtask", buffered: true });
  });
  await page.evaluate(() => (window.__scanBench.since = performance.now()));
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).click();
  await page.waitForTimeout(scanSeconds * 1000);
  // A warm, quiet machine may finish the scan before the stop: then its end is measured.
  const stopAt = Date.now();
  await page.evaluate(() => (window.__scanBench.stop = performance.now()));
  const stop = page.getByRole("button", { name: "PARAR VARREDURA" });
  await stop.click({ timeout: 1000 }).catch(() => {});
  // A light poll of one element: the rig's own locators query the whole page each frame.
  const tag = await page.waitForFunction(
    () => {
      const text = document.querySelector(".da-strip__tag")?.textContent;
      return (text === "VARREDURA CANCELADA EM CACHE" || text === "RESULTADO EM CACHE") && text;
    },
    null,
    { polling: 100, timeout: 300_000 },
  );
  const stopped = (await tag.jsonValue()) === "VARREDURA CANCELADA EM CACHE";
  const stopMs = stopped ? Date.now() - stopAt : null;
  // The map is drawn after the answer shows: its task counts too.
  await page.waitForTimeout(1000);
  const seen = await page.evaluate(() => window.__scanBench);
  const longest = (tasks) => Math.round(Math.max(0, ...tasks.map(([, duration]) => duration)));
  console.log(
    JSON.stringify({
      answers: asObjects ? "objects" : "text",
      finishedBeforeStop: !stopped,
      stopToCancelledMs: stopMs,
      liveTrees: live.trees,
      largestLiveTreeBytes: live.largest,
      largestAnswerBytes: largestAnswer,
      longTasks: seen.tasks.length,
      longestTaskMs: longest(seen.tasks),
      longestTaskBeforeStopMs: longest(seen.tasks.filter(([start]) => start < seen.stop)),
      longestTaskWhileLiveMs: longest(seen.tasks.filter(([start]) => start < (seen.answeredAt ?? Infinity))),
      scanMs: seen.answeredAt ? Math.round(seen.answeredAt - seen.since) : null,
    }),
  );
} finally {
  await win.close().catch(() => {});
}
