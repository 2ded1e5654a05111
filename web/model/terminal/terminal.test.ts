import { describe, expect, it } from "vitest";
import { cleanCopy, countHits, findInvisible, rowMarks, tallyHits, tidyBufferText } from "./invisible";
import { onlyReplies, withoutReplies } from "./replies";
import {
  cleanRemoteNotice,
  needsImageAddon,
  noticeText,
  Osc99Assembler,
  parseOsc52,
  parseOsc777,
  parseOsc9,
  parseOsc99,
  parsePromptMark,
} from "./osc";
import { trimGutter } from "./gutter";
import { fontFamily } from "./fonts";
import { findPaths, resolvePath } from "./links";
import { workspaceLabel } from "./session";

const kinds = (text: string, tells = true) => findInvisible(text, tells).map((h) => `${h.kind}@${h.at}`);

describe("the invisible-character classifier", () => {
  it.each([
    ["a no-break space between letters is a special space", "a\u00A0b", ["space@1"]],
    ["a no-break space between digits is a special space", "1\u00A02", ["space@1"]],
    ["at the start it is nothing", "\u00A0ab", []],
    ["at the end it is nothing", "ab\u00A0", []],
    ["after a blank it is nothing", "a \u00A0b", []],
    ["beside a sign it is nothing", "a\u00A0-b", []],
    ["a zero-width space anywhere", " \u200B ", ["zero@1"]],
    ["a byte-order mark", "x\uFEFF", ["zero@1"]],
    ["a soft hyphen", "ex\u00ADample", ["hyphen@2"]],
    ["a direction override", "a\u202Eb", ["bidi@1"]],
    ["a tag character counts its surrogate pair once", "a\u{E0041}b", ["tag@1"]],
    ["a variation selector", "\u2764\uFE0F", ["variation@1"]],
    ["a supplementary variation selector", "x\u{E0100}", ["variation@1"]],
    ["an em dash is a tell", "a\u2014b", ["tell@1"]],
    ["curly quotes and an ellipsis are tells", "\u201Chi\u201D\u2026", ["tell@0", "tell@3", "tell@4"]],
    ["a Latin word with one Cyrillic а is one homoglyph", "p\u0430ssword", ["homoglyph@1"]],
    ["the same letter ending the word is not marked", "dat\u0430", []],
    ["non-Latin letters all at the end are not marked", "test\u0430\u0435", []],
    ["a wholly Cyrillic word is not marked", "\u043F\u0440\u0438\u0432\u0435\u0442", []],
    ["a suspect outside the look-alike set keeps the whole run quiet", "p\u0430ss\u0431word", []],
    ["a mostly Cyrillic word with a Latin o reports the o", "\u043F\u0440o\u0432\u0435\u0442", ["homoglyph@2"]],
    ["a Greek omicron inside a Latin word", "g\u03BFod", ["homoglyph@1"]],
    ["plain text has nothing", "hello, world 123", []],
  ])("%s", (_, text, want) => {
    expect(kinds(text)).toEqual(want);
  });

  it("leaves tells out when they are not asked for, and counts the rest", () => {
    const hits = findInvisible("a\u200Bb\u00A0c\u2014d", false);
    expect(hits.map((h) => h.kind)).toEqual(["zero", "space"]);
    const all = findInvisible("a\u200Bb\u00A0c\u2014d\u2014e");
    expect(countHits(all)).toEqual({ hidden: 2, tells: 2 });
    expect(tallyHits(all)).toEqual({ zero: 1, space: 1, tell: 2 });
  });

  it.each([
    ["a\u200Bb\u00A0c\u2014d", "ab c\u2014d"],
    ["x\u00ADy\u202Ez\u{E0041}\uFE0F", "xyz"],
    ["p\u0430ss", "p\u0430ss"],
    ["\u200B\u200D", ""],
  ])("the clean copy of %j is %j", (text, want) => {
    expect(cleanCopy(text)).toBe(want);
  });

  it("reads the whole buffer with trailing blanks gone and at most one empty line in a row", () => {
    expect(tidyBufferText(["", "a  ", "", "", "", "b", "  ", ""])).toBe("a\n\nb");
  });

  it("maps hits on a row back to their cells, skipping the second half of wide characters", () => {
    const cells = [
      { chars: "中", width: 2 },
      { chars: "", width: 0 },
      { chars: "a", width: 1 },
      { chars: "\u00A0", width: 1 },
      { chars: "b\u200B", width: 1 },
      undefined,
      { chars: "\u2014", width: 1 },
    ];
    expect(rowMarks(cells)).toEqual([
      { col: 3, kind: "space" },
      { col: 4, kind: "zero" },
      { col: 6, kind: "tell" },
    ]);
  });
});

