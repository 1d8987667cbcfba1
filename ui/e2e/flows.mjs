// The main roads of the page in a real browser engine against the real back end.
import assert from "node:assert/strict";
import { heading, openSection, until, waitForPanel } from "./rig.mjs";


/** Every control of the rail and the header lies whole inside the window. */
async function assertNothingCutOff(page) {
  const report = await page.evaluate(() => {
    const width = window.innerWidth;
    const height = window.innerHeight;
    const cut = [];
    for (const element of document.querySelectorAll(".rail button, .rail .rail__local, .header button, .header label, .heading > *")) {
      const box = element.getBoundingClientRect();
      if (box.left < -0.5 || box.top < -0.5 || box.right > width + 0.5 || box.bottom > height + 0.5) {
        cut.push(`${element.textContent?.trim()} (${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.right)}x${Math.round(box.bottom)})`);
      }
      if (element.scrollWidth > element.clientWidth + 1 && getComputedStyle(element).overflow === "visible") {
        cut.push(`${element.textContent?.trim()} transborda`);
      }
    }
    const page = document.documentElement;
    if (page.scrollWidth > width + 0.5) cut.push(`página com ${page.scrollWidth}px de largura`);
    return cut;
  });
  assert.deepEqual(report, [], `cortado: ${report.join("; ")}`);
}

