// The uninstall view against the real back end, over a seeded registry and a drive map that
// points C: at a temporary folder: a test program whose uninstaller leaves its keys and
// folders behind, both found as residue and removed, and nothing else on the drive touched.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { heading, openSection, openWindow, WAIT_LIMIT_MS, waitForPanel } from "./rig.mjs";
import { listing, put } from "./seedFiles.mjs";

const U = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const INSTALL = "C:\\Program Files\\Ondra Test App";
const ROAMING = "C:\\Users\\tester\\AppData\\Roaming\\Ondra Test App";

/** A machine of our own: the registry seed, the drive and the uninstaller that leaves things behind. */
function seedMachine() {
  const root = mkdtempSync(join(tmpdir(), "ondra-e2e-uninstall-"));
  const drive = join(root, "c");
  put(drive, "Program Files/Ondra Test App/app.exe", "x".repeat(4096));
  put(drive, "Program Files/Ondra Test App/data/state.dat", "y".repeat(1536));
  put(drive, "Users/tester/AppData/Roaming/Ondra Test App/settings.ini", "tema=escuro\n");
  put(drive, "Users/tester/Documents/carta.txt", "querida");
  put(drive, "Program Files/Vizinho/vizinho.exe", "v");
  put(drive, "ProgramData/Outro/outro.txt", "o");
  const uninstaller = join(root, "bin", "Ondra Test App", "unins000.sh");
  put(root, relative(root, uninstaller), `#!/bin/sh\nrm -f '${drive}/Program Files/Ondra Test App/app.exe'\nexit 0\n`);
  chmodSync(uninstaller, 0o755);
  const keys = {
    [`HKLM\\${U}\\OndraTestApp`]: {
      DisplayName: "Ondra Test App",
      Publisher: "Ondra QA",
      DisplayVersion: "1.4.2",
      EstimatedSize: 6,
      InstallLocation: INSTALL,
      UninstallString: `"${uninstaller}" /S`,
    },
    "HKLM\\SOFTWARE\\Ondra Test App\\Settings": { Theme: "dark" },
    [`HKLM\\${U}\\Vizinho`]: { DisplayName: "Vizinho", InstallLocation: "C:\\Program Files\\Vizinho", EstimatedSize: 2048 },
    [`HKLM\\${U}\\Notas`]: { DisplayName: "Notas Rápidas", Publisher: "Caderno Ltda.", UninstallString: "MsiExec.exe /X{1}" },
  };
  writeFileSync(join(root, "registry.json"), JSON.stringify({ keys }));
  const windows = {
    drives: { "C:": drive },
    environment: {
      USERPROFILE: "C:\\Users\\tester",
      APPDATA: "C:\\Users\\tester\\AppData\\Roaming",
      LOCALAPPDATA: "C:\\Users\\tester\\AppData\\Local",
      PROGRAMDATA: "C:\\ProgramData",
      ProgramFiles: "C:\\Program Files",
    },
  };
  writeFileSync(join(root, "windows.json"), JSON.stringify(windows));
  return { root, drive };
}

async function uninstallWindow() {
  const machine = seedMachine();
  const win = await openWindow({
    viewport: { width: 1200, height: 820 },
    env: {
      ONDRA_EMULATED_REGISTRY: join(machine.root, "registry.json"),
      ONDRA_EMULATED_WINDOWS: join(machine.root, "windows.json"),
    },
    removeOnClose: [machine.root],
  });
  return { win, machine };
}

async function setTheme(page, theme) {
  await page.evaluate((value) => document.documentElement.setAttribute("data-theme", value), theme);
}

async function shoot(win, name) {
  await setTheme(win.page, "light");
  await win.screenshot(`${name}-light`);
  await setTheme(win.page, "dark");
  await win.screenshot(`${name}-dark`);
  await setTheme(win.page, "light");
}

/**
 * Loads the page, opens "Desinstalar programas" and waits until the seeded test program is
 * listed (saying what the page shows if it never is); returns the list of programs.
 */
export async function openUninstaller(win, timeout = WAIT_LIMIT_MS) {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
  await openSection(page, "Desinstalar programas");
  await heading(page, "Remoção com rastreamento de resíduos").waitFor();
  const programs = page.getByRole("list", { name: "Programas instalados" });
  await programs
    .getByRole("button", { name: /Ondra Test App/ })
    .waitFor({ timeout })
    .catch(async (error) => {
      const shown = await page.locator("main").innerText().catch(() => "");
      throw new Error(`${error.message}\nna tela: ${shown.slice(0, 1500)}`);
    });
  return programs;
}

