import { describe, expect, it } from "vitest";
import {
  boxHolds,
  eraseRange,
  findBox,
  firstEraseBatch,
  HeldCopyTest,
  isLetter,
  paints,
  queuedText,
  rowText,
  sideways,
  textEnd,
  wholeInput,
  type Row,
  type TypingRules,
} from "./typing";

// The shipped rules of the agent that draws its input between two rules.
const RULES: TypingRules = {
  newline: "\x1b\r",
  erase: "\x7f",
  edge: "^\\s*─{3,}(?: .+ ─+)?\\s*$",
  prompt: "^\\s*❯",
  indent: 2,
  selection: ["#b4d5ff", "#264f78", "ansi:189", "ansi:66", "ansi:6", "ansi:4"],
};

/** A row from text; "▓" marks cells painted in the selection colour, "界" is a wide letter. */
function row(text: string, painted = ""): Row {
  const out: Row = [];
  [...text].forEach((ch, i) => {
    const bg = painted[i] === "▓" ? "#264f78" : undefined;
    if (ch === "界") out.push({ chars: ch, width: 2, bg }, { chars: "", width: 0, bg });
    else out.push({ chars: ch === " " ? "" : ch, width: 1, bg });
  });
  return out;
}

const SCREEN = [
  "some answer of the agent",
  "──────────────────────",
  "❯ hello world",
  "  second line",
  "",
  "──────────────────────",
  "  ? for shortcuts",
];
const rows = SCREEN.map((t) => row(t));

describe("the input box", () => {
  it.each([
    ["the cursor on the prompt row", SCREEN, 2, { top: 2, bottom: 4 }],
    ["the cursor on a later input row", SCREEN, 4, { top: 2, bottom: 4 }],
    ["the cursor on the upper edge itself", SCREEN, 1, null],
    ["the cursor below the box", SCREEN, 6, null],
    ["a menu without a prompt under the edge", SCREEN.map((t) => t.replace("❯", "1.")), 2, null],
    ["no lower edge", SCREEN.slice(0, 5), 2, null],
  ])("%s", (_, texts, cursor, want) => {
    expect(findBox(texts, cursor, RULES)).toEqual(want);
  });

  it("has no box without rules to find it, or with a rule that is not a pattern", () => {
    expect(findBox(SCREEN, 2, { ...RULES, edge: undefined })).toBeNull();
    expect(findBox(SCREEN, 2, { ...RULES, edge: "(" })).toBeNull();
  });

  it("ends a row's text after its last non-blank cell, at least at the indent", () => {
    expect(textEnd(rows[2], 2)).toBe(13);
    expect(textEnd(rows[4], 2)).toBe(2);
    expect(textEnd(row("❯ 界"), 2)).toBe(4);
    expect(rowText(row("a界b"))).toBe("a界b");
  });
});

