import { describe, expect, it } from "vitest";
import { addTurn, byBlock, fill, keepHistory, promptLine, questionText, readyTest, unwrapCopy, worthNoting } from "./agentText";
import type { AgentSpec, HistoryEntry } from "./types";

const definition: AgentSpec = {
  asks: ["do you want to", "trust this folder"],
  says: { ready: "^> $", input: "^│ > (.*)│$", placeholder: "^Try " },
};

describe("ready test", () => {
  it.each([
    ["the ready pattern", "> ", true],
    ["the input line showing its placeholder", "│ > Try \"fix the tests\"   │", true],
    ["the input line with the person's text", "│ > fix it   │", false],
    ["an ordinary line", "Thinking…", false],
  ])("%s", (_n, line, ready) => {
    expect(readyTest(definition)!(line)).toBe(ready);
  });

  it("an input pattern without a group reads its text as empty", () => {
    const test = readyTest({ says: { ready: "^READY$", input: "^>", placeholder: "^$" } })!;
    expect(test("> anything")).toBe(true);
  });

  it("a definition without a usable ready pattern has no test", () => {
    expect(readyTest({ says: { ready: "([" } })).toBeNull();
    expect(readyTest({})).toBeNull();
  });
});

describe("question text", () => {
  const screen = (...lines: string[]): string => lines.join("\n");

  it("takes the lines from the matching line to the end, trimmed, without frame lines", () => {
    const text = screen("old output", "╭──────╮", "│ Do you want to proceed? │", "│ 1. Yes            │", "│ 2. No             │", "╰──────╯", "");
    expect(questionText(text, definition)).toBe("old output\n│ Do you want to proceed? │\n│ 1. Yes            │\n│ 2. No             │");
  });

  it("starts just below a rule of 8 or more lines two lines above the matching line", () => {
    const text = screen("work", "more work", "  ────────────", "Edit file a.ts", "Do you want to make this edit?", "1. Yes");
    expect(questionText(text, definition)).toBe("Edit file a.ts\nDo you want to make this edit?\n1. Yes");
  });

  it("two question lines 2 lines apart form one question", () => {
    const text = screen("Trust this folder?", "it holds code", "Do you want to go on?", "1. Yes");
    expect(questionText(text, definition)).toBe("Trust this folder?\nit holds code\nDo you want to go on?\n1. Yes");
  });

  it("5 lines apart the earlier one bounds the later question", () => {
    const text = screen("Trust this folder?", "a", "b", "c", "d", "Do you want to go on?", "1. Yes");
    expect(questionText(text, definition)).toBe("a\nb\nc\nd\nDo you want to go on?\n1. Yes");
  });

  it("reaches at most 12 lines above the matching line", () => {
    const above = Array.from({ length: 20 }, (_, i) => `line ${i}`);
    const out = questionText(screen(...above, "Do you want to go on?"), definition)!;
    expect(out.split("\n")).toHaveLength(13);
    expect(out.startsWith("line 8\n")).toBe(true);
  });

  it("is cut to 1200 characters", () => {
    expect(questionText(screen("Do you want to " + "x".repeat(2000)), definition)).toHaveLength(1200);
  });

  it("no question once the agent is back at its prompt", () => {
    expect(questionText(screen("Do you want to go on?", "> "), definition)).toBeNull();
  });

  it("an agent whose ready pattern does not compile keeps the question shown", () => {
    const broken = { asks: definition.asks, says: { ready: "([" } };
    expect(questionText(screen("Do you want to go on?", "> "), broken)).toBe("Do you want to go on?\n>");
  });

  it("no patterns, or none matching, give no question", () => {
    expect(questionText("Do you want to go on?", { asks: ["(("] })).toBeNull();
    expect(questionText("all fine", definition)).toBeNull();
  });
});

describe("fill", () => {
  it.each([
    ["two words with two blanks and a tab become one line ending in CR", "ask {}\n", "two  words\tok", "ask two words ok\r"],
    ["control characters become blanks", "/btw {}\n", "a\u0007b\u001b[0m", "/btw a b [0m\r"],
    ["only the first {} is filled", "{} and {}", "x", "x and {}"],
    ["a $ in the text is kept as it stands", "say {}", "$& $1", "say $& $1"],
  ])("%s", (_n, template, text, out) => {
    expect(fill(template, text)).toBe(out);
  });

  it("a text of blanks gives nothing", () => {
    expect(fill("ask {}\n", " \t \n ")).toBeNull();
  });
});

