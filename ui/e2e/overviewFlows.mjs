// The overview and activity sections against the live process groups of this machine.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { cliPath } from "./host.mjs";
import { heading, openSection, until, waitForPanel } from "./rig.mjs";

async function openPanel(win) {
  await win.load();
  const { page } = win;
  await waitForPanel(page);
}

async function openActivity(win) {
  const { page } = win;
  await openSection(page, "Atividade");
  await heading(page, "Atividade — processos em execução").waitFor();
  await page.waitForFunction(() => document.querySelectorAll(".activity tbody tr").length > 0);
}

/** Reads the activity table in one go, so a poll in between cannot mix two replies. */
function readRows(page) {
  return page.evaluate(() => {
    const number = (text) => {
      const clean = text.replace(/[^\d,.-]/g, "").replace(/\./g, "").replace(",", ".");
      return clean === "" ? null : Number(clean);
    };
    return [...document.querySelectorAll(".activity tbody tr")].map((row) => ({
      name: row.cells[1].querySelector(".process-table__main")?.textContent ?? "",
      memory: number(row.cells[2].textContent),
      cpu: number(row.cells[3].textContent),
    }));
  });
}

/** Figures in the given direction; rows without one come last, ordered by memory. */
function assertOrdered(rows, key, direction) {
  const withValue = rows.filter((row) => row[key] !== null);
  const firstMissing = rows.findIndex((row) => row[key] === null);
  if (firstMissing >= 0) {
    assert.ok(rows.slice(firstMissing).every((row) => row[key] === null), `${key}: linha sem valor no meio`);
  }
  for (let i = 1; i < withValue.length; i++) {
    const [a, b] = [withValue[i - 1], withValue[i]];
    if (a[key] === b[key]) assert.ok(a.memory >= b.memory, `${key}: empate fora da ordem de memória (${a.name}, ${b.name})`);
    else assert.ok(direction === "desc" ? a[key] > b[key] : a[key] < b[key], `${key} ${direction}: ${a.name} antes de ${b.name}`);
  }
}

/** The section's own parts lie inside the window, with nothing spilling sideways. */
async function assertSectionFits(page, selector) {
  const report = await page.evaluate((root) => {
    const width = window.innerWidth;
    const cut = [];
    for (const element of document.querySelectorAll(`${root}, ${root} .card, ${root} th, ${root} td`)) {
      const box = element.getBoundingClientRect();
      if (box.width > 0 && (box.left < -0.5 || box.right > width + 0.5)) cut.push(`${element.className || element.tagName} (${Math.round(box.right)})`);
    }
    for (const element of document.querySelectorAll(`${root} .metric-card__value, ${root} .telemetry-panel__caption, ${root} td.process-table__num`)) {
      if (element.scrollWidth > element.clientWidth + 1) cut.push(`${element.textContent} transborda`);
    }
    return cut;
  }, selector);
  assert.deepEqual(report, [], `cortado: ${report.join("; ")}`);
}

/**
 * A process of this flow's own, under a name no other process has, holding enough memory to
 * rank among the largest groups: the only thing the flow ever ends.
 */
export function startOwnSleeper() {
  const built = join(dirname(cliPath()), "monitor_test_sleeper");
  if (!existsSync(built)) throw new Error(`monitor_test_sleeper não encontrado ao lado do ondra-cli (${built})`);
  const folder = mkdtempSync(join(tmpdir(), "ondra-e2e-sleeper-"));
  const name = `dorminhoco-${process.pid}`;
  const program = join(folder, name);
  copyFileSync(built, program);
  const child = spawn(program, ["256"], { stdio: "ignore" });
  const exited = new Promise((done) => child.on("exit", (code, signal) => done({ code, signal })));
  return {
    name,
    exited,
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
      rmSync(folder, { recursive: true, force: true });
    },
  };
}

/**
 * Adds to every overview the back end answers one group of two processes whose larger member
 * changes at each poll: the group's `id` (its largest member's pid) and its memory alternate,
 * its name stays. Returns how many overviews were answered.
 */
export function groupWithChangingLeader(win, { name = "editor-teste", displayName = "Editor de Teste" } = {}) {
  const realCall = win.host.call.bind(win.host);
  let answered = 0;
  win.host.call = async (cmd, args) => {
    const reply = await realCall(cmd, args);
    if (cmd !== "get_system_overview" || !reply?.ok || !reply.value) return reply;
    answered += 1;
    const [first, second] = answered % 2 === 0 ? [4002, 4001] : [4001, 4002];
    const group = {
      name,
      id: first,
      memoryMb: answered % 2 === 0 ? 987_654.3 : 876_543.2,
      processIds: [first, second],
      processCount: 2,
      displayName,
      publisher: "Ondra QA",
      cpuPercent: 0,
      gpuPercent: null,
    };
    return { ...reply, value: { ...reply.value, topProcesses: [group, ...(reply.value.topProcesses ?? [])] } };
  };
  return () => answered;
}

/** Focuses the end button of the group, waits for two more polls that change its figures, and checks it kept the focus. */
export async function assertEndButtonKeepsFocus(page, button, figure) {
  await button.focus();
  for (let poll = 0; poll < 2; poll++) {
    const before = await figure.textContent();
    // Polls come every 5 s; a loaded machine may take several times that.
    await until(async () => (await figure.textContent()) !== before, "a coleta seguinte não chegou", 60_000);
    assert.ok(await button.evaluate((element) => element === document.activeElement), "o botão de fechar perdeu o foco quando outro membro do grupo passou à frente");
  }
}

