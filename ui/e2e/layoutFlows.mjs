// Layout at the window sizes users meet: measured boxes, so a control that runs over another
// or past its box fails the flow, and screenshots to look at.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { heading, openSection, until, waitForPanel } from "./rig.mjs";
import { homeEnvironment } from "./seedFiles.mjs";

/** A home folder with a few personal files, one with a long name, dated over the last weeks. */
function seededHome() {
  const root = mkdtempSync(join(tmpdir(), "ondra-layout-"));
  const home = join(root, "home");
  const names = [
    "Documents/Relatório anual de despesas do departamento financeiro 2024 versão final.pdf",
    "Documents/notas.md",
    "Downloads/instalador.zip",
    "Pictures/ferias.JPG",
  ];
  names.forEach((relative, index) => {
    const path = join(home, relative);
    mkdirSync(join(path, ".."), { recursive: true });
    writeFileSync(path, Buffer.alloc(1_000 * (index + 1), 7));
    // Dates a few days apart, so the rows show full dates rather than "agora".
    const when = new Date(Date.now() - (index + 3) * 86_400_000);
    utimesSync(path, when, when);
  });
  return {
    env: homeEnvironment(home, join(root, "tmp")),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

const rail = (page) => page.getByRole("navigation", { name: "Navegação principal" });

/** Each row's date against its buttons: beside them it ends before they start, else it sits above them. */
async function recentRowsClear(page, scope) {
  const rows = await page.$$eval(`${scope} .recent__row:not(.recent__row--placeholder)`, (elements) =>
    elements.map((row) => {
      const when = row.querySelector(".recent__date > :last-child").getBoundingClientRect();
      const buttons = row.querySelector(".recent__buttons").getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return {
        name: row.querySelector(".recent__name").textContent,
        clear: when.right <= buttons.left + 0.5 || when.bottom <= buttons.top + 0.5,
        inside: buttons.right <= box.right + 0.5,
      };
    }),
  );
  assert.ok(rows.length > 0, `nenhuma linha em ${scope}`);
  for (const row of rows) {
    assert.ok(row.clear, `a data de ${row.name} passa por cima dos botões em ${scope}`);
    assert.ok(row.inside, `os botões de ${row.name} saem da linha em ${scope}`);
  }
}

/** Every listed box lies inside its container and no two of them overlap. */
async function boxesFit(page, container, items) {
  const { outer, boxes } = await page.$eval(
    container,
    (element, selector) => ({
      outer: element.getBoundingClientRect().toJSON(),
      boxes: [...element.querySelectorAll(selector)].map((item) => item.getBoundingClientRect().toJSON()),
    }),
    items,
  );
  assert.ok(boxes.length > 0, `nada em ${container}`);
  boxes.forEach((box, index) => {
    assert.ok(box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5, `${items} ${index} sai de ${container}`);
    boxes.slice(index + 1).forEach((other, next) => {
      const apart = box.right <= other.left + 0.5 || other.right <= box.left + 0.5 || box.bottom <= other.top + 0.5 || other.bottom <= box.top + 0.5;
      assert.ok(apart, `${items} ${index} e ${index + next + 1} se sobrepõem em ${container}`);
    });
  });
}

/** The workspace and the page are no wider than their boxes: nothing makes them scroll sideways. */
async function assertNoSidewaysScroll(page, state) {
  const { workspace, room, pageWidth, window } = await page.evaluate(() => {
    const box = document.querySelector(".workspace");
    return {
      workspace: box.scrollWidth,
      room: box.clientWidth,
      pageWidth: document.documentElement.scrollWidth,
      window: window.innerWidth,
    };
  });
  assert.ok(workspace <= room + 0.5, `${state}: a área de trabalho rola de lado (${workspace}px em ${room}px)`);
  assert.ok(pageWidth <= window + 0.5, `${state}: a página rola de lado (${pageWidth}px em ${window}px)`);
}

/** A folder of a few files, one under a long nested path, to scan as the analyzer's only drive. */
function scanFolder() {
  const root = mkdtempSync(join(tmpdir(), "ondra-layout-scan-"));
  const deep = join(root, "projetos", "cliente com um nome bem comprido", "entregas de dezembro");
  mkdirSync(deep, { recursive: true });
  writeFileSync(join(deep, "relatório consolidado de todas as entregas do trimestre.pdf"), Buffer.alloc(9_000, 1));
  writeFileSync(join(root, "notas.txt"), Buffer.alloc(3_000, 2));
  // Dated over a year ago, so the rows show their longest date form.
  const when = new Date(Date.now() - 400 * 86_400_000);
  for (const path of [join(deep, "relatório consolidado de todas as entregas do trimestre.pdf"), join(root, "notas.txt"), deep, join(deep, ".."), join(deep, "..", ".."), root]) {
    utimesSync(path, when, when);
  }
  return root;
}

/**
 * The analyzer with `folder` as its only drive (named `label`), scanned once; the scan and its
 * cache are the back end's own.
 */
export async function scannedAnalyzer(win, folder, label = "Pasta de teste") {
  const { page } = win;
  const realCall = win.host.call.bind(win.host);
  win.host.call = (cmd, args) =>
    cmd === "get_system_drives"
      ? Promise.resolve({ ok: true, value: [{ path: folder, label, totalBytes: null, freeBytes: null }] })
      : realCall(cmd, args);
  await win.load();
  await waitForPanel(page);
  await openSection(page, "Armazenamento");
  await page.getByRole("button", { name: "ESCANEAR DISCO" }).click();
  await page.getByText("RESULTADO EM CACHE").waitFor({ timeout: 120_000 });
}

/**
 * Every file name under `rows` that is cut shows its extension whole and at least two letters
 * before the cut; a name that fits is drawn whole.
 */
export async function filesKeepTheirExtension(page, rows) {
  const names = await page.$$eval(`${rows} .machine-text--cut`, (elements) =>
    elements.map((name) => {
      const box = name.getBoundingClientRect();
      const head = name.querySelector(".machine-text__head");
      const tail = name.querySelector(".machine-text__tail");
      const tailBox = tail.getBoundingClientRect();
      const letter = parseFloat(getComputedStyle(name).fontSize) * 0.5;
      return {
        text: name.textContent,
        tail: tail.textContent,
        tailInside: tailBox.left >= box.left - 0.5 && tailBox.right <= box.right + 0.5 && tailBox.width > 0,
        boxes: [box.left, box.right, tailBox.left, tailBox.right],
        headWidth: head.getBoundingClientRect().width,
        headCut: head.scrollWidth > head.clientWidth,
        letter,
        title: name.getAttribute("title"),
      };
    }),
  );
  assert.ok(names.length > 0, `nenhum nome de arquivo em ${rows}`);
  for (const name of names) {
    const dot = name.text.lastIndexOf(".");
    if (dot > 0) assert.ok(name.tail.endsWith(name.text.slice(dot)), `${name.text}: o fim guardado não tem a extensão (${name.tail})`);
    assert.ok(name.tailInside, `${name.text}: a extensão não aparece inteira (${JSON.stringify(name)})`);
    if (name.headCut) assert.ok(name.headWidth >= 2 * name.letter, `${name.text}: cortado a ${name.headWidth}px, menos de duas letras`);
  }
  return names;
}

/** The column headings of the split view's tree that are shown, and any heading or cell that is cut. */
function treeColumns(page) {
  return page.evaluate(() => {
    const tree = document.querySelector(".da-tree");
    const shown = (element) => element.getBoundingClientRect().width > 0;
    const headings = [...tree.querySelectorAll(".da-head__cell")].filter(shown);
    const cut = [...tree.querySelectorAll(".da-head__cell, .da-row .da-cell:not(.da-cell--name), .da-row .da-name")]
      .filter(shown)
      .filter((cell) => cell.scrollWidth > cell.clientWidth && !cell.classList.contains("da-name"))
      .map((cell) => cell.textContent);
    const panel = tree.getBoundingClientRect();
    const outside = [...tree.querySelectorAll(".da-action")].filter((button) => button.getBoundingClientRect().right > panel.right + 0.5).length;
    return { headings: headings.map((cell) => cell.textContent), cut, outside };
  });
}

const ALL_COLUMNS = ["NOME", "TIPO", "TAMANHO", "% TOTAL", "ARQUIVOS", "PASTAS", "ÚLTIMA MODIFICAÇÃO", "AÇÕES"];
const MAIN_COLUMNS = ["NOME", "TAMANHO", "% TOTAL", "AÇÕES"];
// The narrowest tree gives the share column's room to the name.
const NARROW_COLUMNS = ["NOME", "TAMANHO", "AÇÕES"];

/** The sections of the rail and the foot's about section, each with a heading to wait for. */
const SECTIONS = [
  ["Visão geral", "Estado da máquina."],
  ["Atividade", "Atividade — processos em execução"],
  ["Desempenho", "Desempenho — recursos em uso"],
  ["Armazenamento", "Armazenamento — capacidade local"],
  ["Inicialização e segurança", "Inicialização — controle local"],
  ["Serviços e atualizações", "Serviços ativos e aplicativos desatualizados"],
  ["Cotas de IA", "Assinatura — limites disponíveis"],
  ["Debug", "Rastro técnico do Ondra."],
  ["Desinstalar programas", "Remoção com rastreamento de resíduos"],
];

/** A progress event of a scan that walks a path far longer than any window. */
function longProgress(folder) {
  const currentPath = [folder, ...Array.from({ length: 24 }, (_, i) => `pasta com nome comprido ${i + 1}`), "arquivo final.bin"].join("/");
  return { itemsScanned: 123_456, totalBytesScanned: 9_876_543_210, currentPath, partialResult: null };
}

export const layoutFlows = [
  ...[
    { width: 960, height: 640, theme: "light" },
    { width: 1200, height: 780, theme: "dark" },
  ].map(({ width, height, theme }) => ({
    name: `${width} × ${height}: nenhum estado das seções faz a área de trabalho rolar de lado (tema ${theme === "light" ? "claro" : "escuro"})`,
    viewport: { width, height },
    prepare: seededHome,
    async run(win) {
      const { page } = win;
      const folder = scanFolder();
      try {
        await scannedAnalyzer(win, folder);
        if (theme === "dark") await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
        for (const mode of ["TREE WINDOW", "TREEMAP COMPLETO", "DIVIDIDA (TREE + MAP)"]) {
          await page.getByRole("button", { name: mode }).click();
          await assertNoSidewaysScroll(page, `análise de disco, ${mode}`);
        }
        await page.getByRole("button", { name: "MAIORES ARQUIVOS" }).click();
        await assertNoSidewaysScroll(page, "análise de disco, maiores arquivos");
        await page.getByRole("button", { name: "TODOS OS ITENS" }).click();

        // A scan under way whose current path is longer than the window: cut inside its strip.
        await win.emit("ondra://disk-scan-progress", longProgress(folder));
        const strip = page.locator(".da-strip--progress");
        await strip.waitFor();
        await assertNoSidewaysScroll(page, "análise de disco durante a varredura");
        const [stripBox, pathBox] = await Promise.all([strip.boundingBox(), strip.locator(".da-strip__path").boundingBox()]);
        assert.ok(pathBox.x + pathBox.width <= stripBox.x + stripBox.width + 0.5, "o caminho atual passa da faixa de progresso");
        assert.equal(await strip.locator(".da-strip__path").getAttribute("title"), longProgress(folder).currentPath);
        await win.screenshot(`layout-scan-progress-${width}x${height}-${theme}`);
        await win.emit("ondra://disk-scan-progress", { ...longProgress(folder), currentPath: "Varredura cancelada" });
        await strip.waitFor({ state: "detached" });

        const tabs = page.getByRole("group", { name: "Ferramentas de armazenamento" });
        for (const tab of ["ARQUIVOS RECENTES", "LIMPEZA DE DISCO"]) {
          await tabs.getByRole("button", { name: new RegExp(tab) }).click();
          await assertNoSidewaysScroll(page, `armazenamento, ${tab}`);
        }

        for (const [section, title] of SECTIONS) {
          await openSection(page, section);
          await heading(page, title).waitFor();
          // A view loaded on demand shows the compact loading block until its chunk is in.
          await until(async () => (await page.getByText("Lendo o sistema").count()) === 0, `${section} não terminou de carregar`);
          await assertNoSidewaysScroll(page, section);
        }
        const hub = page.getByRole("group", { name: "Serviços e atualizações" });
        await openSection(page, "Serviços e atualizações");
        for (const tab of [/^SERVIÇOS/, /^ATUALIZAÇÕES/]) {
          await hub.getByRole("button", { name: tab }).click();
          await assertNoSidewaysScroll(page, `serviços e atualizações, ${tab}`);
        }
        await page.getByRole("button", { name: "Sobre o Ondra" }).click();
        await heading(page, "Sobre o Ondra.").waitFor();
        await assertNoSidewaysScroll(page, "Informações");
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  })),
  ...[
    { width: 960, height: 640, columns: NARROW_COLUMNS },
    { width: 1200, height: 780, columns: MAIN_COLUMNS },
    { width: 1600, height: 900, columns: ["NOME", "TIPO", "TAMANHO", "% TOTAL", "ÚLTIMA MODIFICAÇÃO", "AÇÕES"] },
    { width: 1920, height: 1080, columns: ALL_COLUMNS },
  ].map(({ width, height, columns }) => ({
    name: `${width} × ${height}: a árvore da visão dividida mostra as colunas que cabem, nenhuma cortada`,
    viewport: { width, height },
    async run(win) {
      const folder = scanFolder();
      try {
        await scannedAnalyzer(win, folder);
        await win.page.getByRole("button", { name: "EXPANDIR", exact: true }).click();
        await filesKeepTheirExtension(win.page, ".da-tree .da-row");
        const { headings, cut, outside } = await treeColumns(win.page);
        for (const column of columns) assert.ok(headings.includes(column), `a coluna ${column} não aparece em ${width} px: ${headings.join(", ")}`);
        assert.deepEqual(headings, ALL_COLUMNS.filter((column) => headings.includes(column)), "as colunas saem de ordem");
        assert.deepEqual(cut, [], `texto cortado na árvore: ${cut.join(", ")}`);
        assert.equal(outside, 0, "um botão de ação sai do painel");
        for (const theme of ["light", "dark"]) {
          await win.page.evaluate((value) => document.documentElement.setAttribute("data-theme", value), theme);
          await win.screenshot(`layout-analyzer-columns-${width}x${height}-${theme}`);
        }
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
    },
  })),

  ...["light", "dark"].map((theme) => ({
    name: `960 × 640: a data dos arquivos recentes não cobre os botões e os filtros do Debug cabem (tema ${theme === "light" ? "claro" : "escuro"})`,
    viewport: { width: 960, height: 640 },
    prepare: seededHome,
    async run(win) {
      const { page } = win;
      await win.load();
      if (theme === "dark") await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
      await waitForPanel(page);
      await page.locator(".overview__recent").getByText("instalador.zip").waitFor();
      await recentRowsClear(page, ".overview__recent");
      await win.screenshot(`layout-overview-recent-960x640-${theme}`);

      await rail(page).getByRole("button", { name: "Armazenamento" }).click();
      await page.getByRole("group", { name: "Ferramentas de armazenamento" }).getByRole("button", { name: "ARQUIVOS RECENTES" }).click();
      await page.locator(".storage__recent").getByText("instalador.zip").waitFor();
      await recentRowsClear(page, ".storage__recent");

      await rail(page).getByRole("button", { name: "Debug" }).click();
      await heading(page, "Rastro técnico do Ondra.").waitFor();
      await boxesFit(page, ".debug-filters", "input, select");
      // A list is as wide as its longest choice needs, so no choice is cut.
      const cut = await page.$$eval(".debug-filters select", (selects) =>
        selects.filter((select) => {
          const probe = document.createElement("span");
          probe.textContent = [...select.options].reduce((a, b) => (b.text.length > a.length ? b.text : a), "");
          probe.className = select.className;
          select.parentElement.append(probe);
          probe.style.font = getComputedStyle(select).font;
          probe.style.position = "absolute";
          probe.style.whiteSpace = "nowrap";
          const need = probe.getBoundingClientRect().width;
          probe.remove();
          return select.clientWidth < need;
        }).map((select) => select.getAttribute("aria-label")),
      );
      assert.deepEqual(cut, [], "uma lista de filtros corta a sua escolha");
      await page.locator(".debug-filters").scrollIntoViewIfNeeded();
      await win.screenshot(`layout-debug-960x640-${theme}`);
    },
  })),
  {
    name: "1200 × 780: os botões CONFIGURAR CHAVE ficam dentro da sua caixa",
    viewport: { width: 1200, height: 780 },
    async run(win) {
      const { page } = win;
      await win.load();
      await waitForPanel(page);
      await rail(page).getByRole("button", { name: "Cotas de IA" }).click();
      await heading(page, "Assinatura — limites disponíveis").waitFor();
      for (const name of ["CONFIGURAR CHAVE OPENROUTER", "CONFIGURAR CHAVE OPENCODE GO"]) {
        const button = page.getByRole("button", { name });
        await button.waitFor();
        const [box, outer] = await button.evaluate((element) => [
          element.getBoundingClientRect().toJSON(),
          element.closest(".su-card__state").getBoundingClientRect().toJSON(),
        ]);
        assert.ok(box.left >= outer.left - 0.5 && box.right <= outer.right + 0.5, `${name} sai da sua caixa`);
        assert.ok(box.bottom <= outer.bottom + 0.5, `${name} passa do fim da sua caixa`);
      }
      await win.screenshot("layout-quotas-1200x780");
    },
  },
];