describe("prompt line", () => {
  it.each([
    ["a sentence after the marker", "› fix the build", "fix the build"],
    ["a framed input line", "│ > add tests   │", "add tests"],
    ["a lone ellipsis", "❯ …", ""],
    ["no prompt at all", "just output", ""],
  ])("%s", (_n, line, text) => {
    expect(promptLine(`output\n${line}\n`)).toBe(text);
  });

  it("a numbered choice is skipped and the line above it is used", () => {
    expect(promptLine("› write the docs\n› 1. Yes\n")).toBe("write the docs");
  });

  it("hint lines and frame lines below the input are passed over", () => {
    expect(promptLine("> ship it\n╰──────╯\n  ? for shortcuts\n  esc to interrupt\n  ctrl+t to show todos\n  Shift+Tab to cycle")).toBe("ship it");
  });

  it("only the last 20 lines are read and the text is cut to 200", () => {
    expect(promptLine("> old\n" + "x\n".repeat(20))).toBe("");
    expect(promptLine("> " + "y".repeat(300))).toHaveLength(200);
  });
});

describe("finished turns", () => {
  const turn = (at: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({ block: 1, asked: "go", at, seconds: 6, read: true, ...extra });

  it.each([
    [5, "", true],
    [4.9, "", false],
    [1, "why?", true],
  ])("%d seconds asking %j is worth noting: %s", (seconds, asked, worth) => {
    expect(worthNoting(seconds, asked)).toBe(worth);
  });

  it("two turns of the same block and prompt 90 seconds apart become one entry, moved to the front and unread", () => {
    const start = [turn(0, { keptUnread: true }), turn(50_000, { block: 2 })];
    const out = addTurn(start, turn(90_000, { seconds: 3 }));
    expect(out).toEqual([{ block: 1, asked: "go", at: 90_000, seconds: 6, read: false }, turn(50_000, { block: 2 })]);
  });

  it("3 minutes apart, or for another block or prompt, they stay two entries", () => {
    expect(addTurn([turn(0)], turn(180_000))).toHaveLength(2);
    expect(addTurn([turn(0)], turn(1_000, { block: 2 }))).toHaveLength(2);
    expect(addTurn([turn(0)], turn(1_000, { asked: "stop" }))).toHaveLength(2);
  });

  it("the history is kept newest first and cut to 50; groups by block follow their newest entry", () => {
    const many = Array.from({ length: 60 }, (_, i) => turn(i, { block: i % 3 }));
    const kept = keepHistory(many);
    expect(kept).toHaveLength(50);
    expect(kept[0]!.at).toBe(59);
    const groups = byBlock([turn(1, { block: 7 }), turn(5, { block: 8 }), turn(3, { block: 7 })]);
    expect(groups.map((g) => [g.block, g.entries.map((e) => e.at)])).toEqual([
      [8, [5]],
      [7, [3, 1]],
    ]);
  });
});

describe("unwrapping a copy", () => {
  it("a boxed answer whose first line is a corner line copies as its inner text", () => {
    const text = "╭────────────╮\n│ first line │\n│ second     │\n╰────────────╯";
    expect(unwrapCopy(text)).toBe("first line\nsecond");
  });

  it("a selection that starts and ends inside the box keeps its partial edge lines", () => {
    const text = "line │\n│ middle │\n│ end";
    expect(unwrapCopy(text)).toBe("line\nmiddle\nend");
  });

  it("tree-marked output copies without the marks and indents", () => {
    const text = "  ⎿  Found 3 files\n     src/a.ts\n     src/b.ts";
    expect(unwrapCopy(text)).toBe("Found 3 files\nsrc/a.ts\nsrc/b.ts");
  });

  it("└ and ├ count as the same tree mark", () => {
    expect(unwrapCopy("├ one\n└ two")).toBe("one\ntwo");
  });

  it.each([
    ["a box whose unwrapping would lose a letter", "│ a │ b │\n│ c │"],
    ["a text without box characters", "plain text"],
    ["a line outside the box", "╭──╮\n│ a │\nloose text\n╰──╯"],
    ["a line indented less than the tree's text", "  ⎿  Found\n x"],
  ])("%s is copied as it is", (_n, text) => {
    expect(unwrapCopy(text)).toBe(text);
  });

  it("with the setting off the text is copied as it is", () => {
    const text = "╭──╮\n│ a │\n╰──╯";
    expect(unwrapCopy(text, false)).toBe(text);
    expect(unwrapCopy(text)).toBe("a");
  });
});
