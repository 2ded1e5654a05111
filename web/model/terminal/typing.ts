// Typing into an agent's input box like into a text field: where the box is
// on the screen, whether the agent paints the person's selection, how a
// terminal selection becomes cells of the input to erase, and how a click
// becomes cursor keys. Pure screen arithmetic; the view reads the screen and
// types what these answer.

export interface TypingRules {
  newline?: string;
  lineStart?: string;
  lineEnd?: string;
  toLineStart?: string;
  left?: string;
  right?: string;
  up?: string;
  down?: string;
  erase?: string;
  /** A screen row's text that is the box's upper or lower edge. */
  edge?: string;
  /** The first input row's text (the row under the upper edge). */
  prompt?: string;
  /** Columns before the input text. */
  indent?: number;
  /** The backgrounds the agent paints a selection in: "#rrggbb" or "ansi:<index>". */
  selection?: string[];
}

/** One screen cell: its characters, its width (0 for the second half of a wide character) and its background. */
export interface Cell {
  chars: string;
  width: number;
  bg?: string;
}
export type Row = Cell[];

/** A place on the screen: column, and row relative to the screen's top. */
export interface At {
  col: number;
  row: number;
}

/** A selection from `from` to `to` (the cell after its end). */
export interface Span {
  from: At;
  to: At;
}

/** The input's rows: the rows between the two edges. */
export interface Box {
  top: number;
  bottom: number;
}

function regex(source: string | undefined): RegExp | null {
  if (!source) return null;
  try {
    return new RegExp(source, "u");
  } catch {
    return null;
  }
}

/** The text of a row as the eye reads it: a blank for a cell with a width but no characters. */
export function rowText(row: Row): string {
  let out = "";
  for (const c of row) out += c.width === 0 ? "" : c.chars || " ";
  return out;
}

/**
 * The input box around the cursor: the nearest edge at or above the cursor
 * row (not the cursor row itself) and the nearest at or below it, with the
 * prompt on the row under the upper edge.
 */
export function findBox(texts: readonly string[], cursorRow: number, rules: TypingRules): Box | null {
  const edge = regex(rules.edge);
  const prompt = regex(rules.prompt);
  if (!edge || !prompt) return null;
  let upper = -1;
  for (let r = Math.min(cursorRow, texts.length - 1); r >= 0; r--) {
    if (edge.test(texts[r] ?? "")) {
      upper = r;
      break;
    }
  }
  let lower = -1;
  for (let r = Math.max(cursorRow, 0); r < texts.length; r++) {
    if (edge.test(texts[r] ?? "")) {
      lower = r;
      break;
    }
  }
  if (upper < 0 || lower < 0 || upper === cursorRow || lower - upper < 2) return null;
  if (!prompt.test(texts[upper + 1] ?? "")) return null;
  return { top: upper + 1, bottom: lower - 1 };
}

/** The column after a row's last non-blank cell, at least the indent. */
export function textEnd(row: Row | undefined, indent: number): number {
  let end = 0;
  if (row) {
    for (let x = 0; x < row.length; x++) {
      const c = row[x]!;
      if (c.width > 0 && c.chars.trim()) end = x + Math.max(1, c.width);
    }
  }
  return Math.max(end, indent);
}

export function inBox(span: Span, box: Box): boolean {
  return span.from.row >= box.top && span.to.row <= box.bottom && span.from.row <= span.to.row;
}

/**
 * Whether the agent paints the selection: a cell of one of its rows, from
 * the selection's start (at least the indent) to the row's text end, has a
 * background of the agent's selection colours.
 */
export function paints(rows: readonly Row[], box: Box, span: Span, rules: TypingRules, readsMouse: boolean): boolean {
  const colours = rules.selection ?? [];
  if (!colours.length || !readsMouse || !inBox(span, box)) return false;
  const indent = rules.indent ?? 0;
  for (let r = span.from.row; r <= span.to.row; r++) {
    const row = rows[r];
    if (!row) continue;
    const from = Math.max(indent, r === span.from.row ? span.from.col : 0);
    const end = textEnd(row, indent);
    for (let x = from; x < end; x++) {
      const bg = row[x]?.bg;
      if (bg && colours.includes(bg)) return true;
    }
  }
  return false;
}

/** Cells of non-zero width from `from` up to (not including) `to` on one row. */
function lettersBetween(row: Row | undefined, from: number, to: number): number {
  let n = 0;
  for (let x = from; x < to; x++) if ((row?.[x]?.width ?? 1) > 0) n++;
  return n;
}

export interface EraseRange {
  from: At;
  to: At;
  letters: number;
  breaks: number;
}

/**
 * A terminal selection as cells of the input: the start at least the indent
 * (a start at its row's text end moves to the next row), the end clipped to
 * its row's text end (an end at the indent moves back to the row above).
 */