describe("the terminal reply filter", () => {
  it.each([
    ["focus in and out", "\x1b[I\x1b[O", true],
    ["a mouse report", "\x1b[<0;12;5M\x1b[<0;12;5m", true],
    ["a cursor position report", "\x1b[24;80R", true],
    ["a private cursor position report", "\x1b[?3;1R", true],
    ["a status report", "\x1b[0n", true],
    ["graphics attributes", "\x1b[?1;0;256S", true],
    ["primary and secondary device attributes", "\x1b[?62;22c\x1b[>0;276;0c", true],
    ["a mode report", "\x1b[?2026;2$y", true],
    ["a window size report", "\x1b[8;24;80t", true],
    ["a DCS answer", "\x1bP1$r0m\x1b\\", true],
    ["an OSC colour answer ended by BEL", "\x1b]11;rgb:0000/0000/0000\x07", true],
    ["an OSC answer ended by ST", "\x1b]10;rgb:ffff/ffff/ffff\x1b\\", true],
    ["a typed letter", "a", false],
    ["a reply with a letter after it", "\x1b[24;80Rx", false],
    ["an arrow key", "\x1b[A", false],
    ["Enter", "\r", false],
    ["nothing at all", "", false],
  ])("%s: only replies = %s", (_, data, want) => {
    expect(onlyReplies(data)).toBe(want);
  });

  it("keeps the person's keys between replies", () => {
    expect(withoutReplies("\x1b[Ils\r\x1b[O")).toBe("ls\r");
  });
});

describe("prompt marks (OSC 133)", () => {
  it.each([
    ["A", { kind: "prompt" }],
    ["B", { kind: "input" }],
    ["C", { kind: "output" }],
    ["D", { kind: "end", code: null }],
    ["D;", { kind: "end", code: null }],
    ["D;0", { kind: "end", code: 0 }],
    ["D;127", { kind: "end", code: 127 }],
    ["D;abc", { kind: "end", code: null }],
    ["SorvinLaunch;ab12CD:1", { kind: "launch", key: "ab12CD:1" }],
    ["SorvinLaunch;ab12C:1", null],
    ["SorvinLaunch;ab12CD:3", null],
    ["E", null],
    ["P;k=v", null],
  ])("%j reads as %j", (payload, want) => {
    expect(parsePromptMark(payload)).toEqual(want);
  });
});

describe("run ends and notices", () => {
  it.each([
    ["sorvin-exit;run-1-2;0", { kind: "run-end", run: "run-1-2", code: 0 }],
    ["sorvin-exit;run-1-2;-1", { kind: "run-end", run: "run-1-2", code: -1 }],
    ["sorvin-exit;;3", null],
    ["sorvin-exit;r;x", null],
    ["notify;Build; done;ok ", { kind: "notice", title: "Build", body: "done;ok" }],
    ["notify;;body", { kind: "notice", title: "", body: "body" }],
    ["notify; ; ", null],
    ["something", null],
  ])("OSC 777 %j reads as %j", (payload, want) => {
    expect(parseOsc777(payload)).toEqual(want);
  });

  it("OSC 9 is a body, an empty one nothing", () => {
    expect(parseOsc9("  done ")).toEqual({ title: "", body: "done" });
    expect(parseOsc9("  ")).toBeNull();
    expect(noticeText({ title: "T", body: "B" })).toBe("T: B");
    expect(noticeText({ title: "", body: "B" })).toBe("B");
  });

  it("OSC 99 gathers pieces by id, titles replace, bodies join, Base64 bodies decode", () => {
    const a = new Osc99Assembler();
    expect(a.add(parseOsc99("i=1:d=0:p=title;Hello")!)).toBeNull();
    expect(a.add(parseOsc99("i=2:d=0;other")!)).toBeNull();
    expect(a.add(parseOsc99("i=1:d=0;wor")!)).toBeNull();
    expect(a.add(parseOsc99(`i=1:e=1;${btoa("ld ✓".replace(/✓/, "\u00e2\u009c\u0093"))}`)!)).toEqual({ title: "Hello", body: "world ✓" });
    expect(a.flush("2")).toEqual({ title: "", body: "other" });
    expect(a.flush("2")).toBeNull();
    expect(parseOsc99("e=1;!!!")).toBeNull();
    expect(a.add(parseOsc99(";")!)).toBeNull();
  });

  it("cleans a notice from another machine", () => {
    expect(cleanRemoteNotice("\x1b]0;title\x07 hi \x1b[31mred\x1b[0m\u202Eyou\x00")).toBe("hi red you");
    expect(cleanRemoteNotice("\x1b]8;;x")).toBe("");
    const long = cleanRemoteNotice("x".repeat(600));
    expect([...long]).toHaveLength(500);
    expect(long.endsWith("…")).toBe(true);
  });
});

