// Text that comes from the machine (file and folder names, paths, publishers, process,
// service and device names) may hold bidirectional control characters. Obeyed, they let a
// name reorder itself: "fatura" + U+202E + "fdp.exe" reads "faturaexe.pdf". The page never
// obeys them: each one is shown as a small marked glyph named after it, and the rest of the
// text is drawn isolated, in its own direction (see MachineText).

/** The bidirectional controls, by code point, with the abbreviation each is shown as. */
const BIDI_CONTROLS: ReadonlyMap<number, string> = new Map([
  [0x061c, "ALM"],
  [0x200e, "LRM"],
  [0x200f, "RLM"],
  [0x202a, "LRE"],
  [0x202b, "RLE"],
  [0x202c, "PDF"],
  [0x202d, "LRO"],
  [0x202e, "RLO"],
  [0x2066, "LRI"],
  [0x2067, "RLI"],
  [0x2068, "FSI"],
  [0x2069, "PDI"],
]);

const BIDI_CONTROL_PATTERN = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;

/** A run of plain text, or one control character shown by its abbreviation. */
export type MachineTextPart = { kind: "text"; text: string } | { kind: "control"; name: string; codePoint: number };

export function hasBidiControls(text: string): boolean {
  return BIDI_CONTROL_PATTERN.test(text);
}

/** The text cut into plain runs and the controls between them, in reading order. */
export function machineTextParts(text: string): MachineTextPart[] {
  const parts: MachineTextPart[] = [];
  let run = "";
  for (const char of text) {
    const codePoint = char.codePointAt(0)!;
    const name = BIDI_CONTROLS.get(codePoint);
    if (name === undefined) {
      run += char;
      continue;
    }
    if (run !== "") parts.push({ kind: "text", text: run });
    run = "";
    parts.push({ kind: "control", name, codePoint });
  }
  if (run !== "") parts.push({ kind: "text", text: run });
  return parts;
}

/** The glyph a control is shown as where only plain text can be drawn. */
export function controlGlyph(name: string): string {
  return `⟦${name}⟧`;
}

/**
 * The text with every control replaced by its glyph, for the places that take plain text
 * only: tooltips, accessible names, the options of a list, the treemap's canvas.
 */
export function visibleMachineText(text: string): string {
  if (!hasBidiControls(text)) return text;
  return machineTextParts(text)
    .map((part) => (part.kind === "text" ? part.text : controlGlyph(part.name)))
    .join("");
}

/** The Unicode name of a control's code point, as a tooltip for its glyph. */
export function controlTitle(codePoint: number): string {
  return `Caractere de controle de direção U+${codePoint.toString(16).toUpperCase().padStart(4, "0")}`;
}
