#!/usr/bin/env node
// The page's main roads against ondra-cli.exe under Wine: the overview, the disk analyzer over
// a folder inside the prefix, and the uninstaller over programs seeded in Wine's own registry.
// Run by scripts/test-windows with ONDRA_CLI pointing at a command that starts ondra-cli.exe
// under the run's Wine; WINEPREFIX names that prefix.
// Usage: node tests/windows/page_under_wine.mjs [substring-of-a-flow-name]
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { scan } from "../../ui/e2e/diskAnalyzerFlows.mjs";
import { flows as mainFlows } from "../../ui/e2e/flows.mjs";
import { overviewFlows } from "../../ui/e2e/overviewFlows.mjs";
import { openSection, waitForPanel } from "../../ui/e2e/rig.mjs";
import { runFlows } from "../../ui/e2e/runner.mjs";
import { put } from "../../ui/e2e/seedFiles.mjs";
import { openUninstaller } from "../../ui/e2e/uninstallHubFlows.mjs";

const PREFIX = process.env.WINEPREFIX;
if (!PREFIX) throw new Error("WINEPREFIX não definido");
const DRIVE_C = join(PREFIX, "drive_c");
const U = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

function wine(...args) {
  return execFileSync("wine", args, { encoding: "utf8", timeout: 60_000, stdio: ["ignore", "pipe", "ignore"] }).replace(/\r/g, "");
}

function regAdd(key, name, value, kind = "REG_SZ") {
  wine("reg.exe", "add", key, "/v", name, "/t", kind, "/d", value, "/f");
}

function regDelete(key) {
  try {
    wine("reg.exe", "delete", key, "/f");
  } catch {
    // not there
  }
}

function regHas(key) {
  try {
    wine("reg.exe", "query", key);
    return true;
  } catch {
    return false;
  }
}

const byName = (list, name) => {
  const flow = list.find((candidate) => candidate.name === name);
  if (!flow) throw new Error(`fluxo não encontrado: ${name}`);
  return flow;
};