describe("a selection in the input", () => {
  const box = { top: 2, bottom: 4 };
  const span = (c0: number, r0: number, c1: number, r1: number) => ({ from: { col: c0, row: r0 }, to: { col: c1, row: r1 } });

  it("is painted only when the agent reads the mouse and a cell of its rows has a selection colour", () => {
    const painted = [...rows];
    painted[2] = row("❯ hello world", "        ▓▓▓▓▓");
    expect(paints(painted, box, span(8, 2, 13, 2), RULES, true)).toBe(true);
    expect(paints(painted, box, span(8, 2, 13, 2), RULES, false)).toBe(false);
    expect(paints(rows, box, span(8, 2, 13, 2), RULES, true)).toBe(false);
    expect(paints(painted, box, span(8, 0, 13, 2), RULES, true)).toBe(false);
    expect(paints(painted, box, span(8, 2, 13, 2), { ...RULES, selection: [] }, true)).toBe(false);
    // a colour before the indent is the prompt's, not the selection's
    painted[3] = row("  second line", "▓▓           ");
    expect(paints(painted, box, span(2, 3, 8, 3), RULES, true)).toBe(false);
  });

  it.each([
    ["a word on one row", span(8, 2, 13, 2), { from: { col: 8, row: 2 }, to: { col: 13, row: 2 }, letters: 5, breaks: 0 }],
    ["a start before the indent moves to the indent", span(0, 2, 7, 2), { from: { col: 2, row: 2 }, to: { col: 7, row: 2 }, letters: 5, breaks: 0 }],
    ["an end past the text is clipped to the text end", span(8, 2, 40, 2), { from: { col: 8, row: 2 }, to: { col: 13, row: 2 }, letters: 5, breaks: 0 }],
    ["a start at the text end moves to the next row", span(13, 2, 8, 3), { from: { col: 2, row: 3 }, to: { col: 8, row: 3 }, letters: 6, breaks: 0 }],
    ["an end at the indent moves back a row", span(8, 2, 2, 3), { from: { col: 8, row: 2 }, to: { col: 13, row: 2 }, letters: 5, breaks: 0 }],
    ["across two rows counts the break", span(8, 2, 8, 3), { from: { col: 8, row: 2 }, to: { col: 8, row: 3 }, letters: 11, breaks: 1 }],
    ["outside the box", span(0, 0, 4, 0), null],
    ["empty", span(8, 2, 8, 2), null],
  ])("erases %s", (_, s, want) => {
    expect(eraseRange(s, rows, box, 2)).toEqual(want);
  });

  it("counts a wide letter once", () => {
    const wide = [...rows];
    wide[2] = row("❯ a界b");
    expect(eraseRange(span(2, 2, 6, 2), wide, box, 2)).toMatchObject({ letters: 3 });
  });

  it("erases a pasted-text or picture token with one erase first", () => {
    const range = { from: { col: 2, row: 2 }, to: { col: 20, row: 2 }, letters: 18, breaks: 0 };
    expect(firstEraseBatch("[Image #2] and", range)).toBe(1);
    expect(firstEraseBatch("[Pasted text #1 +40 lines]", range)).toBe(1);
    expect(firstEraseBatch("plain words", { ...range, breaks: 1 })).toBe(19);
  });

  it("selects the whole input from the indent to its last non-blank row, and leaves an empty input alone", () => {
    expect(wholeInput(rows, box, 2)).toEqual(span(2, 2, 13, 3));
    const empty = [...rows];
    empty[2] = row("❯ ");
    empty[3] = row("");
    expect(wholeInput(empty, box, 2)).toBeNull();
  });

  it("tells whether a copied text is the input's, spaces normalised", () => {
    expect(boxHolds(rows, box, "world   second")).toBe(true);
    expect(boxHolds(rows, box, "some answer")).toBe(false);
    expect(boxHolds(rows, box, "  ")).toBe(false);
  });

  it("keeps a held copy while its selection stands and is painted, or was never painted; drops it once the paint goes", () => {
    const s = span(8, 2, 13, 2);
    const held = new HeldCopyTest(s);
    expect(held.stands(s, false)).toBe(true);
    expect(held.stands(s, true)).toBe(true);
    expect(held.stands(s, false)).toBe(false);
    expect(new HeldCopyTest(s).stands(span(8, 2, 12, 2), true)).toBe(false);
    expect(new HeldCopyTest(s).stands(null, true)).toBe(false);
  });
});

describe("click to move", () => {
  it.each([
    ["right to a later letter", "❯ hello world", 2, 8, { key: "right", count: 6, target: 8 }],
    ["left to an earlier letter", "❯ hello world", 13, 4, { key: "left", count: 9, target: 4 }],
    ["a click past the text stops at its end", "❯ hello world", 2, 40, { key: "right", count: 11, target: 13 }],
    ["a click on the prompt stops at the indent", "❯ hello world", 8, 0, { key: "left", count: 6, target: 2 }],
    ["a wide letter is one key", "❯ a界b", 2, 6, { key: "right", count: 3, target: 6 }],
  ])("%s", (_, text, cursor, clicked, want) => {
    expect(sideways(row(text), cursor, clicked, 2)).toEqual(want);
  });
});

describe("keys while an erase runs", () => {
  const key = (k: string, mods: Partial<{ ctrlKey: boolean; altKey: boolean; shiftKey: boolean; cmd: boolean }> = {}) => ({
    key: k,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    cmd: false,
    ...mods,
  });
  it.each([
    ["Enter is a carriage return", key("Enter"), "\r"],
    ["Backspace is the agent's erase", key("Backspace"), "\x7f"],
    ["Delete is the agent's erase", key("Delete"), "\x7f"],
    ["a letter is itself", key("é"), "é"],
    ["an arrow is nothing", key("ArrowLeft"), null],
    ["a Ctrl chord is not queued", key("c", { ctrlKey: true }), null],
    ["a Super chord is not queued", key("a", { cmd: true }), null],
  ])("%s", (_, e, want) => {
    expect(queuedText(e, RULES)).toBe(want);
  });

  it("takes one character without Ctrl, Alt, Super or composition as a letter", () => {
    expect(isLetter(key("x"))).toBe(true);
    expect(isLetter(key("x", { altKey: true }))).toBe(false);
    expect(isLetter({ ...key("x"), isComposing: true })).toBe(false);
    expect(isLetter(key("Tab"))).toBe(false);
  });
});
