// Text that comes from the machine (file and folder names, paths, publishers, process,
// service and device names, plans, error texts that quote them) may hold bidirectional
// control characters and invisible ones. Obeyed, a control lets a name reorder itself:
// "fatura" + U+202E + "fdp.exe" reads "faturaexe.pdf"; an invisible one lets two names look
// alike ("Google Chrome" written with zero-width joiners). The page never obeys them: each one
// is shown as a small marked glyph named after it, and the rest of the text is drawn
// isolated, in its own direction (see MachineText).
//
// The one rule: every text the page puts in front of the user, drawn, announced, tooltipped,
// painted on a canvas or set as a title, is a `ShownText`, made only by `shown` (or drawn by
// MachineText, which builds on the same parts). ESLint's `ondra/shown-text` rule refuses any
// other dynamic text at those places, and the functions that take a text for the user (the
// toast, the status line) take a `ShownText`, so the type check refuses a raw one.

import type { ReactElement } from "react";

declare const shownBrand: unique symbol;

/** A text that went through `shown`: no control or invisible character left to obey. */
export type ShownText = string & { readonly [shownBrand]: true };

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

/** The invisible characters that have a common abbreviation; the others show their code point. */
const INVISIBLE_NAMES: ReadonlyMap<number, string> = new Map([
  [0x00ad, "SHY"],
  [0x034f, "CGJ"],
  [0x200b, "ZWSP"],
  [0x200c, "ZWNJ"],
  [0x200d, "ZWJ"],
  [0x2060, "WJ"],
  [0xfeff, "ZWNBSP"],
]);

