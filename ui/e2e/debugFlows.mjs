// The Debug section against the real audit log of the back end.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { heading, openSection, waitForPanel } from "./rig.mjs";

async function openDebug(win) {
  const { page } = win;
  await win.load();
  await waitForPanel(page);
  await openSection(page, "Debug");
  await heading(page, "Rastro técnico do Ondra.").waitFor();
}

export const debugFlows = [
  {
    name: "a auditoria ligada registra uma leitura, que é exportada e depois limpa",
    async run(win) {
      await openDebug(win);
      const { page } = win;
      const rail = page.getByRole("navigation", { name: "Navegação principal" });
      await page.getByText("AUDITORIA PAUSADA", { exact: true }).waitFor();
      await page.getByText("Ative a auditoria para registrar as próximas operações.").waitFor();
      assert.ok(await page.getByRole("button", { name: "EXPORTAR" }).isDisabled());

      await page.getByRole("main").getByRole("checkbox", { name: "Modo Debug" }).check();
      await page.getByText("AUDITORIA ATIVA", { exact: true }).waitFor();
      const events = page.getByRole("article", { name: /^Estado da auditoria/ });
      await events.first().waitFor();

      // A reading of the machine, then back to the trail: the 2 s refresh shows it.
      await rail.getByRole("button", { name: "Desempenho" }).click();
      await heading(page, "Desempenho — recursos em uso").waitFor();
      await rail.getByRole("button", { name: "Debug" }).click();
      const reading = page.getByRole("article", { name: /^Leitura de desempenho/ });
      await reading.first().waitFor();
      await reading.first().getByText("performance_details", { exact: true }).waitFor();

      await page.getByRole("searchbox", { name: "Buscar na auditoria" }).fill("DETAILS");
      await page.getByRole("article", { name: /^Estado da auditoria/ }).waitFor({ state: "detached" });
      await reading.first().waitFor();

      const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "EXPORTAR" }).click()]);
      assert.match(download.suggestedFilename(), /^ondra-auditoria-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.json$/);
      await page.getByText(`Relatório salvo como ${download.suggestedFilename()}`).waitFor();
      const report = JSON.parse(readFileSync(await download.path(), "utf8"));
      assert.deepEqual(Object.keys(report), ["generatedAt", "audit", "entries"]);
      const operations = report.entries.map((entry) => entry.operation);
      // Every entry, oldest first, whatever the search shows.
      assert.equal(operations[0], "debug_mode_changed");
      assert.ok(operations.includes("performance_details"), operations.join(", "));
      const sequences = report.entries.map((entry) => entry.sequence);
      assert.deepEqual(sequences, [...sequences].sort((a, b) => a - b));

      await page.getByRole("button", { name: "LIMPAR" }).click();
      await page.getByText("Histórico desta execução removido").waitFor();
      await page.getByRole("searchbox", { name: "Buscar na auditoria" }).fill("");
      await page.getByRole("main").getByRole("checkbox", { name: "Modo Debug" }).uncheck();
      await page.getByText("AUDITORIA PAUSADA", { exact: true }).waitFor();
      const sent = win.host.commands.map((c) => c.cmd);
      assert.ok(sent.includes("clear_debug_log"), sent.join(", "));
    },
  },
];