export const flows = [
  {
    name: "a janela principal mostra a visão geral e pede para ser exibida",
    async run(win) {
      await win.load();
      await waitForPanel(win.page);
      const { page } = win;
      await page.getByRole("navigation", { name: "Navegação principal" }).waitFor();
      assert.equal(await page.getByText("VISÃO GERAL / 01").count(), 1);
      const sent = win.host.commands.map((c) => c.cmd);
      for (const cmd of ["get_current_window_label", "frontend_ready", "is_current_window_foreground", "get_system_overview"]) {
        assert.ok(sent.includes(cmd), `${cmd} não foi chamado`);
      }
      assert.equal(win.served[0], "/index.html");
      assert.ok(win.served.some((key) => /^\/assets\/jsx-runtime-[\w-]+\.js$/.test(key)), "bloco compartilhado não carregou");
      // The browser hides the nonce attribute once parsed; the property keeps it.
      const nonceInPage = await page.evaluate(() => document.querySelector("head > style")?.nonce ?? "");
      assert.ok(nonceInPage !== "" && win.served.nonces.includes(nonceInPage), "nonce da página difere do da política");
    },
  },
  {
    name: "troca de seção, sobre o Ondra e visões carregadas sob demanda",
    async run(win) {
      await win.load();
      await waitForPanel(win.page);
      const { page } = win;
      const rail = page.getByRole("navigation", { name: "Navegação principal" });
      await rail.getByRole("button", { name: "Desempenho" }).click();
      await heading(page, "Desempenho — recursos em uso").waitFor();
      assert.equal(await rail.getByRole("button", { name: "Desempenho" }).getAttribute("aria-current"), "page");

      await rail.getByRole("button", { name: "Serviços e atualizações" }).click();
      await heading(page, "Serviços ativos e aplicativos desatualizados").waitFor();
      await page.getByRole("group", { name: "Serviços e atualizações" }).getByRole("button", { name: /^ATUALIZAÇÕES/ }).waitFor();
      assert.ok(win.served.some((key) => /^\/assets\/ServicesHub-[\w-]+\.css$/.test(key)), "folha de estilo da visão não carregou");

      await rail.getByRole("button", { name: "Armazenamento" }).click();
      await page.getByRole("button", { name: /ANÁLISE DE DISCO/ }).waitFor();
      // Both storage chunks arrive on the first visit, whichever tab is shown.
      for (const chunk of ["DiskAnalyzer", "DiskCleanup"]) {
        await until(() => win.served.some((key) => key.startsWith(`/assets/${chunk}-`)), `${chunk} não carregou`);
      }
      await page.waitForFunction(() => !document.querySelector(".workspace .loading--compact"));

      await page.getByRole("button", { name: "Sobre o Ondra" }).click();
      await heading(page, "Sobre o Ondra.").waitFor();
      await page.getByRole("button", { name: /@.*↗/ }).click();
      await until(() => win.opened.some((url) => url.startsWith("mailto:")), `endereços abertos: ${win.opened.join(", ")}`);
    },
  },
  {
    name: "o tema escuro vale para a página, para o ícone da bandeja e depois de recarregar",
    async run(win) {
      await win.load();
      await waitForPanel(win.page);
      const { page } = win;
      assert.equal(await page.getAttribute("html", "data-theme"), "light");
      await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
      assert.equal(await page.getAttribute("html", "data-theme"), "dark");
      const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(background, "rgb(24, 27, 32)");
      assert.ok(win.host.commands.some((c) => c.cmd === "set_tray_icon_theme" && c.args.theme === "dark"));

      await win.reload();
      await heading(page, "Estado da máquina.").waitFor();
      assert.equal(await page.getAttribute("html", "data-theme"), "dark");
      await page.getByRole("button", { name: "Alternar para tema claro" }).waitFor();
    },
  },
  {
    name: "o pedido de fechar mostra o diálogo e suas escolhas",
    async run(win) {
      await win.load();
      await waitForPanel(win.page);
      const { page } = win;
      await win.emit("ondra://close-requested", null);
      const dialog = page.getByRole("dialog", { name: "Você quer fechar mesmo ou quer ir para o tray icon?" });
      await dialog.waitFor();
      assert.ok(await page.getByRole("button", { name: "IR PARA O TRAY ICON" }).evaluate((b) => b === document.activeElement));
      await page.getByRole("button", { name: "CANCELAR" }).click();
      await dialog.waitFor({ state: "detached" });

      await win.emit("ondra://close-requested", null);
      await page.getByRole("button", { name: "IR PARA O TRAY ICON" }).click();
      await dialog.waitFor({ state: "detached" });
      await until(() => win.host.commands.some((c) => c.cmd === "minimize_to_tray_and_remember"), "não pediu para ir à bandeja");
    },
  },
  {
    name: "a janela do painel rápido mostra os números da máquina, sem os passos da janela principal",
    window: "tray-flyout",
    async run(win) {
      await win.load();
      const { page } = win;
      const panel = page.getByRole("main", { name: "Painel rápido do tray" });
      await panel.waitFor();
      assert.equal(await page.getByRole("navigation", { name: "Navegação principal" }).count(), 0);
      await panel.getByText("TOP PROCESSOS").waitFor();
      await panel.getByText(/^\d+(,\d)? GB \(\d+%\)$/).waitFor();
      assert.ok((await panel.locator(".qp-process").count()) > 0, "nenhum processo no painel");
      const sent = win.host.commands.map((c) => c.cmd);
      assert.ok(sent.includes("get_system_overview") && !sent.includes("frontend_ready"), sent.join(", "));
      await page.getByRole("button", { name: "Abrir interface completa" }).click();
      await until(() => win.host.commands.some((c) => c.cmd === "show_main_window"), "não pediu a janela principal");
    },
  },
  {
    name: "uma visão cuja folha de estilo falha mostra a tela de recuperação e a relata",
    async run(win) {
      win.missing.add(/^\/assets\/ServicesHub-.*\.css$/);
      await win.load();
      await waitForPanel(win.page);
      const { page } = win;
      await openSection(page, "Serviços e atualizações");
      await page.getByRole("heading", { name: "Este módulo não pôde ser exibido." }).waitFor();
      await page.getByText(/^Unable to preload CSS for .*ServicesHub-.*\.css$/).waitFor();
      const report = win.host.commands.find((c) => c.cmd === "record_client_error");
      assert.ok(report && /^Error: Unable to preload CSS for /.test(report.args.message), JSON.stringify(report));
      await page.getByRole("button", { name: "VOLTAR À VISÃO GERAL" }).click();
      await heading(page, "Estado da máquina.").waitFor();
      // The missing file and the caught error are expected here; anything else is not.
      const unexpected = win.problems.filter((p) => !/404|Unable to preload CSS|ServicesHub|Este módulo/.test(p));
      win.problems.length = 0;
      win.problems.push(...unexpected);
    },
  },
  ...[
    [960, 640],
    [1200, 780],
  ].flatMap(([width, height]) =>
    ["light", "dark"].map((theme) => ({
      name: `janela principal em ${width}×${height}, tema ${theme === "light" ? "claro" : "escuro"}, sem nada cortado`,
      viewport: { width, height },
      async run(win) {
        await win.load();
        const { page } = win;
        if (theme === "dark") {
          await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
        }
        await waitForPanel(win.page);
        await assertNothingCutOff(page);
        await win.screenshot(`main-${width}x${height}-${theme}`);
        await page.getByRole("button", { name: "Sobre o Ondra" }).click();
        await heading(page, "Sobre o Ondra.").waitFor();
        await assertNothingCutOff(page);
        await win.screenshot(`about-${width}x${height}-${theme}`);
        await win.emit("ondra://close-requested", null);
        await page.getByRole("dialog").waitFor();
        await win.screenshot(`close-${width}x${height}-${theme}`);
      },
    })),
  ),
  ...(await import("./overviewFlows.mjs")).overviewFlows,
  ...(await import("./diskAnalyzerFlows.mjs")).diskAnalyzerFlows,
  ...(await import("./storageFlows.mjs")).storageFlows,
  ...(await import("./servicesHubFlows.mjs")).servicesHubFlows,
  ...(await import("./startupFlows.mjs")).startupFlows,
  ...(await import("./quotaFlows.mjs")).quotaFlows,
  ...(await import("./uninstallHubFlows.mjs")).uninstallHubFlows,
  ...(await import("./debugFlows.mjs")).debugFlows,
  ...(await import("./layoutFlows.mjs")).layoutFlows,
  ...(await import("./machineTextFlows.mjs")).machineTextFlows,
  ...(await import("./audioFlows.mjs")).audioFlows,
  ...(await import("./quickPanelFlows.mjs")).quickPanelFlows,
];
