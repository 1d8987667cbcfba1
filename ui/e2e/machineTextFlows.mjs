// Names as the machine really has them, in a real browser against the real back end: files
// with each bidirectional control, invisible characters, combining marks, emoji and CJK,
// scanned from disk, and a process group whose name turns itself around. What is judged is
// what the engine draws (the order of the letters on the screen), the tooltips and the
// accessible names, and where the keyboard is after each action.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { filesKeepTheirExtension, scannedAnalyzer } from "./layoutFlows.mjs";
import { startOwnSleeper } from "./overviewFlows.mjs";
import { openSection, until, waitForPanel } from "./rig.mjs";
import { homeEnvironment } from "./seedFiles.mjs";

const BIDI = [0x061c, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069];
const BIDI_NAMES = ["ALM", "LRM", "RLM", "LRE", "RLE", "PDF", "LRO", "RLO", "LRI", "RLI", "FSI", "PDI"];
const INVISIBLE = [0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0x00ad];

/** The file names of the scanned folder: each fits the file system's 255 bytes. */
const HOSTILE_FILES = [
  ...BIDI.map((code) => `fatura${String.fromCodePoint(code)}fdp.exe`),
  ...INVISIBLE.map((code) => `Goo${String.fromCodePoint(code)}gle Chrome ${code.toString(16)}.exe`),
  "Ame\u0301lia\u0308\u0301\u0323 relato\u0301rio.pdf",
  "👩‍💻 Relatório ❤️.pdf",
  "報告書_最終版（確定）.pdf",
  `fatura.pdf${" ".repeat(120)}.exe`,
];

// Hidden characters, as the page marks them: bidirectional controls and default-ignorables
// (an emoji's own joiner and selector are drawn as the emoji, and the names above use them
// only there).
const OBEYED = /[\u00ad\u061c\u200b-\u200f\u202a-\u202e\u2060-\u206f\ufeff]/u;
const isEmoji = (name) => /\p{Extended_Pictographic}/u.test(name);

function seededFolder() {
  const root = mkdtempSync(join(tmpdir(), "ondra-hostile-"));
  const folder = join(root, "nomes");
  mkdirSync(folder);
  HOSTILE_FILES.forEach((name, index) => writeFileSync(join(folder, name), Buffer.alloc(1000 + index * 10, 1)));
  return root;
}

/** The analyzer with `folder` as its only drive, scanned once by the real back end, every folder open. */
async function scanned(win, folder) {
  await scannedAnalyzer(win, folder, "Nomes hostis");
  await win.page.getByRole("button", { name: "EXPANDIR", exact: true }).click();
}

/**
 * For each drawn element: its text, its tooltip, whether its letters stand on the screen in
 * the order they are read (left to right for these names), and what a hidden character left.
 */
function drawnNames(page, selector) {
  return page.$$eval(selector, (elements) =>
    elements.map((element) => {
      const lefts = [];
      const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let at = 0; at < node.data.length; at++) {
          if (!/[A-Za-z0-9.]/.test(node.data[at])) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          const box = range.getBoundingClientRect();
          // A letter cut away (the end of a name's head under its ellipsis) is not drawn.
          const clip = (node.parentElement.closest(".machine-text__head") ?? element).getBoundingClientRect();
          if (box.width > 0 && box.right <= clip.right + 0.5 && box.left >= clip.left - 0.5) lefts.push(box.left);
        }
      }
      return {
        text: element.textContent,
        title: element.getAttribute("title") ?? element.closest("[title]")?.getAttribute("title") ?? "",
        inOrder: lefts.every((left, index) => index === 0 || left > lefts[index - 1] - 0.5),
        letters: lefts.length,
      };
    }),
  );
}

function judge(names, where) {
  assert.ok(names.length > 0, `nada desenhado em ${where}`);
  for (const name of names) {
    if (!isEmoji(name.text)) {
      assert.ok(!OBEYED.test(name.text), `${where}: ${JSON.stringify(name.text)} desenha um caractere oculto`);
      assert.ok(!OBEYED.test(name.title), `${where}: a dica de ${JSON.stringify(name.text)} tem um caractere oculto`);
    }
    assert.ok(name.inOrder, `${where}: as letras de ${JSON.stringify(name.text)} não estão na ordem de leitura`);
  }
}

/**
 * A process of this flow's own, large enough to rank among the back end's groups, shown to
 * the page under a hostile name: the back end ends it by its id, as it would any group.
 */
function hostileGroup(win, hostile) {
  const sleeper = startOwnSleeper();
  let ended = false;
  sleeper.exited.then(() => (ended = true));
  const realCall = win.host.call.bind(win.host);
  win.host.call = async (cmd, args) => {
    const answer = await realCall(cmd, args);
    if (cmd !== "get_system_overview" || !answer.ok || ended) return answer;
    const groups = answer.value.topProcesses;
    const own = groups.find((group) => group.name === sleeper.name);
    if (!own) return answer;
    const renamed = { ...own, name: hostile, displayName: hostile, publisher: hostile };
    return { ok: true, value: { ...answer.value, topProcesses: [renamed, ...groups.filter((group) => group !== own)] } };
  };
  return sleeper;
}

