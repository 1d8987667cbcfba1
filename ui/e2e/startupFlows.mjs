// The start-up page, the header's own-autostart switch and the overview's start-up card
// against the real back end, with the fake reg.exe and wevtutil.exe of the C++ tests (a
// small registry seeded with both hives' Run and StartupApproved keys, recorded boot events)
// where the back end looks for them, and without them.
import assert from "node:assert/strict";
import { realpathSync } from "node:fs";
import { windowWithFakeTools } from "./fakeTools.mjs";
import { cliPath } from "./host.mjs";
import { heading, openSection, WAIT_LIMIT_MS, waitForPanel } from "./rig.mjs";

async function openPanel(win) {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
}

async function openStartup(page) {
  await openSection(page, "Inicialização e segurança");
  await heading(page, "Inicialização — controle local").waitFor();
}

const startupCard = (page) => page.getByRole("button", { name: "Abrir inicialização e segurança" });
const row = (page, name, origin) =>
  page.locator("li.su-item", { has: page.getByText(name, { exact: true }) }).filter({ hasText: origin });
/** The visible track of an entry's switch: its check box itself is hidden. */
const switchOf = (entry) => entry.locator("label.su-item__switch");
/** Waits until the fakes' log holds `pattern`: the page may show a switch's new state first. */
async function logMatch(win, pattern, timeout = WAIT_LIMIT_MS) {
  const until = Date.now() + timeout;
  while (!pattern.test(win.rawLog())) {
    if (Date.now() > until) assert.match(win.rawLog(), pattern);
    await new Promise((done) => setTimeout(done, 100));
  }
}
const figure = (page, label) => page.locator(".su-figure", { hasText: label }).locator(".su-figure__value");