describe("clipboard writes (OSC 52)", () => {
  it.each([
    ["c;aGk=", { text: "hi" }],
    [";aGk=", { text: "hi" }],
    ["pc;aGk", { text: "hi" }],
    ["c;aG k=\n", { text: "hi" }],
    ["c;4pyT", { text: "✓" }],
    ["aGk=", { ignored: "shape" }],
    ["p;aGk=", { ignored: "target" }],
    ["s0;aGk=", { ignored: "target" }],
    ["c;?", { ignored: "query" }],
    ["c;", { ignored: "empty" }],
    ["c;aGk=!", { ignored: "encoding" }],
    ["c;aGk===", { ignored: "encoding" }],
  ])("%j gives %j", (payload, want) => {
    expect(parseOsc52(payload)).toEqual(want);
  });

  it("refuses more than 4 MiB of decoded bytes before decoding", () => {
    expect(parseOsc52("c;" + "A".repeat(5_592_408))).toEqual({ ignored: "large" });
  });
});

describe("the image gate's scan", () => {
  it.each([
    ["plain text", "", "hello", false],
    ["a sixel DCS", "", "\x1bPq#0", true],
    ["an inline image", "", "\x1b]1337;File=", true],
    ["a device attributes query", "", "\x1b[c", true],
    ["a graphics attributes query", "", "\x1b[?2;1S", true],
    ["private mode 80 set", "", "\x1b[?80h", true],
    ["a query cut between two chunks", "abc\x1b[", "c", true],
    ["colours are not a query", "", "\x1b[31mred", false],
    ["a query whose numbers run on into the next chunk", "out\x1b[1;2", "3;".repeat(100) + "c", true],
    ["the 8-bit CSI cut before a private mode", "x\x9b", "?80l", true],
    ["a tail of colours before plain text", "\x1b[0m", "plain " + "text ".repeat(100), false],
    ["a tail of plain text before a sixel", "plain", "more\x1bPq", true],
  ])("%s", (_, tail, text, want) => {
    expect(needsImageAddon(tail, text)).toBe(want);
  });
});

describe("copying across boxes and heads", () => {
  it.each([
    ["a framed line gives its text", "│ hello │", "hello"],
    ["a whole box loses its rules and edges", "╭─────╮\n│ one │\n│ two │\n╰─────╯", "one\ntwo"],
    ["a selection starting inside the box", "lo   │\n│ next │", "lo\nnext"],
    ["a selection ending inside the box", "│ first  │\n│ sec", "first\nsec"],
    ["a tree head and its continuation", "  ⎿ line one\n    line two", "line one\nline two"],
    ["heads of one family", "├ a\n└ b", "a\nb"],
    ["no frame characters: as it is", "plain  \ntext", "plain  \ntext"],
    ["a bar inside the text is no frame", "│ a │ b │", "│ a │ b │"],
    ["a trim that would lose a letter copies as it is", "x│ hello │", "x│ hello │"],
    ["only rules: as it is", "─────", "─────"],
  ])("%s", (_, text, want) => {
    expect(trimGutter(text)).toBe(want);
  });
});