/** The control that has the focus: inside the dialog, and the first control of its step. */
async function assertFocusOnFirstControl(dialog, step) {
  const where = await dialog.evaluate((box) => {
    const focused = document.activeElement;
    const first = box.querySelector("button:not([disabled]), input:not([disabled]), select:not([disabled]), a[href]");
    return { inside: box.contains(focused), first: focused === first, text: focused?.textContent || focused?.getAttribute("aria-label") || focused?.tagName };
  });
  assert.ok(where.inside, `${step}: o foco caiu para a página (${where.text})`);
  assert.ok(where.first, `${step}: o foco não está no primeiro controle da etapa (${where.text})`);
}

/** After Tab, the focused control draws a ring whatever the engine thinks of a focus moved by script. */
async function assertTabShowsRing(page, step) {
  await page.keyboard.press("Tab");
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, "none", `${step}: o controle focado com Tab não mostra o anel`);
}

export const uninstallHubFlows = [
  {
    name: "desinstalar programas: um desinstalador que deixa chave e pastas, os resíduos removidos e nada mais tocado",
    async run() {
      const { win, machine } = await uninstallWindow();
      try {
        const { page } = win;
        const programs = await openUninstaller(win);
        assert.deepEqual(await programs.locator(".uh-program__name").allTextContents(), ["Notas Rápidas", "Ondra Test App", "Vizinho"]);
        await page.getByText("3 programas instalados").waitFor();
        await shoot(win, "uninstall-list");

        const before = listing(machine.drive);
        await programs.getByRole("button", { name: /Ondra Test App/ }).click();
        const dialog = page.getByRole("dialog");
        await dialog.getByText("ETAPA 1 DE 4").waitFor();
        await dialog.getByRole("button", { name: "SEGUIR PARA O DESINSTALADOR" }).click();
        // The uninstaller leaves its own entry: the program waits the minute Windows gets to drop it.
        await dialog.getByText("ETAPA 3 DE 4").waitFor({ timeout: 120_000 });
        await dialog.getByText("O Windows ainda lista este programa", { exact: false }).waitFor();
        // The button that was pressed went with its step: the new step's first control has the focus.
        await assertFocusOnFirstControl(dialog, "etapa 3");
        assert.ok(!existsSync(join(machine.drive, "Program Files/Ondra Test App/app.exe")));
        const software = dialog.getByRole("checkbox", { name: /^HKLM\\SOFTWARE\\Ondra Test App / });
        await software.waitFor();
        await dialog.getByText(/^Chave de software com o nome exato do aplicativo \(Ondra Test App\) · confiança alta$/).waitFor();
        await dialog.getByText(`HKLM\\${U}\\OndraTestApp`).waitFor();
        await software.check();
        await dialog.getByRole("button", { name: "REMOVER 1 CHAVE(S)" }).click();
        await dialog.getByText("✓ HKLM\\SOFTWARE\\Ondra Test App — Chave removida").waitFor();
        // A removed key leaves the list.
        await software.waitFor({ state: "detached" });
        await shoot(win, "uninstall-registry");

        await dialog.getByRole("button", { name: "IR PARA AS PASTAS" }).click();
        await dialog.getByRole("checkbox", { name: "Ondra Test App" }).first().waitFor();
        await assertFocusOnFirstControl(dialog, "etapa das pastas");
        await assertTabShowsRing(page, "etapa das pastas");
        await dialog.getByRole("button", { name: "MARCAR TODOS", exact: true }).click();
        await dialog.getByText("1,5 KB · 5 itens marcados").waitFor();
        await dialog.getByRole("button", { name: "Expandir Ondra Test App" }).first().click();
        await dialog.getByText("data", { exact: true }).waitFor();
        await shoot(win, "uninstall-folders");

        await dialog.getByRole("button", { name: "REMOVER PASTAS MARCADAS" }).click();
        await dialog.getByText("A desinstalação foi concluída.", { exact: false }).waitFor();
        await dialog.getByText(`✓ ${INSTALL} — Pasta removida`).waitFor();
        await dialog.getByText(`✓ ${ROAMING} — Pasta removida`).waitFor();
        // The summary counts the whole dialog: the key of step 3 and the two folders.
        await dialog.getByText("3 itens removidos · 1,5 KB").waitFor();
        await dialog.getByText("✓ HKLM\\SOFTWARE\\Ondra Test App — Chave removida").waitFor();
        await shoot(win, "uninstall-result");

        const gone = before.filter((path) => path.includes("Ondra Test App"));
        assert.deepEqual(listing(machine.drive), before.filter((path) => !gone.includes(path)));
        assert.ok(existsSync(join(machine.drive, "Users/tester/Documents/carta.txt")));
        await assertFocusOnFirstControl(dialog, "última etapa");
        // Escape closes the last step too, even with the focus on no control at all.
        await page.evaluate(() => document.activeElement?.blur());
        await page.keyboard.press("Escape");
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(win.problems, [], win.problems.join("\n"));
      } finally {
        await win.close();
      }
    },
  },
];
