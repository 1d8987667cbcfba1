// Layout at the window sizes users meet: measured boxes, so a control that runs over another
// or past its box fails the flow, and screenshots to look at.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, utimesSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { heading, waitForPanel } from "./rig.mjs";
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

export const layoutFlows = [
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
        await button.waitFor({ timeout: 15_000 });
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
