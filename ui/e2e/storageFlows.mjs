// The cleanup view and the recent files against the real back end, over a home folder
// seeded for the run: its caches, trash and personal folders are the only ones the back
// end sees, and the desktop's openers are stand-ins that only log.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, dirname, join } from "node:path";
import { fakeOpeners, openSection, WAIT_LIMIT_MS, waitForPanel } from "./rig.mjs";
import { homeEnvironment } from "./seedFiles.mjs";

/** A home folder with browser caches, a trash item and personal files; `env` points the back end at it. */
function seededHome() {
  const root = mkdtempSync(join(tmpdir(), "ondra-casa-"));
  const home = join(root, "home");
  const write = (relative, bytes) => {
    const path = join(home, relative);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, Buffer.alloc(bytes, 7));
    return path;
  };
  write(".cache/google-chrome/Default/Cache/Cache_Data/data_1", 300_000);
  write(".cache/google-chrome/Default/Code Cache/js/index", 100_000);
  write(".cache/mozilla/firefox/abcd.default-release/cache2/entries/E1", 200_000);
  write(".local/share/Trash/files/antigo.txt", 5_000);
  write(".local/share/Trash/info/antigo.txt.trashinfo", 60);
  const report = write("Documents/relatorio-anual.pdf", 48_000);
  write("Documents/notas.md", 900);
  write("Downloads/instalador.zip", 2_000_000);
  write("Pictures/ferias.JPG", 750_000);
  write("Documents/node_modules/pacote/index.js", 400);
  write("Projetos/servidor.rs", 1_200);
  // The Downloads file is the newest, the report a day old.
  const dayAgo = new Date(Date.now() - 86_400_000);
  utimesSync(report, dayAgo, dayAgo);
  return {
    root,
    home,
    env: homeEnvironment(home, join(root, "tmp")),
    exists: (relative) => existsSync(join(home, relative)),
    list: (relative) => readdirSync(join(home, relative)),
    remove: () => rmSync(root, { recursive: true, force: true }),
  };
}

async function openStorage(win, tab, theme, { load = true } = {}) {
  const { page } = win;
  if (load) {
    await win.load();
    if (theme === "dark") await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
    await waitForPanel(page);
  }
  await openSection(page, "Armazenamento");
  await page.getByRole("group", { name: "Ferramentas de armazenamento" }).getByRole("button", { name: tab }).click();
}

const cleanupFlows = ["light", "dark"].map((theme) => ({
  name: `limpeza de disco: analisa a casa semeada, limpa os caches de navegadores e vê o espaço liberado (tema ${theme === "light" ? "claro" : "escuro"})`,
  prepare: seededHome,
  async run(win, seeded) {
    const { page } = win;
    await openStorage(win, /LIMPEZA DE DISCO/, theme);
    await page.getByText("Descubra espaço que pode ser recuperado.").waitFor();
    await win.screenshot(`cleanup-welcome-${theme}`);

    await page.getByRole("button", { name: "ANALISAR AGORA" }).click();
    const browsers = page.locator(".cleanup__category", { hasText: "Cache de navegadores" });
    await browsers.getByText("585,9 KB").waitFor();
    await browsers.getByText("3 itens").waitFor();
    assert.ok(await browsers.getByRole("checkbox").isChecked(), "os caches recomendados não vieram marcados");
    const trash = page.locator(".cleanup__category", { hasText: "Lixeira do Windows" });
    await trash.getByText("4,9 KB").waitFor();
    assert.ok(!(await trash.getByRole("checkbox").isChecked()), "a lixeira veio marcada");
    await page.locator(".cleanup__category", { hasText: "Cache de shaders DirectX" }).getByText("Pasta não encontrada neste computador").waitFor();
    await page.getByText("1 categoria selecionada").waitFor();
    await browsers.getByText("MAIORES ITENS NESTA CATEGORIA").click();
    await browsers.getByText("data_1").waitFor();
    await win.screenshot(`cleanup-report-${theme}`);

    await page.getByRole("button", { name: "REVISAR E LIMPAR" }).click();
    const dialog = page.getByRole("dialog", { name: "Liberar até 585,9 KB?" });
    await dialog.waitFor();
    await win.screenshot(`cleanup-confirm-${theme}`);
    await dialog.getByRole("button", { name: "CONFIRMAR LIMPEZA" }).click();
    await page.getByText("585,9 KB liberados · 3 arquivos removidos").waitFor();
    await browsers.getByText("0 itens").waitFor();
    assert.ok(await page.getByRole("button", { name: "REVISAR E LIMPAR" }).isDisabled(), "a seleção não ficou vazia");
    await win.screenshot(`cleanup-cleaned-${theme}`);

    // Exactly the browser caches went; their folders, the trash and the personal files stay.
    assert.deepEqual(seeded.list(".cache/google-chrome/Default/Cache/Cache_Data"), []);
    assert.deepEqual(seeded.list(".cache/google-chrome/Default/Code Cache"), []);
    assert.deepEqual(seeded.list(".cache/mozilla/firefox/abcd.default-release/cache2"), []);
    for (const kept of [".local/share/Trash/files/antigo.txt", "Documents/relatorio-anual.pdf", "Downloads/instalador.zip"]) {
      assert.ok(seeded.exists(kept), `${kept} sumiu`);
    }
  },
}));

