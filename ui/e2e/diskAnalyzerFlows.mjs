// The disk analyzer against the real scan of the back end: a small folder made for
// the run, and /usr for the screenshots.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { fakeOpeners, openSection, openWindow, WAIT_LIMIT_MS, waitForPanel } from "./rig.mjs";

/**
 * A window whose back end finds the fake openers first on its search path and offers
 * one "drive": the folder under test. The scan, the cache and the opening are real.
 */
async function analyzerWindow({ viewport, folder, openers }) {
  const savedPath = process.env.PATH;
  process.env.PATH = `${openers.dir}${delimiter}${savedPath}`;
  let win;
  try {
    win = await openWindow({ viewport });
  } finally {
    process.env.PATH = savedPath;
  }
  const realCall = win.host.call.bind(win.host);
  win.host.call = (cmd, args) =>
    cmd === "get_system_drives"
      ? Promise.resolve({ ok: true, value: [{ path: folder, label: `Pasta de teste (${folder})`, totalBytes: null, freeBytes: null }] })
      : realCall(cmd, args);
  return win;
}

async function openAnalyzer(win) {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
  await openSection(page, "Armazenamento");
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).waitFor();
}

/** Records what the progress strip showed and which progress events arrived. */
async function watchScan(page) {
  await page.evaluate(() => {
    const seen = { strips: [], events: [] };
    window.__diskScanSeen = seen;
    const deliver = window.__ondraEvent;
    window.__ondraEvent = (name, payload) => {
      if (name === "ondra://disk-scan-progress") {
        seen.events.push({ currentPath: payload?.currentPath, partial: Boolean(payload?.partialResult) });
      }
      deliver?.(name, payload);
    };
    new MutationObserver(() => {
      const strip = document.querySelector(".da-strip--progress");
      const text = strip?.textContent ?? "";
      if (text && seen.strips.at(-1) !== text) seen.strips.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

// The walk runs at the lowest processor priority, so on a busy machine even a small
// tree can take a while.
export async function scan(page) {
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).click();
  // A refused scan shows its reason in the banner; say it rather than wait out the timeout.
  const refused = page
    .getByRole("alert")
    .waitFor({ timeout: 240_000 })
    .then(async () => {
      throw new Error(`a varredura falhou: ${await page.getByRole("alert").textContent()}`);
    });
  await Promise.race([page.getByText("RESULTADO EM CACHE").waitFor({ timeout: 240_000 }), refused]);
  refused.catch(() => {});
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).waitFor();
}

async function withOpeners(run) {
  const openers = fakeOpeners();
  let win;
  try {
    win = await run(openers, (w) => (win = w));
    if (win?.problems.length) throw new Error(win.problems.join("\n"));
  } finally {
    await win?.close().catch(() => {});
    openers.remove();
  }
}

export const diskAnalyzerFlows = [
  {
    name: "o analisador varre uma pasta, mostra o progresso e o resultado e revela um item",
    async run() {
      const folder = mkdtempSync(join(tmpdir(), "ondra-varredura-"));
      try {
        mkdirSync(join(folder, "fotos", "viagem"), { recursive: true });
        mkdirSync(join(folder, "documentos"));
        writeFileSync(join(folder, "fotos", "viagem", "praia grande.jpg"), Buffer.alloc(300_000, 1));
        writeFileSync(join(folder, "documentos", "relatorio.pdf"), Buffer.alloc(120_000, 2));
        for (let i = 0; i < 400; i++) writeFileSync(join(folder, "documentos", `nota-${i}.txt`), `nota ${i}\n`);

        await withOpeners(async (openers, keep) => {
          const win = keep(await analyzerWindow({ viewport: { width: 1200, height: 780 }, folder, openers }));
          const { page } = win;
          await openAnalyzer(win);
          const picker = page.getByRole("combobox", { name: "Selecionar unidade de disco" });
          assert.equal(await picker.inputValue(), folder);
          await page.getByText("Nenhuma varredura realizada").waitFor();

          await watchScan(page);
          await scan(page);
          const seen = await page.evaluate(() => window.__diskScanSeen);
          assert.ok(seen.strips.some((text) => text.startsWith("Varrendo:")), `faixa de progresso: ${JSON.stringify(seen.strips)}`);
          assert.equal(seen.events.at(-1)?.currentPath, "Varredura concluída");
          assert.ok(seen.events.some((event) => event.partial), "nenhuma árvore parcial chegou");
          assert.equal(seen.events.filter((event) => event.currentPath === "Varredura concluída").length, 1);

          const tree = page.getByRole("region", { name: "Árvore de ocupação de disco" });
          const folderName = folder.split("/").pop();
          await tree.locator(".da-name", { hasText: folderName }).waitFor();
          for (const name of ["fotos", "documentos"]) await tree.locator(".da-name", { hasText: new RegExp(`^${name}$`) }).waitFor();
          assert.equal(await page.getByRole("alert").count(), 0);

          // The largest files: the photo first, and it is what "Explorar" reveals.
          await page.getByRole("button", { name: "MAIORES ARQUIVOS" }).click();
          const first = tree.locator(".da-row").first();
          assert.match(await first.textContent(), /#1.*praia grande\.jpg.*JPG.*ARQUIVO/);
          await first.getByRole("button", { name: "Explorar" }).click();
          const target = join(folder, "fotos", "viagem", "praia grande.jpg");
          const expected = `file://${target.replace(/ /g, "%20")}`;
          await page.waitForFunction(() => true);
          for (const deadline = Date.now() + WAIT_LIMIT_MS; Date.now() < deadline && !openers.lines().some((line) => line.includes(expected)); ) {
            await new Promise((done) => setTimeout(done, 100));
          }
          assert.ok(
            openers.lines().some((line) => line.startsWith("gdbus") && line.includes("ShowItems") && line.includes(expected)),
            `aberturas registradas: ${openers.lines().join(" | ")}`,
          );
          assert.ok(win.host.commands.some((c) => c.cmd === "open_disk_item" && c.args.path === target && c.args.reveal === true));
          assert.equal(await page.getByRole("alert").count(), 0);

          // The treemap drew the folder on its canvas.
          await page.getByRole("button", { name: "TODOS OS ITENS" }).click();
          const painted = await page.evaluate(() => {
            const canvas = document.querySelector(".da-map__canvas");
            if (!canvas || canvas.width === 0) return false;
            const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
            for (let i = 3; i < pixels.length; i += 4 * 97) if (pixels[i] > 0) return true;
            return false;
          });
          assert.ok(painted, "o treemap não desenhou nada");
        });
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  },
  {
    name: "o analisador mostra as linhas da árvore depois de EXPANDIR, rolar e RECOLHER ou buscar, e a linha de status a 960 × 640",
    async run() {
      const folder = mkdtempSync(join(tmpdir(), "ondra-varredura-"));
      try {
        // 40 folders of 30 files: EXPANDIR opens some 1,200 rows, far more than the body shows.
        for (let i = 0; i < 40; i++) {
          const sub = join(folder, `pasta-${String(i).padStart(2, "0")}`);
          mkdirSync(sub);
          for (let j = 0; j < 30; j++) writeFileSync(join(sub, `arquivo-${String(j).padStart(2, "0")}.bin`), Buffer.alloc(100 + i * 30 + j));
        }
        await withOpeners(async (openers, keep) => {
          const win = keep(await analyzerWindow({ viewport: { width: 960, height: 640 }, folder, openers }));
          // Telemetry that cannot be read keeps its text in the frame's status line.
          const call = win.host.call;
          win.host.call = (cmd, args) =>
            cmd === "get_system_overview" ? Promise.resolve({ ok: false, value: "falha de teste" }) : call(cmd, args);
          const { page } = win;
          await openAnalyzer(win);
          await scan(page);
          const folderName = folder.split("/").pop();
          const body = page.getByRole("rowgroup", { name: /Linhas da árvore/ });
          const shownNames = () =>
            body.evaluate((element) => {
              const box = element.getBoundingClientRect();
              return [...element.querySelectorAll(".da-row")]
                .filter((row) => {
                  const r = row.getBoundingClientRect();
                  return r.bottom > box.top && r.top < box.bottom;
                })
                .map((row) => row.querySelector(".da-name")?.textContent);
            });

          for (const close of ["RECOLHER", "busca"]) {
            await page.getByRole("button", { name: "EXPANDIR", exact: true }).click();
            await body.evaluate((element) => element.scrollTo(0, element.scrollHeight));
            await page.waitForFunction(() => {
              const names = [...document.querySelectorAll(".da-tree .da-name")].map((element) => element.textContent);
              return names.includes("arquivo-00.bin") && !names.includes("pasta-00");
            });
            if (close === "RECOLHER") {
              await page.getByRole("button", { name: "RECOLHER", exact: true }).click();
              await page.waitForFunction((name) => document.querySelector(".da-tree .da-name")?.textContent === name, folderName);
              // The focus row stays open: its own folders show, from the largest.
              assert.deepEqual((await shownNames()).slice(0, 3), [folderName, "pasta-39", "pasta-38"]);
            } else {
              await page.getByRole("searchbox", { name: "Filtrar pastas ou arquivos" }).fill("pasta-07/arquivo-2");
              await page.waitForFunction(() => document.querySelectorAll(".da-tree .da-name").length === 12);
              const names = await shownNames();
              assert.deepEqual(names.slice(0, 3), [folderName, "pasta-07", "arquivo-29.bin"]);
              await page.getByRole("searchbox", { name: "Filtrar pastas ou arquivos" }).fill("");
            }
            assert.equal(await body.evaluate((element) => element.scrollTop), 0);
          }

          // The tooltip of a box stands above the point where the pointer rests on it.
          const map = page.locator(".da-map__canvas");
          await map.scrollIntoViewIfNeeded();
          const area = await map.boundingBox();
          const pointer = { x: area.x + area.width * 0.5, y: area.y + 12 };
          await page.mouse.move(pointer.x, pointer.y);
          const tip = await page.getByRole("tooltip").boundingBox();
          assert.ok(tip.y + tip.height <= pointer.y, `dica em ${JSON.stringify(tip)}, ponteiro em ${JSON.stringify(pointer)}`);
          await page.mouse.move(0, 0);

          // The status line follows the analyzer: below the tree, never over it, and in the
          // window with the split view when the page is scrolled to its end.
          const status = page.locator(".status-line");
          await status.waitFor();
          await page.locator(".workspace").evaluate((element) => element.scrollTo(0, element.scrollHeight));
          const line = await status.boundingBox();
          const tree = await page.getByRole("region", { name: "Árvore de ocupação de disco" }).boundingBox();
          assert.ok(tree.y + tree.height <= line.y, `árvore ${JSON.stringify(tree)}, linha de status ${JSON.stringify(line)}`);
          assert.ok(line.y + line.height <= 640, `linha de status fora da janela: ${JSON.stringify(line)}`);
          const view = await page.locator(".workspace").boundingBox();
          assert.ok(tree.y >= view.y, `árvore acima da área de trabalho: ${JSON.stringify(tree)}`);
          await win.screenshot("disk-analyzer-status-960x640");
        });
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  },
  {
    name: "o analisador depois de varrer /usr, nos dois temas e nos dois tamanhos",
    async run() {
      await withOpeners(async (openers, keep) => {
        const win = keep(await analyzerWindow({ viewport: { width: 1200, height: 780 }, folder: "/usr", openers }));
        const { page } = win;
        await openAnalyzer(win);
        await scan(page);
        const map = page.locator(".da-map__canvas");
        for (const [width, height] of [
          [1200, 780],
          [960, 640],
        ]) {
          await page.setViewportSize({ width, height });
          for (const theme of ["light", "dark"]) {
            if ((await page.getAttribute("html", "data-theme")) !== theme) {
              await page.getByRole("button", { name: theme === "dark" ? "Alternar para tema escuro" : "Alternar para tema claro" }).click();
            }
            await page.getByRole("button", { name: "EXPANDIR", exact: true }).click();
            await page.locator(".workspace").evaluate((element) => element.scrollTo(0, 0));
            await win.screenshot(`disk-analyzer-${width}x${height}-${theme}`);
            // The split view fits the window: scrolled to its end, tree and treemap show whole.
            await page.locator(".workspace").evaluate((element) => element.scrollTo(0, element.scrollHeight));
            await win.screenshot(`disk-analyzer-split-${width}x${height}-${theme}`);
            await page.locator(".workspace").evaluate((element) => element.scrollTo(0, 0));
            await page.getByRole("button", { name: "RECOLHER", exact: true }).click();
            await map.scrollIntoViewIfNeeded();
            const box = await map.boundingBox();
            await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.5);
            await page.getByRole("tooltip").waitFor();
            await win.screenshot(`disk-analyzer-map-${width}x${height}-${theme}`);
            await page.mouse.move(0, 0);
          }
        }
      });
    },
  },
];
