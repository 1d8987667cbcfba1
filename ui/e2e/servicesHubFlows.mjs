// The services and updates view against the real back end, with the fake Windows tools of
// the C++ tests (powershell.exe, sc.exe, winget.exe printing recorded output) where the back
// end looks for them, and without them.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { delimiter, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { openWindow } from "./rig.mjs";

const FAKE_TOOLS = resolve(fileURLToPath(new URL(".", import.meta.url)), "../../tests/services/fake_tools");
const heading = (page, name) => page.getByRole("heading", { level: 1, name, exact: true });

/** The runs the fakes recorded: each the tool's name and its arguments. */
function recordedRuns(log) {
  if (!existsSync(log)) return [];
  return readFileSync(log, "utf8")
    .split("\0\0")
    .filter(Boolean)
    .map((run) => run.replace(/\0$/, "").split("\0"));
}

/** A window whose back end finds the fakes on its search path and winget where Windows installs it. */
async function servicesWindow({ withTools }) {
  const state = mkdtempSync(join(tmpdir(), "ondra-fake-tools-"));
  const log = join(state, "runs.log");
  const saved = { ...process.env };
  if (withTools) {
    process.env.PATH = `${FAKE_TOOLS}${delimiter}${saved.PATH}`;
    process.env.FAKE_TOOL_STATE = state;
    process.env.FAKE_TOOL_LOG = log;
    process.env.FAKE_WINGET_DELAY = "0.35";
  }
  delete process.env.ProgramFiles;
  let win;
  try {
    win = await openWindow({ viewport: { width: 1200, height: 780 } });
  } finally {
    process.env = saved;
  }
  if (withTools) {
    const apps = join(win.host.dataDir, "Microsoft", "WindowsApps");
    mkdirSync(apps, { recursive: true });
    symlinkSync(join(FAKE_TOOLS, "winget.exe"), join(apps, "winget.exe"));
  }
  const close = win.close.bind(win);
  win.close = async () => {
    await close();
    rmSync(state, { recursive: true, force: true });
  };
  win.assertNoProblems = () => assert.deepEqual(win.problems, [], win.problems.join("\n"));
  win.runs = () => recordedRuns(log);
  return win;
}

async function openSection(win) {
  const { page } = win;
  await win.load();
  await heading(page, "Estado da máquina.").waitFor();
  await page.getByRole("button", { name: "Continuar para o painel" }).waitFor({ state: "detached", timeout: 10_000 });
  await page.getByRole("navigation", { name: "Navegação principal" }).getByRole("button", { name: "Serviços e atualizações" }).click();
  await heading(page, "Serviços ativos e aplicativos desatualizados").waitFor();
}

const updateRow = (page, name) => page.locator("li.sh-update", { has: page.getByText(name, { exact: true }) });
const serviceRow = (page, name) => page.locator("li.sh-service", { has: page.getByText(name, { exact: true }) });

const pendingFigure = (page, text) => page.locator(".sh-toolbar .sh-figure strong", { hasText: new RegExp(`^${text}$`) });

async function upgradeLive(win, name, shot) {
  const { page } = win;
  const row = updateRow(page, name);
  await row.getByRole("button", { name: "ATUALIZAR" }).click();
  await row.getByRole("button", { name: "ATUALIZANDO…" }).waitFor();
  await page.getByRole("progressbar", { name: `Atualização de ${name} em andamento` }).waitFor();
  await row.getByText(/^Baixando https:/).waitFor({ timeout: 10_000 });
  await win.screenshot(shot);
  // The upgraded package leaves the forced list that follows its success.
  await row.waitFor({ state: "detached", timeout: 15_000 });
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
        assert.equal(await page.locator(".sh-figure strong").first().textContent(), "30");
        await upgradeLive(win, "Mozilla Firefox (pt-BR)", "services-updates-live-light");
        await pendingFigure(page, "29").waitFor();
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
        await upgradeLive(win, "Google Chrome", "services-updates-live-dark");
        await pendingFigure(page, "28").waitFor();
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