const rail = (page) => page.getByRole("navigation", { name: "Navegação principal" });
const focusIsOnBody = (page) => page.evaluate(() => document.activeElement === null || document.activeElement === document.body);

export const machineTextFlows = [
  {
    name: "nomes hostis: a árvore e a lista de maiores arquivos desenham cada nome na ordem de leitura, marcas à vista",
    // Tall enough for every row of the folder to be drawn at once.
    viewport: { width: 1200, height: 1200 },
    async run(win) {
      const root = seededFolder();
      try {
        await scanned(win, root);
        const { page } = win;
        await page.getByRole("button", { name: "TREE WINDOW" }).click();
        const rows = await drawnNames(page, ".da-tree .da-row .da-name");
        await win.screenshot("hostile-names-tree");
        judge(rows, "árvore");
        // Every hostile file shows up, each with its marks in place of what it hid.
        for (const abbreviation of BIDI_NAMES) {
          assert.ok(rows.some((row) => row.text.includes(`⟦${abbreviation}⟧`)), `${abbreviation} sem marca na árvore: ${rows.map((row) => row.text).join(" | ")}`);
          assert.ok(rows.some((row) => row.text === `fatura⟦${abbreviation}⟧fdp.exe`), `${abbreviation} sem marca na árvore`);
        }
        assert.equal(rows.filter((row) => /^Goo⟦[A-Z]+⟧gle Chrome/.test(row.text)).length, INVISIBLE.length, "um caractere invisível não foi marcado");
        // The expand buttons name their folder.
        await page.getByRole("button", { name: "Recolher pasta nomes" }).waitFor();
        await win.screenshot("hostile-names-tree");

        await page.getByRole("button", { name: "MAIORES ARQUIVOS" }).click();
        judge(await drawnNames(page, ".da-tree .da-row .da-name"), "maiores arquivos");
        // The filter finds a name written with invisible characters.
        await page.getByRole("searchbox", { name: "Filtrar pastas ou arquivos" }).fill("google chrome");
        assert.equal(await page.locator(".da-tree .da-row .da-name").count(), INVISIBLE.length, "a busca não ignora os caracteres invisíveis");
        await win.screenshot("hostile-names-largest");
      } finally {
        rmSync(root, { recursive: true, force: true });
      }
    },
  },
  ...[
    { width: 960, height: 640 },
    { width: 1200, height: 780 },
  ].map((viewport) => ({
    name: `${viewport.width} × ${viewport.height}: um arquivo recente "fatura.pdf … .exe" mostra que é .exe, e o analisador mantém as extensões`,
    viewport,
    prepare() {
      const root = mkdtempSync(join(tmpdir(), "ondra-hostile-home-"));
      const home = join(root, "home");
      mkdirSync(join(home, "Downloads"), { recursive: true });
      for (const name of [`fatura.pdf${" ".repeat(120)}.exe`, `fatura${"\u202e"}fdp.exe`, "Relatório anual de despesas do departamento financeiro.pdf"]) {
        const path = join(home, "Downloads", name);
        writeFileSync(path, Buffer.alloc(2000, 3));
        const when = new Date(Date.now() - 2 * 86_400_000);
        utimesSync(path, when, when);
      }
      return { env: homeEnvironment(home, join(root, "tmp")), remove: () => rmSync(root, { recursive: true, force: true }), home };
    },
    async run(win, prepared) {
      const { page } = win;
      // The analyzer's only drive is the folder of those files.
      const realCall = win.host.call.bind(win.host);
      const folder = join(prepared.home, "Downloads");
      win.host.call = (cmd, args) =>
        cmd === "get_system_drives"
          ? Promise.resolve({ ok: true, value: [{ path: folder, label: "Downloads", totalBytes: null, freeBytes: null }] })
          : realCall(cmd, args);
      await win.load();
      await waitForPanel(page);
      await page.locator(".overview__recent .recent__name").first().waitFor();
      const names = await filesKeepTheirExtension(page, ".overview__recent .recent__row");
      const exe = names.find((name) => name.text.startsWith("fatura.pdf "));
      assert.ok(exe?.tail.endsWith(".exe"), "o arquivo fatura.pdf … .exe não mostra o .exe");
      judge(await drawnNames(page, ".overview__recent .recent__name"), "arquivos recentes");
      await win.screenshot(`hostile-recent-${viewport.width}x${viewport.height}`);

      // The analyzer, over the same folder, keeps every file's extension in view.
      await openSection(page, "Armazenamento");
      await page.getByRole("button", { name: "ESCANEAR DISCO" }).click();
      await page.getByText("RESULTADO EM CACHE").waitFor({ timeout: 120_000 });
      await page.getByRole("button", { name: "EXPANDIR", exact: true }).click();
      const files = await filesKeepTheirExtension(page, ".da-tree .da-row");
      assert.ok(files.some((file) => file.text.startsWith("fatura.pdf ") && file.tail.endsWith(".exe")), "a árvore não mostra o .exe");
      await win.screenshot(`hostile-analyzer-${viewport.width}x${viewport.height}`);
    },
  })),
  {
    name: "nomes hostis: fechar um grupo cujo nome se inverte dá um aviso que não se inverte, e o teclado fica na tabela",
    async run(win) {
      const sleeper = hostileGroup(win, "Fatura\u202efdp.exe");
      try {
        const { page } = win;
        await win.load();
        await waitForPanel(page);
        await rail(page).getByRole("button", { name: "Atividade" }).click();
        const end = page.getByRole("button", { name: "Fechar Fatura⟦RLO⟧fdp.exe" });
        await end.focus();
        await page.keyboard.press("Enter");
        const dialog = page.getByRole("dialog");
        await dialog.waitFor();
        judge(await drawnNames(page, ".modal .machine-text"), "diálogo de encerramento");
        await page.keyboard.press("Enter");
        await page.locator(".toast__message").waitFor();
        assert.equal(await page.locator(".toast__message").textContent(), "Fatura⟦RLO⟧fdp.exe foi fechado");
        judge(await drawnNames(page, ".toast__message .machine-text"), "aviso");
        await win.screenshot("hostile-toast");
        assert.equal(await focusIsOnBody(page), false, "o foco caiu na página depois de fechar o grupo");
        assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest(".process-table"))), "o foco não ficou na tabela");
        assert.deepEqual(await sleeper.exited, { code: null, signal: "SIGTERM" });
      } finally {
        sleeper.stop();
      }
    },
  },
  {
    name: "painel rápido: fechar pelo teclado um grupo de nome hostil deixa o foco no painel, nunca na página",
    window: "tray-flyout",
    viewport: { width: 390, height: 740 },
    async run(win) {
      const sleeper = hostileGroup(win, "Fatura\u202efdp.exe");
      try {
        const { page } = win;
        await win.load();
        const end = page.getByRole("button", { name: "Fechar Fatura⟦RLO⟧fdp.exe" });
        await end.waitFor();
        judge(await drawnNames(page, ".qp-process .machine-text"), "processos do painel");
        assert.ok(!OBEYED.test((await end.getAttribute("aria-label")) ?? ""), "o nome acessível do ✕ tem um caractere oculto");
        await end.focus();
        await page.keyboard.press("Enter");
        const dialog = page.getByRole("dialog", { name: "Confirmar encerramento do processo" });
        await dialog.waitFor();
        judge(await drawnNames(page, ".modal .machine-text"), "confirmação do painel");
        await win.screenshot("hostile-quick-panel-confirm");
        await page.keyboard.press("Enter");
        await dialog.waitFor({ state: "detached" });
        await until(async () => (await end.count()) === 0, "o grupo fechado continua no painel");
        assert.equal(await focusIsOnBody(page), false, "o foco caiu na página depois de fechar pelo painel");
        assert.ok(await page.evaluate(() => Boolean(document.activeElement?.closest(".quick-panel"))), "o foco saiu do painel");
        assert.deepEqual(await sleeper.exited, { code: null, signal: "SIGTERM" });
      } finally {
        sleeper.stop();
      }
    },
  },
  {
    name: "teclado: ANALISAR AGORA leva o foco ao espaço selecionado e ANALISAR NOVAMENTE o devolve, nunca à página",
    async run(win) {
      const { page } = win;
      await win.load();
      await waitForPanel(page);
      await openSection(page, "Armazenamento");
      await page.getByRole("group", { name: "Ferramentas de armazenamento" }).getByRole("button", { name: /LIMPEZA DE DISCO/ }).click();
      const analyse = page.getByRole("button", { name: "ANALISAR AGORA" });
      await analyse.focus();
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "ANALISAR NOVAMENTE" }).waitFor();
      assert.ok(await page.evaluate(() => document.activeElement?.classList.contains("cleanup__selection")), "ANALISAR AGORA não levou o foco ao espaço selecionado");

      const again = page.getByRole("button", { name: "ANALISAR NOVAMENTE" });
      await again.focus();
      await page.keyboard.press("Enter");
      await page.getByRole("button", { name: "ANALISAR NOVAMENTE" }).waitFor();
      await page.waitForFunction(() => !document.querySelector(".cleanup__actions button")?.disabled);
      assert.equal(await focusIsOnBody(page), false, "ANALISAR NOVAMENTE deixou o foco na página");
      await win.screenshot("keyboard-cleanup");

      // Buttons disabled while their reading runs give the focus back when it ends.
      for (const [section, button, busy] of [
        ["Debug", "ATUALIZAR", "LENDO…"],
        ["Desinstalar programas", "ATUALIZAR", "CARREGANDO…"],
      ]) {
        await openSection(page, section);
        const control = page.getByRole("button", { name: button, exact: true });
        await control.focus();
        await page.keyboard.press("Enter");
        await page.getByRole("button", { name: busy, exact: true }).waitFor({ state: "detached" });
        await page.waitForFunction((name) => document.activeElement?.textContent?.trim() === name, button);
      }
    },
  },
];
