// The services and updates view against the real back end, with the fake Windows tools of
// the C++ tests (powershell.exe, sc.exe, winget.exe printing recorded output) where the back
// end looks for them, and without them.
import assert from "node:assert/strict";
import { mkdirSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { FAKE_TOOLS, windowWithFakeTools } from "./fakeTools.mjs";
import { heading, waitForPanel } from "./rig.mjs";

/** A window whose back end finds the fakes on its search path and winget where Windows installs it. */
async function servicesWindow({ withTools, toolEnv = {} }) {
  const win = await windowWithFakeTools({
    withTools,
    toolEnv: { FAKE_WINGET_DELAY: "0.35", ...toolEnv },
    unset: ["ProgramFiles"],
  });
  if (withTools) {
    const apps = join(win.host.dataDir, "Microsoft", "WindowsApps");
    mkdirSync(apps, { recursive: true });
    symlinkSync(join(FAKE_TOOLS, "winget.exe"), join(apps, "winget.exe"));
  }
  return win;
}

const railButton = (page, name) =>
  page.getByRole("navigation", { name: "Navegação principal" }).getByRole("button", { name });

async function openSection(win) {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
  await railButton(page, "Serviços e atualizações").click();
  await heading(page, "Serviços ativos e aplicativos desatualizados").waitFor();
}

const updateRow = (page, name) => page.locator("li.sh-update", { has: page.getByText(name, { exact: true }) });
const serviceRow = (page, name) => page.locator("li.sh-service", { has: page.getByText(name, { exact: true }) });

const FIXTURES = join(FAKE_TOOLS, "..", "fixtures");

const pendingFigure = (page, text) => page.locator(".sh-toolbar .sh-figure strong", { hasText: new RegExp(`^${text}$`) });

async function upgradeLive(win, name, shot, { leaveAndReturn = false } = {}) {
  const { page } = win;
  const row = updateRow(page, name);
  await row.getByRole("button", { name: "ATUALIZAR" }).click();
  await row.getByRole("button", { name: "ATUALIZANDO…" }).waitFor();
  await page.getByRole("progressbar", { name: `Atualização de ${name} em andamento` }).waitFor();
  if (leaveAndReturn) {
    // winget goes on while another section is shown; back here the run is still on, once.
    await railButton(page, "Visão geral").click();
    await heading(page, "Serviços ativos e aplicativos desatualizados").waitFor({ state: "detached" });
    await railButton(page, "Serviços e atualizações").click();
    await row.getByRole("button", { name: "ATUALIZANDO…" }).waitFor();
    assert.ok(await row.getByRole("button", { name: "ATUALIZANDO…" }).isDisabled());
  }
  await row.getByText(/^Baixando https:/).waitFor();
  await win.screenshot(shot);
  // The upgraded package leaves the forced list that follows its success.
  await row.waitFor({ state: "detached" });
}

export const servicesHubFlows = [
  {
    name: "serviços e atualizações com as ferramentas do Windows: atualização ao vivo e parada de um serviço",
    async run() {
      const win = await servicesWindow({ withTools: true });
      try {
        const { page } = win;
        await openSection(win);
        await updateRow(page, "Mozilla Firefox (pt-BR)").waitFor();
        assert.equal(await page.locator(".sh-figure strong").first().textContent(), "31");
        await upgradeLive(win, "Mozilla Firefox (pt-BR)", "services-updates-live-light");
        await pendingFigure(page, "30").waitFor();
        await updateRow(page, "Google Chrome").waitFor();
        assert.equal(await updateRow(page, "Mozilla Firefox (pt-BR)").count(), 0);
        const upgrade = win.runs().find((run) => run[0] === "winget.exe" && run[1] === "upgrade");
        assert.deepEqual(upgrade, [
          "winget.exe", "upgrade", "--id", "Mozilla.Firefox.pt-BR", "--exact",
          "--accept-source-agreements", "--accept-package-agreements", "--disable-interactivity",
        ]);

        await page.getByRole("button", { name: /^SERVIÇOS/ }).click();
        const spooler = serviceRow(page, "Spooler de Impressão");
        await spooler.getByRole("button", { name: "PARAR" }).waitFor();
        assert.ok(await serviceRow(page, "Atualizador do Sistema").getByRole("list", { name: "Sinais que exigem revisão" }).isVisible());
        await win.screenshot("services-list-light");
        await spooler.getByRole("button", { name: "PARAR" }).click();
        await page.getByText("O serviço Spooler de Impressão foi parado.").waitFor();
        await spooler.getByRole("button", { name: "INICIAR" }).waitFor();
        assert.equal(await spooler.locator(".sh-state").textContent(), "Parado");
        assert.ok(win.runs().some((run) => run.join(" ") === "sc.exe stop Spooler"), JSON.stringify(win.runs()));

        await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
        await win.screenshot("services-list-dark");
        await page.getByRole("button", { name: /^ATUALIZAÇÕES/ }).click();
        await upgradeLive(win, "Google Chrome", "services-updates-live-dark", { leaveAndReturn: true });
        await pendingFigure(page, "29").waitFor();
        const chromeRuns = win.runs().filter((run) => run[0] === "winget.exe" && run[3] === "Google.Chrome");
        assert.equal(chromeRuns.length, 1, JSON.stringify(chromeRuns));
        win.assertNoProblems();
      } finally {
        await win.close();
      }
    },
  },
  {
    name: "atualizações lidas como o winget as imprime: giro na linha do cabeçalho, nomes largos, Microsoft Store",
    async run() {
      const win = await servicesWindow({
        withTools: true,
        toolEnv: {
          FAKE_WINGET_OUT: join(FIXTURES, "winget-list-real.txt"),
          FAKE_WINGET_UPGRADE_OUT: join(FIXTURES, "winget-upgrade-real.txt"),
        },
      });
      try {
        const { page } = win;
        await openSection(win);
        await updateRow(page, "微信").waitFor();
        await pendingFigure(page, "6").waitFor();
        for (const name of ["カカオトーク", "Microsoft Edge WebView2 Runtime", "Adobe Acrobat Reader (64-bit)"]) {
          await updateRow(page, name).waitFor();
        }
        const store = updateRow(page, "WhatsApp Desktop");
        await store.getByText("Origem: msstore").waitFor();
        await store.getByText("9NKSQGP7F2NH").waitFor();
        assert.equal(await page.getByRole("alert").count(), 0);
        await store.getByRole("button", { name: "ATUALIZAR" }).click();
        // The row shows each line only until the next one arrives, so the download bar's frames
        // are too brief to wait for here; the back end's tests check every frame as drawn.
        await store.waitFor({ state: "detached" });
        await pendingFigure(page, "5").waitFor();
        win.assertNoProblems();
      } finally {
        await win.close();
      }
    },
  },
  {
    name: "serviços e atualizações sem as ferramentas do Windows mostram por quê",
    async run() {
      const win = await servicesWindow({ withTools: false });
      try {
        const { page } = win;
        await openSection(win);
        await page.getByRole("alert").filter({ hasText: "Gerenciador de Pacotes do Windows (winget) não encontrado neste sistema" }).waitFor();
        assert.ok(await page.getByRole("button", { name: "ATUALIZAR TUDO" }).isDisabled());
        await page.getByRole("button", { name: /^SERVIÇOS/ }).click();
        await page.getByRole("alert").filter({ hasText: /^Não foi possível iniciar o PowerShell: / }).waitFor();
        await win.screenshot("services-unavailable-light");
        win.assertNoProblems();
      } finally {
        await win.close();
      }
    },
  },
];