export const overviewFlows = [
  {
    name: "atividade: o FECHAR focado continua focado quando outro membro do grupo passa à frente",
    async run(win) {
      const answered = groupWithChangingLeader(win);
      await openPanel(win);
      await openActivity(win);
      const { page } = win;
      const row = page.locator(".activity tbody tr", { hasText: "Editor de Teste" });
      await row.waitFor();
      assert.ok(answered() > 0);
      await assertEndButtonKeepsFocus(page, row.getByRole("button", { name: "Fechar Editor de Teste" }), row.locator(".process-table__mem"));
    },
  },
  {
    name: "atividade fecha um grupo do próprio teste: confirmação, aviso e linha removida",
    async run(win) {
      const sleeper = startOwnSleeper();
      try {
        await openPanel(win);
        await openActivity(win);
        const { page } = win;
        const end = page.getByRole("button", { name: `Fechar ${sleeper.name}`, exact: true });
        await end.waitFor();
        await end.click();
        const dialog = page.getByRole("dialog");
        assert.match(await dialog.textContent(), /O Windows encerrará todos os 1 processos deste grupo \(PID \d+\)\./);
        await dialog.getByRole("button", { name: "FECHAR APLICATIVO" }).click();
        await page.getByText(`${sleeper.name} foi fechado`, { exact: true }).waitFor();
        await dialog.waitFor({ state: "detached" });
        assert.deepEqual(await sleeper.exited, { code: null, signal: "SIGTERM" });
        await page.getByRole("button", { name: `Fechar ${sleeper.name}`, exact: true }).waitFor({ state: "detached" });
        assert.ok(win.host.commands.some((c) => c.cmd === "terminate_process"), "terminate_process não foi enviado");
      } finally {
        sleeper.stop();
      }
    },
  },
  {
    name: "atividade mostra os grupos ao vivo, ordena por CPU e RAM e cancela o encerramento",
    async run(win) {
      await openPanel(win);
      await openActivity(win);
      const { page } = win;

      const rows = await readRows(page);
      assert.ok(rows.length > 0 && rows.length <= 25, `${rows.length} linhas`);
      assert.ok(rows.every((row) => row.name !== "" && row.memory !== null), "linha sem nome ou memória");
      assertOrdered(rows, "memory", "desc");

      // The back end has processor shares from its second reading on.
      await page.waitForFunction(
        () => [...document.querySelectorAll(".activity tbody tr")].some((row) => /\d/.test(row.cells[3].textContent)),
      );
      await page.getByRole("button", { name: "Ordenar por CPU" }).click();
      await page.getByRole("button", { name: "Ordenar por CPU, decrescente" }).waitFor();
      await page.getByText(/grupos ordenados por CPU ·/).waitFor();
      assertOrdered(await readRows(page), "cpu", "desc");
      await page.getByRole("button", { name: "Ordenar por CPU, decrescente" }).click();
      await page.getByRole("button", { name: "Ordenar por CPU, crescente" }).waitFor();
      assertOrdered(await readRows(page), "cpu", "asc");

      await page.getByRole("button", { name: "Ordenar por memória" }).click();
      await page.getByRole("button", { name: "Ordenar por memória, decrescente" }).waitFor();
      assertOrdered(await readRows(page), "memory", "desc");
      await page.getByRole("button", { name: "Ordenar por memória, decrescente" }).click();
      await page.getByRole("button", { name: "Ordenar por memória, crescente" }).waitFor();
      assertOrdered(await readRows(page), "memory", "asc");

      const end = page.locator(".activity tbody button:not([disabled])").first();
      const label = await end.getAttribute("aria-label");
      const name = label.replace(/^Fechar /, "");
      await end.click();
      const dialog = page.getByRole("dialog");
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("heading").textContent(), `Fechar ${name}?`);
      assert.ok(
        await dialog.getByRole("button", { name: /FECHAR APLICATIVO|DESLIGAR WSL/ }).evaluate((b) => b === document.activeElement),
        "o botão de confirmar não tem o foco",
      );
      await win.screenshot("activity-end-dialog");
      await dialog.getByRole("button", { name: "CANCELAR" }).click();
      await dialog.waitFor({ state: "detached" });
      assert.ok(!win.host.commands.some((c) => c.cmd === "terminate_process"), "terminate_process foi enviado");
    },
  },
  ...[
    [960, 640],
    [1200, 780],
  ].flatMap(([width, height]) =>
    ["light", "dark"].map((theme) => ({
      name: `visão geral e atividade em ${width}×${height}, tema ${theme === "light" ? "claro" : "escuro"}`,
      viewport: { width, height },
      async run(win) {
        await win.load();
        const { page } = win;
        if (theme === "dark") await page.getByRole("button", { name: "Alternar para tema escuro" }).click();
        await openPanel(win);
        // Let a few samples gather so the charts show a trend rather than their placeholder.
        await page.waitForFunction(
          () =>
            document.querySelectorAll(".overview .sparkline__placeholder").length === 0 &&
            [...document.querySelectorAll(".overview .sparkline")].every(
              (chart) => chart.querySelector(".sparkline__empty") || chart.querySelectorAll("g[stroke] line").length >= 3,
            ),
        );
        await page.waitForFunction(() => document.querySelectorAll(".overview tbody tr").length > 0);
        await assertSectionFits(page, ".overview");
        await win.screenshot(`overview-${width}x${height}-${theme}`);
        await openActivity(win);
        await assertSectionFits(page, ".activity");
        await win.screenshot(`activity-${width}x${height}-${theme}`);
      },
    })),
  ),
];