describe("the font list", () => {
  it.each([
    [["Menlo", "DejaVu Sans Mono", "monospace"], 'Menlo, "DejaVu Sans Mono", "Cascadia Mono", "Apple Color Emoji", "Apple Symbols", "Symbols Nerd Font", monospace'],
    [[], '"JetBrains Mono", "DejaVu Sans Mono", Menlo, "Apple Symbols", "STIX Two Math", "Apple Color Emoji", "Cascadia Mono", "Symbols Nerd Font", monospace'],
    ["Fira Code", '"Fira Code", "Cascadia Mono", "Apple Color Emoji", "Apple Symbols", "Symbols Nerd Font", "DejaVu Sans Mono", monospace'],
    [["'cascadia mono'", "ui-monospace", "Hack"], '"cascadia mono", "Apple Color Emoji", "Apple Symbols", "Symbols Nerd Font", "DejaVu Sans Mono", monospace, ui-monospace, Hack'],
  ])("%j becomes %s", (setting, want) => {
    expect(fontFamily(setting)).toBe(want);
  });
});

describe("paths in terminal output", () => {
  const found = (line: string) => findPaths(line).map((m) => [line.slice(m.start, m.end), m.path, m.line ?? null, m.column ?? null]);
  it.each([
    ["error in src/a.c:12", [["src/a.c:12", "src/a.c", 12, null]]],
    ["see main.rs:4:7 here", [["main.rs:4:7", "main.rs", 4, 7]]],
    ["bare name.txt is no path", []],
    ["open /etc/hosts.", [["/etc/hosts", "/etc/hosts", null, null]]],
    ["(~/notes/todo.md)", [["~/notes/todo.md", "~/notes/todo.md", null, null]]],
    ["run ./build.sh, then ../x/y", [["./build.sh", "./build.sh", null, null], ["../x/y", "../x/y", null, null]]],
    ["https://example.com/a/b", []],
    ["key:src/a.c is glued to what stands before", []],
    ["me@host/x is a relative path", [["me@host/x", "me@host/x", null, null]]],
    ["file:///tmp/a%20b.txt:3 ok", [["file:///tmp/a%20b.txt:3", "/tmp/a b.txt", 3, null]]],
    ["at file://localhost/etc/hosts.", [["file://localhost/etc/hosts", "/etc/hosts", null, null]]],
    ["a/ ~ /", []],
  ])("%j", (line, want) => {
    expect(found(line)).toEqual(want);
  });

  it.each([
    ["src/a.c", "/w/p", "/home/me", "/w/p/src/a.c"],
    ["~/x", "/w", "/home/me", "/home/me/x"],
    ["../../../../etc", "/w/p", "/h", "/etc"],
    ["/abs/./b/../c", "/w", "/h", "/abs/c"],
  ])("%s in %s resolves to the absolute path", (path, cwd, home, want) => {
    expect(resolvePath(path, cwd, home)).toBe(want);
  });
});

describe("window labels", () => {
  it("hashes a workspace name with FNV-1a in base 36", () => {
    expect(workspaceLabel(null)).toBe("main");
    // FNV-1a of "a" is 0xe40c292c.
    expect(workspaceLabel("a")).toBe("ws-" + (0xe40c292c).toString(36));
  });
});

import { rtlRuns } from "./bidi";

describe("right-to-left runs", () => {
  const runs = (text: string) => rtlRuns(text).map(([a, b]) => text.slice(a, b));
  it.each([
    ["plain Latin", "hello world", []],
    ["a Hebrew phrase in Latin text", "say שלום עולם now", ["שלום עולם"]],
    ["a Hebrew word with digits", "מספר 42 הוא", ["מספר 42 הוא"]],
    ["two spaces end a run", "שלום  עולם", ["שלום", "עולם"]],
    ["a Latin letter ends a run", "שלוםx", ["שלום"]],
    ["one letter is not joined", "a ש b", []],
    ["Arabic with its marks", "كَتَبَ", ["كَتَبَ"]],
    ["punctuation between parts", "שלום, עולם!", ["שלום, עולם"]],
  ])("%s", (_, text, want) => {
    expect(runs(text)).toEqual(want);
  });
});