// Default-ignorable code points are drawn as nothing at all (zero-width spaces and joiners,
// soft hyphens, variation selectors, tags, fillers); the bidirectional controls are among them.
const HIDDEN_PATTERN = /\p{Default_Ignorable_Code_Point}/u;
const HIDDEN_GLOBAL = /\p{Default_Ignorable_Code_Point}/gu;
const PICTOGRAPH = /\p{Extended_Pictographic}/u;
const KEYCAP_BASE = /^[#*0-9]$/u;
const FLAG_BASE = 0x1f3f4;

/** A run of plain text, or one control or invisible character shown by its abbreviation. */
export type MachineTextPart = { kind: "text"; text: string } | { kind: "control"; name: string; codePoint: number };

function isHidden(char: string): boolean {
  return HIDDEN_PATTERN.test(char);
}

/**
 * Emoji are written with some of the invisible characters: a zero-width joiner between two
 * pictographs (👩‍💻), a variation selector after a pictograph or a keycap base (❤️, 1️⃣), tag
 * characters after the black flag (🏴 of a region). Those keep their meaning and are drawn as
 * the emoji; the same characters anywhere else are shown.
 */
function belongsToEmoji(chars: string[], index: number): boolean {
  const codePoint = chars[index].codePointAt(0)!;
  const previous = emojiBaseBefore(chars, index);
  if (previous === undefined) return false;
  if (codePoint === 0x200d) return PICTOGRAPH.test(previous) && index + 1 < chars.length && PICTOGRAPH.test(chars[index + 1]);
  if (codePoint === 0xfe0f || codePoint === 0xfe0e) return PICTOGRAPH.test(previous) || KEYCAP_BASE.test(previous);
  if (codePoint >= 0xe0020 && codePoint <= 0xe007f) return previous.codePointAt(0) === FLAG_BASE;
  return false;
}

/** The last visible character before `index`, stepping over the emoji's own selectors and tags. */
function emojiBaseBefore(chars: string[], index: number): string | undefined {
  for (let at = index - 1; at >= 0; at -= 1) {
    const codePoint = chars[at].codePointAt(0)!;
    const partOfSequence = codePoint === 0xfe0f || codePoint === 0xfe0e || (codePoint >= 0xe0020 && codePoint <= 0xe007f);
    if (!partOfSequence) return chars[at];
  }
  return undefined;
}

function hiddenName(codePoint: number): string {
  return (
    BIDI_CONTROLS.get(codePoint) ??
    INVISIBLE_NAMES.get(codePoint) ??
    `U+${codePoint.toString(16).toUpperCase().padStart(4, "0")}`
  );
}

export function hasHiddenCharacters(text: string): boolean {
  return HIDDEN_PATTERN.test(text);
}

/** The text cut into plain runs and the controls between them, in reading order. */
export function machineTextParts(text: string): MachineTextPart[] {
  const parts: MachineTextPart[] = [];
  if (!hasHiddenCharacters(text)) return text === "" ? parts : [{ kind: "text", text }];
  const chars = Array.from(text);
  let run = "";
  chars.forEach((char, index) => {
    if (!isHidden(char) || belongsToEmoji(chars, index)) {
      run += char;
      return;
    }
    if (run !== "") parts.push({ kind: "text", text: run });
    run = "";
    const codePoint = char.codePointAt(0)!;
    parts.push({ kind: "control", name: hiddenName(codePoint), codePoint });
  });
  if (run !== "") parts.push({ kind: "text", text: run });
  return parts;
}

/** The glyph a control is shown as where only plain text can be drawn. */
export function controlGlyph(name: string): string {
  return `⟦${name}⟧`;
}

/**
 * The one way a text reaches the user where only plain text fits: a tooltip, an accessible
 * name, an option, the toast, the status line, a title, the treemap's canvas. Every control
 * and invisible character is replaced by its glyph; fixed texts pass unchanged. Numbers are
 * written as they are. Applying it twice gives the same text.
 */
export function shown(text: string | number | null | undefined): ShownText {
  if (text === null || text === undefined) return "" as ShownText;
  const value = String(text);
  if (!hasHiddenCharacters(value)) return value as ShownText;
  return machineTextParts(value)
    .map((part) => (part.kind === "text" ? part.text : controlGlyph(part.name)))
    .join("") as ShownText;
}

/** The Unicode name of a control's code point, as a tooltip for its glyph. */
export function controlTitle(codePoint: number): string {
  const hex = codePoint.toString(16).toUpperCase().padStart(4, "0");
  return BIDI_CONTROLS.has(codePoint)
    ? `Caractere de controle de direção U+${hex}`
    : `Caractere invisível U+${hex}`;
}

/**
 * What a filter compares: the text lower-cased with every invisible character left out, so
 * that typing "chrome" finds a "Google Chrome" written with zero-width joiners, and a name
 * cannot hide from a search behind characters nobody sees.
 */
export function filterKey(text: string | null | undefined): string {
  return withoutInvisible(text).toLowerCase();
}

/** The text with every invisible character left out: what a reader sees of it. */
export function withoutInvisible(text: string | null | undefined): string {
  return (text ?? "").replace(HIDDEN_GLOBAL, "");
}

/** How many letters before the extension stay beside it when a name is cut in the middle. */
const KEPT_BEFORE_EXTENSION = 3;
/** Longer than this after its last dot, a name has no extension worth keeping whole. */
const LONGEST_EXTENSION = 12;
/** Without an extension, the letters kept at the end. */
const KEPT_AT_END = 6;

/**
 * Where a name is split for a cut in its middle: what follows stays whole, what comes before
 * loses its end first. The part kept is the extension (the text after the last dot that is
 * not the first letter) with a few letters before it, else the last few letters; a split
 * never falls inside a letter with its accents or inside an emoji.
 */
export function middleCutAt(name: string): number {
  const segments = Array.from(graphemes.segment(name), (part) => part.index);
  const dot = name.lastIndexOf(".");
  const extensionLength = dot > 0 ? name.length - dot - 1 : 0;
  const hasExtension = extensionLength > 0 && extensionLength <= LONGEST_EXTENSION;
  const lastIndex = segments.length;
  const from = hasExtension ? segments.findIndex((start) => start >= dot) - KEPT_BEFORE_EXTENSION : lastIndex - KEPT_AT_END;
  const keptFrom = Math.max(0, from);
  return keptFrom >= lastIndex ? name.length : segments[keptFrom];
}

const graphemes = new Intl.Segmenter("pt-BR", { granularity: "grapheme" });

/** The first `count` letters as a reader counts them (a letter with its accents, a whole emoji). */
export function firstLetters(text: string, count: number): string {
  const letters: string[] = [];
  for (const { segment } of graphemes.segment(text)) {
    if (letters.length === count) break;
    letters.push(segment);
  }
  return letters.join("");
}

/**
 * An element (or none) kept in a variable and placed among texts: the type check refuses a
 * string here, so a text cannot skip `shown` by passing through a variable.
 */
export function drawn<T extends ReactElement | readonly ReactElement[] | null | undefined | false>(element: T): T {
  return element;
}