export const startupFlows = [
  {
    name: "inicialização com as ferramentas do Windows: impacto, troca de um item, recarga e autostart do Ondra",
    async run() {
      const win = await windowWithFakeTools({ withTools: true });
      try {
        const { page } = win;
        await openPanel(win);
        await startupCard(page).getByText("5 ATIVOS").waitFor();
        // The count comes with the overview, which may have been read before the items were:
        // the figure is awaited, not read at once.
        await startupCard(page).locator(".metric-card__value", { hasText: /^6$/ }).waitFor();

        await openStartup(page);
        const discord = row(page, "Discord", "HKCU\\Run");
        await discord.waitFor();
        assert.equal(await figure(page, "Total de Itens").textContent(), "6");
        assert.equal(await figure(page, "Mais Lentos").textContent(), "2");
        await page.getByText(/^2 aplicativos de alto impacto detectados\./).waitFor();
        await row(page, "OneDrive", "HKCU\\Run").getByText("Alto impacto · 2,3 s").waitFor();
        // Its event holds the name and the time on one line, as the real tool prints every event.
        await row(page, "RtkAudUService", "HKLM\\Run").getByText(/^Alto impacto · /).waitFor();
        // Enabled entries first, slowest first; the switched-off Spotify of HKCU comes last.
        const names = await page.locator("li.su-item .su-item__name").allTextContents();
        assert.deepEqual(names, ["RtkAudUService", "OneDrive", "Spotify", "Discord", "SecurityHealth", "Spotify"]);
        await win.screenshot("startup-light");

        await switchOf(discord).click();
        await discord.getByRole("checkbox", { name: "Ativar Discord" }).waitFor();
        // Collections of the page and of the overview overlap, so runs may interleave in the log:
        // the write is looked for as one stretch of arguments (NUL as \x00: "\0" before digits
        // would read as an octal escape).
        await logMatch(win, /\x00add\x00HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run\x00\/v\x00Discord\x00\/t\x00REG_BINARY\x00\/d\x0003000000[0-9A-F]{16}\x00\/f\x00/);

        // The user's Spotify goes on, from the keyboard: its row moves up among the enabled ones
        // and its switch keeps the focus. The machine's Spotify keeps its own state.
        const userSpotify = row(page, "Spotify", "HKCU\\Run");
        await userSpotify.getByRole("checkbox", { name: "Ativar Spotify" }).focus();
        await page.keyboard.press("Space");
        const switchedOn = userSpotify.getByRole("checkbox", { name: "Desativar Spotify" });
        await switchedOn.waitFor({ state: "attached" });
        await page.waitForFunction(() => !document.querySelector("li.su-item input[aria-disabled='true']"));
        assert.ok(await switchedOn.evaluate((element) => element === document.activeElement), "a troca pelo teclado perdeu o foco");
        assert.ok(await row(page, "Spotify", "HKLM\\Run").getByRole("checkbox", { name: "Desativar Spotify" }).isChecked());

        await win.reload();
        await page.getByRole("button", { name: "Continuar para o painel" }).waitFor({ state: "detached" });
        await openStartup(page);
        await row(page, "Discord", "HKCU\\Run").getByRole("checkbox", { name: "Ativar Discord" }).waitFor();

        const own = page.getByRole("checkbox", { name: "Iniciar com o Windows" });
        assert.equal(await own.isChecked(), false);
        await page.locator("label.toggle", { hasText: "INICIAR COM WINDOWS" }).click();
        await page.waitForFunction(() => document.querySelector('input[aria-label="Iniciar com o Windows"]')?.checked === true);
        const exe = realpathSync(cliPath());
        await logMatch(win, new RegExp(`\0/d\0"${exe.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}" --minimized-to-tray\0/f\0`));
        await page.getByRole("button", { name: /RELER DADOS/ }).click();
        await row(page, "Ondra", "HKCU\\Run").getByText("O autostart do Ondra é gerenciado pela Visão geral").waitFor();
        assert.equal(await figure(page, "Total de Itens").textContent(), "7");

        await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
        await win.screenshot("startup-dark");
        await openSection(page, "Visão geral");
        await startupCard(page).locator(".metric-card__value", { hasText: /^7$/ }).waitFor();
        await startupCard(page).getByText("6 ATIVOS").waitFor();
        win.assertNoProblems();
      } finally {
        await win.close();
      }
    },
  },
  {
    name: "inicialização com os eventos como o wevtutil real os imprime: um por linha, na página de código 850",
    async run() {
      const oneLine = new URL("../../tests/services/fixtures/boot-events-one-line.xml", import.meta.url);
      const win = await windowWithFakeTools({ withTools: true, toolEnv: { FAKE_WEVTUTIL_OUT: realpathSync(oneLine) } });
      try {
        const { page } = win;
        await openPanel(win);
        await openStartup(page);
        await row(page, "OneDrive", "HKCU\\Run").getByText("Alto impacto · 2,3 s").waitFor();
        await row(page, "Discord", "HKCU\\Run").getByText("Médio impacto · 450 ms").waitFor();
        await row(page, "SecurityHealth", "HKLM\\Run").getByText("Baixo impacto · 120 ms").waitFor();
        win.assertNoProblems();
      } finally {
        await win.close();
      }
    },
  },
  {
    name: "inicialização sem as ferramentas do Windows: a lista diz por que não foi lida e o autostart recusado volta atrás",
    async run() {
      const win = await windowWithFakeTools({ withTools: false });
      try {
        const { page } = win;
        await openPanel(win);
        await startupCard(page).getByText("ATIVOS —").waitFor();
        await openStartup(page);
        await page.getByRole("alert").filter({ hasText: "Não foi possível executar o reg.exe: " }).waitFor();
        assert.equal(await page.getByText("Nenhum item de inicialização encontrado.").count(), 0);
        assert.equal(await figure(page, "Total de Itens").textContent(), "—");
        await page.locator("label.toggle", { hasText: "INICIAR COM WINDOWS" }).click();
        await page.getByRole("status").filter({ hasText: "O Windows não permitiu alterar a inicialização do Ondra." }).waitFor();
        assert.equal(await page.getByRole("checkbox", { name: "Iniciar com o Windows" }).isChecked(), false);
        await win.screenshot("startup-unavailable-light");
        win.assertNoProblems();
      } finally {
        await win.close();
      }
    },
  },
];