export const storageFlows = [
  ...cleanupFlows,
  ...["light", "dark"].map((theme) => ({
    name: `limpeza de disco: uma análise que falha mostra o motivo na tela inicial (tema ${theme === "light" ? "claro" : "escuro"})`,
    async run(win) {
      const realCall = win.host.call.bind(win.host);
      win.host.call = (cmd, args) =>
        cmd === "analyze_disk_cleanup"
          ? Promise.resolve({ ok: false, value: "A análise de limpeza não pôde ser concluída." })
          : realCall(cmd, args);
      const { page } = win;
      await openStorage(win, /LIMPEZA DE DISCO/, theme);
      await page.getByRole("button", { name: "ANALISAR AGORA" }).click();
      await page.getByRole("alert").getByText("A análise de limpeza não pôde ser concluída.").waitFor();
      await page.getByText("Descubra espaço que pode ser recuperado.").waitFor();
      await win.screenshot(`cleanup-failure-${theme}`);
    },
  })),
  ...["light", "dark"].map((theme) => ({
    name: `arquivos recentes: a casa semeada por categoria, busca, abrir e uma pasta a mais (tema ${theme === "light" ? "claro" : "escuro"})`,
    prepare() {
      const seeded = seededHome();
      const openers = fakeOpeners();
      return {
        ...seeded,
        openers,
        env: { ...seeded.env, PATH: `${openers.dir}${delimiter}${process.env.PATH}` },
        remove: () => {
          openers.remove();
          seeded.remove();
        },
      };
    },
    async run(win, seeded) {
      const { openers } = seeded;
      const { page } = win;
      // The overview's card lists the seeded files, and the start-up toast about them never shows.
      await win.load();
      if (theme === "dark") await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
      await waitForPanel(page);
      await page.locator(".overview__recent").getByText("instalador.zip").waitFor();
      assert.equal(await page.getByText("Não foi possível carregar os arquivos recentes").count(), 0);
      await win.screenshot(`overview-recent-${theme}`);

      await openStorage(win, "ARQUIVOS RECENTES", theme, { load: false });
      const list = page.locator(".storage__recent .recent__list");
      await list.getByText("relatorio-anual.pdf").waitFor();
      const names = await list.locator(".recent__name").allTextContents();
      // Hidden folders, node_modules and folders outside the personal ones are not walked.
      assert.deepEqual([...names].sort(), ["ferias.JPG", "instalador.zip", "notas.md", "relatorio-anual.pdf"]);
      assert.equal(names.at(-1), "relatorio-anual.pdf", "o mais antigo não veio por último");
      await page.getByText("Pastas monitoradas (6)").waitFor();
      await win.screenshot(`storage-recent-${theme}`);

      await page.getByRole("combobox", { name: "Filtrar categoria" }).selectOption("archive");
      assert.deepEqual(await list.locator(".recent__name").allTextContents(), ["instalador.zip"]);
      await page.getByRole("combobox", { name: "Filtrar categoria" }).selectOption("");
      await page.getByRole("searchbox", { name: "Buscar arquivos" }).fill("RELATORIO");
      assert.deepEqual(await list.locator(".recent__name").allTextContents(), ["relatorio-anual.pdf"]);

      const row = list.locator(".recent__row", { hasText: "relatorio-anual.pdf" });
      await row.getByRole("button", { name: "Abrir" }).click();
      const report = join(seeded.home, "Documents", "relatorio-anual.pdf");
      const deadline = Date.now() + WAIT_LIMIT_MS;
      while (!openers.lines().some((line) => line === `xdg-open ${report}`)) {
        if (Date.now() > deadline) throw new Error(`aberturas: ${openers.lines().join(" | ")}`);
        await new Promise((done) => setTimeout(done, 50));
      }
      await page.getByRole("searchbox", { name: "Buscar arquivos" }).fill("");

      const projects = join(seeded.home, "Projetos");
      await page.getByRole("textbox", { name: "Caminho da nova pasta para vasculhar" }).fill(`  ${projects}  `);
      await page.getByRole("button", { name: "+ ADICIONAR PASTA" }).click();
      await page.getByRole("button", { name: `Remover pasta ${projects}` }).waitFor();
      await page.getByText("Pastas monitoradas (7)").waitFor();
      await list.getByText("servidor.rs").waitFor();
      await win.screenshot(`storage-recent-folder-${theme}`);
    },
  })),
];
