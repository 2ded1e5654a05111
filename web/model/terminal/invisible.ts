// Characters the eye cannot see in a terminal's text, and letters that only
// look Latin. Positions are UTF-16 offsets so that they map back onto the
// strings the terminal hands out.

export type InvisibleKind = "zero" | "space" | "hyphen" | "bidi" | "tag" | "variation" | "homoglyph" | "tell";

/** The hidden kinds, in the order the list shows them; `tell` is a habit, not a hidden character. */
export const HIDDEN_KINDS: readonly InvisibleKind[] = ["zero", "space", "hyphen", "bidi", "tag", "variation", "homoglyph"];
export const ALL_KINDS: readonly InvisibleKind[] = [...HIDDEN_KINDS, "tell"];

export interface Hit {
  kind: InvisibleKind;
  code: number;
  at: number;
}

export interface InvisibleCount {
  hidden: number;
  tells: number;
}

const ZERO = new Set([0x200b, 0x200c, 0x200d, 0x2060, 0x2061, 0x2062, 0x2063, 0x2064, 0xfeff, 0x180e]);
const SPACE = new Set([0x00a0, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x202f, 0x205f, 0x3000]);
const BIDI = new Set([0x200e, 0x200f, 0x202a, 0x202b, 0x202c, 0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069, 0x061c]);
const TELL = new Set([0x2014, 0x2013, 0x2018, 0x2019, 0x201c, 0x201d, 0x2026]);
const LOOK_ALIKE = new Set(
  [..."аеорсухАВЕКМНОРСТХіӏјԛԝοΑΒΕΖΗΙΚΜΝΟΡΤΥΧaeopcxyABCEHKMOPTXY"].map((c) => c.codePointAt(0)!),
);

/** The kind of one code point by the table alone (a `space` still needs letters around it). */
export function classify(code: number): InvisibleKind | null {
  if (ZERO.has(code)) return "zero";
  if (SPACE.has(code)) return "space";
  if (code === 0x00ad) return "hyphen";
  if (BIDI.has(code)) return "bidi";
  if (code >= 0xe0000 && code <= 0xe007f) return "tag";
  if ((code >= 0xfe00 && code <= 0xfe0f) || (code >= 0xe0100 && code <= 0xe01ef)) return "variation";
  if (TELL.has(code)) return "tell";
  return null;
}

const LETTER = /\p{L}/u;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;
const isLatin = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
const isCyrillicOrGreek = (c: number) => (c >= 0x400 && c <= 0x4ff) || (c >= 0x370 && c <= 0x3ff);

interface Point {
  code: number;
  at: number;
  ch: string;
}

function points(text: string): Point[] {
  const out: Point[] = [];
  let at = 0;
  for (const ch of text) {
    out.push({ code: ch.codePointAt(0)!, at, ch });
    at += ch.length;
  }
  return out;
}

function homoglyphs(run: Point[], hits: Hit[]): void {
  const latin = run.filter((p) => isLatin(p.code)).length;
  if (latin === 0 || !run.some((p) => isCyrillicOrGreek(p.code))) return;
  const mostlyLatin = 2 * latin >= run.length;
  const suspect = (p: Point) => (mostlyLatin ? !isLatin(p.code) : isLatin(p.code));
  const suspects = run.filter(suspect);
  if (suspects.some((p) => !LOOK_ALIKE.has(p.code))) return;
  if (mostlyLatin) {
    // A mixed word that only ends in other letters (a suffix, a unit) is no disguise.
    let lastPlain = -1;
    run.forEach((p, i) => {
      if (!suspect(p)) lastPlain = i;
    });
    if (run.findIndex(suspect) > lastPlain) return;
  }
  for (const p of suspects) hits.push({ kind: "homoglyph", code: p.code, at: p.at });
}

/** Every hit in the text, sorted by position. */
export function findInvisible(text: string, tells = true): Hit[] {
  const pts = points(text);
  const hits: Hit[] = [];
  pts.forEach((p, i) => {
    const kind = classify(p.code);
    if (!kind) return;
    if (kind === "tell" && !tells) return;
    if (kind === "space") {
      const before = pts[i - 1];
      const after = pts[i + 1];
      if (!before || !after || !LETTER_OR_DIGIT.test(before.ch) || !LETTER_OR_DIGIT.test(after.ch)) return;
    }
    hits.push({ kind, code: p.code, at: p.at });
  });
  let run: Point[] = [];
  for (const p of [...pts, null]) {
    if (p && LETTER.test(p.ch)) {
      run.push(p);
      continue;
    }
    if (run.length) homoglyphs(run, hits);
    run = [];
  }
  return hits.sort((a, b) => a.at - b.at);
}

export function countHits(hits: readonly Hit[]): InvisibleCount {
  let hidden = 0;
  let tells = 0;
  for (const h of hits) {
    if (h.kind === "tell") tells++;
    else hidden++;
  }
  return { hidden, tells };
}

export function tallyHits(hits: readonly Hit[]): Partial<Record<InvisibleKind, number>> {
  const out: Partial<Record<InvisibleKind, number>> = {};
  for (const h of hits) out[h.kind] = (out[h.kind] ?? 0) + 1;
  return out;
}

/** The text without its hidden characters: special spaces become plain ones; tells and look-alikes stay. */
export function cleanCopy(text: string): string {
  let out = "";
  for (const ch of text) {
    const kind = classify(ch.codePointAt(0)!);
    if (kind === "space") out += " ";
    else if (kind === "zero" || kind === "hyphen" || kind === "bidi" || kind === "tag" || kind === "variation") continue;
    else out += ch;
  }
  return out;
}

/** The whole-buffer form read for the list and the copy. */
export function tidyBufferText(lines: readonly string[]): string {
  return lines
    .map((l) => l.replace(/\s+$/u, ""))
    .join("\n")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
}

/** One screen row's cells: their characters and widths. */
export interface RowCell {
  chars: string;
  width: number;
}

/**
 * Hits on one screen row, each mapped back to the cell column it stands on;
 * one per column and kind.
 */
export function rowMarks(cells: readonly (RowCell | undefined)[]): Array<{ col: number; kind: InvisibleKind }> {
  let text = "";
  const colAt: number[] = [];
  cells.forEach((cell, col) => {
    let piece: string;
    if (!cell) piece = " ";
    else if (cell.width === 0) return;
    else piece = cell.chars === "" ? " " : cell.chars;
    for (let i = 0; i < piece.length; i++) colAt.push(col);
    text += piece;
  });
  const seen = new Set<string>();
  const out: Array<{ col: number; kind: InvisibleKind }> = [];
  for (const h of findInvisible(text, true)) {
    const col = colAt[h.at] ?? 0;
    const key = `${col}:${h.kind}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ col, kind: h.kind });
  }
  return out;
}