const flows = [
  byName(mainFlows, "a janela principal mostra a visão geral e pede para ser exibida"),
  byName(overviewFlows, "visão geral e atividade em 1200×780, tema claro"),
  {
    name: "a visão geral mostra a memória e o disco que o Windows informa",
    async run(win) {
      await win.load();
      await waitForPanel(win.page);
      const overview = win.host.commands.filter((c) => c.cmd === "get_system_overview");
      assert.ok(overview.length > 0, "get_system_overview não foi chamado");
      const answer = await win.host.call("get_system_overview", {});
      assert.ok(answer.ok, `get_system_overview falhou: ${JSON.stringify(answer.value)}`);
      assert.ok(answer.value.memoryTotalGb > 0 && answer.value.diskTotalGb > 0, JSON.stringify(answer.value));
      await win.page.waitForFunction(() => document.querySelectorAll(".overview tbody tr").length > 0, null, { timeout: 30_000 });
    },
  },
  {
    name: "o analisador varre uma pasta do prefixo e mostra o resultado",
    prepare() {
      const folder = join(DRIVE_C, "ondra-page", "varredura");
      rmSync(join(DRIVE_C, "ondra-page"), { recursive: true, force: true });
      put(folder, "fotos/viagem/praia grande.jpg", Buffer.alloc(300_000, 1));
      put(folder, "documentos/relatorio.pdf", Buffer.alloc(120_000, 2));
      for (let i = 0; i < 100; i++) put(folder, `documentos/nota-${i}.txt`, `nota ${i}\n`);
      return { path: "C:\\ondra-page\\varredura", remove: () => rmSync(join(DRIVE_C, "ondra-page"), { recursive: true, force: true }) };
    },
    async run(win, prepared) {
      const { page } = win;
      const realCall = win.host.call.bind(win.host);
      win.host.call = (cmd, args) =>
        cmd === "get_system_drives"
          ? Promise.resolve({ ok: true, value: [{ path: prepared.path, label: "Pasta de teste", totalBytes: null, freeBytes: null }] })
          : realCall(cmd, args);
      await win.load();
      await waitForPanel(page);
      await openSection(page, "Armazenamento");
      await scan(page);
      const tree = page.getByRole("region", { name: "Árvore de ocupação de disco" });
      for (const name of ["fotos", "documentos"]) await tree.locator(".da-name", { hasText: new RegExp(`^${name}$`) }).waitFor();
      await page.getByRole("button", { name: "MAIORES ARQUIVOS" }).click();
      assert.match(await tree.locator(".da-row").first().textContent(), /#1.*praia grande\.jpg.*JPG.*ARQUIVO/);
      const cached = await realCall("get_cached_disk_scan", {});
      assert.ok(cached.ok && cached.value && JSON.stringify(cached.value).includes("relatorio.pdf"), "a varredura não ficou em cache");
    },
  },
  {
    name: "desinstalar programas: entradas semeadas com reg.exe, o desinstalador roda e os resíduos são removidos",
    prepare() {
      const install = join(DRIVE_C, "Program Files", "Ondra Test App");
      rmSync(install, { recursive: true, force: true });
      put(install, "app.exe", "x".repeat(4096));
      put(install, "data/state.dat", "y".repeat(1536));
      put(DRIVE_C, "ondra-page-docs/carta.txt", "querida");
      // The uninstaller removes the program and leaves its folder, its data and its keys.
      put(install, "unins000.cmd", '@echo off\r\ndel "C:\\Program Files\\Ondra Test App\\app.exe"\r\nexit /b 0\r\n');
      regAdd(`${U}\\OndraTestApp`, "DisplayName", "Ondra Test App");
      regAdd(`${U}\\OndraTestApp`, "Publisher", "Ondra QA");
      regAdd(`${U}\\OndraTestApp`, "DisplayVersion", "1.4.2");
      regAdd(`${U}\\OndraTestApp`, "InstallLocation", "C:\\Program Files\\Ondra Test App");
      regAdd(`${U}\\OndraTestApp`, "UninstallString", 'C:\\windows\\system32\\cmd.exe /c "C:\\Program Files\\Ondra Test App\\unins000.cmd"');
      regAdd(`${U}\\OndraNotas`, "DisplayName", "Ondra Notas");
      regAdd(`${U}\\OndraNotas`, "Publisher", "Caderno Ltda.");
      regAdd(`${U}\\OndraNotas`, "UninstallString", "C:\\windows\\system32\\cmd.exe /c exit 0");
      regAdd("HKLM\\Software\\Ondra Test App\\Settings", "Theme", "dark");
      return {
        install,
        remove() {
          rmSync(install, { recursive: true, force: true });
          rmSync(join(DRIVE_C, "ondra-page-docs"), { recursive: true, force: true });
          for (const key of [`${U}\\OndraTestApp`, `${U}\\OndraNotas`, "HKLM\\Software\\Ondra Test App"]) regDelete(key);
        },
      };
    },
    async run(win, prepared) {
      const { page } = win;
      const programs = await openUninstaller(win, 60_000);

      await programs.getByRole("button", { name: /Ondra Test App/ }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("ETAPA 1 DE 4").waitFor();
      await dialog.getByRole("button", { name: "SEGUIR PARA O DESINSTALADOR" }).click();
      // The uninstaller leaves its own entry: the program waits the minute Windows gets to drop it.
      await dialog.getByText("ETAPA 3 DE 4").waitFor({ timeout: 150_000 });
      assert.ok(!existsSync(join(prepared.install, "app.exe")), "o desinstalador não rodou");
      const software = dialog.getByRole("checkbox", { name: /^HKLM\\SOFTWARE\\Ondra Test App /i });
      await software.waitFor();
      await software.check();
      await dialog.getByRole("button", { name: /^REMOVER \d+ CHAVE\(S\)$/ }).click();
      await dialog.getByText(/HKLM\\SOFTWARE\\Ondra Test App — Chave removida/i).waitFor();
      assert.ok(!regHas("HKLM\\Software\\Ondra Test App"), "a chave continua no registro do Wine");

      await dialog.getByRole("button", { name: "IR PARA AS PASTAS" }).click();
      const folder = dialog.getByRole("checkbox", { name: "Ondra Test App" }).first();
      await folder.waitFor();
      await folder.check();
      await dialog.getByRole("button", { name: "REMOVER PASTAS MARCADAS" }).click();
      await dialog.getByText("A desinstalação foi concluída.", { exact: false }).waitFor();
      await dialog.getByText("✓ C:\\Program Files\\Ondra Test App — Pasta removida").waitFor();
      assert.ok(!existsSync(prepared.install), "a pasta do programa continua no disco");
      assert.ok(existsSync(join(DRIVE_C, "ondra-page-docs", "carta.txt")), "um arquivo de fora foi tocado");
      await dialog.getByRole("button", { name: "FECHAR" }).click();
      await dialog.waitFor({ state: "detached" });
    },
  },
];

console.log(`back end: ${process.env.ONDRA_CLI}`);
await runFlows(flows, process.argv[2] ?? "");