export function eraseRange(span: Span, rows: readonly Row[], box: Box, indent: number): EraseRange | null {
  if (!inBox(span, box)) return null;
  let from = { col: Math.max(span.from.col, indent), row: span.from.row };
  if (from.col >= textEnd(rows[from.row], indent)) from = { col: indent, row: from.row + 1 };
  let to = { col: Math.min(span.to.col, textEnd(rows[span.to.row], indent)), row: span.to.row };
  if (to.col <= indent && to.row > from.row) to = { col: textEnd(rows[to.row - 1], indent), row: to.row - 1 };
  if (from.row > box.bottom || to.row < from.row || (to.row === from.row && to.col <= from.col)) return null;
  let letters = 0;
  for (let r = from.row; r <= to.row; r++) {
    const start = r === from.row ? from.col : indent;
    const end = r === to.row ? to.col : textEnd(rows[r], indent);
    letters += lettersBetween(rows[r], start, end);
  }
  return { from, to, letters, breaks: to.row - from.row };
}

/** The first batch of erases: one for a pasted-text or picture token, which goes with one erase. */
export function firstEraseBatch(selected: string, range: EraseRange): number {
  return /\[(?:Pasted text|Image) #\d+/.test(selected) ? 1 : range.letters + range.breaks;
}

/** Left or right keys from the cursor's column to the clicked one (clamped to the input), one per cell of non-zero width. */
export function sideways(row: Row | undefined, cursorCol: number, clickedCol: number, indent: number): { key: "left" | "right"; count: number; target: number } {
  const end = textEnd(row, indent);
  const target = Math.min(Math.max(clickedCol, indent), end);
  if (target >= cursorCol) return { key: "right", count: lettersBetween(row, cursorCol, target), target };
  return { key: "left", count: lettersBetween(row, target, cursorCol), target };
}

/** The whole input as a selection: from the indent on its top row to the text end of its last non-blank row; null when empty. */
export function wholeInput(rows: readonly Row[], box: Box, indent: number): Span | null {
  for (let r = box.bottom; r >= box.top; r--) {
    if (rowText(rows[r] ?? []).slice(indent).trim()) return { from: { col: indent, row: box.top }, to: { col: textEnd(rows[r], indent), row: r } };
  }
  return null;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  cmd: boolean;
  isComposing?: boolean;
}

/** A letter as typing rules see it: one character, no Ctrl, Alt, Cmd or composition. */
export function isLetter(e: KeyLike): boolean {
  return [...e.key].length === 1 && !e.ctrlKey && !e.altKey && !e.cmd && !e.isComposing;
}

/** What a key typed while an erase runs becomes, in the queue; null for nothing. */
export function queuedText(e: KeyLike, rules: TypingRules): string | null {
  if (e.key === "Enter" && !e.shiftKey && !e.ctrlKey && !e.altKey && !e.cmd) return "\r";
  if ((e.key === "Backspace" || e.key === "Delete") && !e.ctrlKey && !e.altKey && !e.cmd) return rules.erase ?? "\x7f";
  if (isLetter(e)) return e.key;
  return null;
}

/** The spaces-normalised text of the box, to tell whether a program copied from the input. */
export function boxHolds(rows: readonly Row[], box: Box, text: string): boolean {
  const squeeze = (s: string) => s.replace(/\s+/gu, " ").trim();
  const inside = squeeze(rows.slice(box.top, box.bottom + 1).map(rowText).join(" "));
  const copied = squeeze(text);
  return copied.length > 0 && inside.includes(copied);
}

/**
 * A copy kept for Cmd+C over a selection in the input: valid while that
 * selection stands and the agent paints it, or has never painted it yet; once
 * the agent stops painting a selection it had painted, it is gone.
 */
export class HeldCopyTest {
  private everPainted = false;
  constructor(private readonly span: Span) {}
  stands(current: Span | null, paintedNow: boolean): boolean {
    if (!current || !sameSpan(current, this.span)) return false;
    if (paintedNow) {
      this.everPainted = true;
      return true;
    }
    return !this.everPainted;
  }
}

export function sameSpan(a: Span, b: Span): boolean {
  return a.from.col === b.from.col && a.from.row === b.from.row && a.to.col === b.to.col && a.to.row === b.to.row;
}

/** The background of a cell as the rules write it. */
export function cellBackground(cell: { isBgRGB(): boolean; isBgPalette(): boolean; getBgColor(): number }): string | undefined {
  if (cell.isBgRGB()) return "#" + cell.getBgColor().toString(16).padStart(6, "0");
  if (cell.isBgPalette()) return `ansi:${cell.getBgColor()}`;
  return undefined;
}
