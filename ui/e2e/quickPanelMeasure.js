// One function expression, read as text and run inside the quick panel's page by both rigs
// (the browser flows and the desktop program's probe): what the panel shows and what of it
// is cut, from the boxes the engine laid out.
() => {
  const height = window.innerHeight;
  const width = window.innerWidth;
  const cut = [];
  const box = (element) => element.getBoundingClientRect();
  const describe = (element) => {
    const b = box(element);
    return `${element.className || element.tagName} "${element.textContent.trim().slice(0, 30)}" (${Math.round(b.top)}–${Math.round(b.bottom)})`;
  };
  const inWindow = (b) => b.top >= -0.5 && b.left >= -0.5 && b.bottom <= height + 0.5 && b.right <= width + 0.5;
  for (const selector of [".qp-header", ".qp-metrics", ".qp-footer", ".qp-footer button", ".qp-section__title", ".audio-mixer-toggle"]) {
    for (const element of document.querySelectorAll(selector)) if (!inWindow(box(element))) cut.push(`fora da janela: ${describe(element)}`);
  }
  const footer = document.querySelector(".qp-footer");
  if (!footer) cut.push("sem rodapé");
  // A row is shown whole inside its list, or not at all (the mixer's list scrolls).
  const shown = { processes: 0, tiles: 0, apps: 0 };
  for (const [selector, kind] of [
    [".qp-process", "processes"],
    [".qp-quota", "tiles"],
    [".audio-app:not(.audio-app--master)", "apps"],
  ]) {
    for (const row of document.querySelectorAll(selector)) {
      if (row.getClientRects().length === 0) continue;
      const list = box(row.parentElement);
      const b = box(row);
      const whole = b.top >= list.top - 0.5 && b.bottom <= list.bottom + 0.5 && b.left >= list.left - 0.5 && b.right <= list.right + 0.5;
      if (whole) {
        shown[kind] += 1;
        if (!inWindow(b) || (footer && b.bottom > box(footer).top + 0.5)) cut.push(`linha fora do espaço: ${describe(row)}`);
      } else if (kind !== "apps") {
        cut.push(`linha cortada: ${describe(row)}`);
      }
    }
  }
  const panel = document.querySelector(".quick-panel");
  if (!panel) return { cut: ["sem painel"], shown, footerBottom: null };
  if (panel.scrollHeight > panel.clientHeight + 1) cut.push(`painel com ${panel.scrollHeight}px de conteúdo`);
  if (document.documentElement.scrollHeight > height + 1) cut.push(`página com ${document.documentElement.scrollHeight}px`);
  for (const section of document.querySelectorAll(".quick-panel > section")) {
    if (section.scrollHeight > section.clientHeight + 1) cut.push(`seção espremida: ${describe(section)}`);
  }
  // A chooser's choice that does not fit is cut with an ellipsis, in either engine: the page
  // draws it itself, over the list, inside the list's box.
  for (const choice of document.querySelectorAll(".audio-chooser__shown > .machine-text")) {
    const over = box(choice.parentElement);
    const list = box(choice.closest(".audio-chooser__box").querySelector("select"));
    if (over.left < list.left - 0.5 || over.right > list.right + 0.5) cut.push(`escolha fora da lista: ${choice.textContent}`);
    if (choice.scrollWidth > choice.clientWidth + 1 && getComputedStyle(choice).textOverflow !== "ellipsis") cut.push(`escolha cortada sem reticências: ${choice.textContent}`);
  }
  // No text from the machine keeps a bidirectional control or an invisible character to obey.
  for (const text of document.querySelectorAll(".machine-text")) {
    if (/[\u00ad\u061c\u200b\u200c\u200e\u200f\u202a-\u202e\u2060-\u206f\ufeff]/u.test(text.textContent)) cut.push(`caractere oculto obedecido: ${text.textContent}`);
  }
  for (const text of document.querySelectorAll(".qp-quota__name, .qp-quota__plan")) {
    if (text.getClientRects().length > 0 && text.scrollWidth > text.clientWidth + 1) cut.push(`texto cortado: ${text.textContent}`);
  }
  return { cut, shown, footerBottom: footer ? Math.round(box(footer).bottom) : null, window: `${width}x${height}` };
}
