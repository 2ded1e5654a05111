import { describe, expect, it } from "vitest";
import { newRunId, parseRunView, runCommandLine, RunsStore } from "./runs";
import { thinMarks, timeCells } from "./timeColumn";

describe("runs", () => {
  it.each([
    ["run:run-1-2:make test", { id: "run-1-2", command: "make test" }],
    ["run:r:echo a:b", { id: "r", command: "echo a:b" }],
    ["run::x", null],
    ["terminal", null],
    [undefined, null],
  ])("the view %j reads as %j", (view, want) => {
    expect(parseRunView(view)).toEqual(want);
  });

  it("types the end sequence with the status variable of the shell", () => {
    expect(runCommandLine("make", "run-1-2", "/bin/sh")).toBe(`make; printf '\\033]777;sorvin-exit;run-1-2;%s\\007' "$?"\r`);
    expect(runCommandLine("make", "r", "/usr/bin/fish")).toContain(`"$status"`);
    expect(newRunId(1700, 0.12345)).toBe("run-1700-1234");
  });

  it("a replay never overwrites a known end, keeping and forgetting tell the listeners", () => {
    const store = new RunsStore(() => 5);
    let told = 0;
    store.subscribe(() => told++);
    store.record("a", 1);
    store.record("a", 0, true);
    expect(store.code("a")).toBe(1);
    store.record("b", 0, true);
    expect(store.code("b")).toBe(0);
    expect(store.closable()).toEqual(["b"]);
    store.keep("b");
    expect(store.closable()).toEqual([]);
    store.forget("a");
    expect(store.code("a")).toBeNull();
    expect(told).toBe(4);
  });
});

describe("the time column", () => {
  const at = (h: number, m: number, s = 0) => new Date(2026, 0, 1, h, m, s).getTime();
  const mark = (id: number, time: number) => ({ id, time });
  const row = (m: { id: number; time: number } | null, blank = false, wrapped = false) => ({ mark: m, blank, wrapped });

  it("shows one time per paragraph, on its first row, bold when the minute changes", () => {
    const a = mark(1, at(9, 5, 7));
    const b = mark(2, at(9, 5, 40));
    const c = mark(3, at(9, 6, 1));
    const cells = timeCells([row(a), row(a), row(a, false, true), row(b), row(null, true), row(c), row(c, true)], null);
    expect(cells.map((x) => x && [x.text, x.bold, x.title])).toEqual([
      ["09:05", true, "09:05:07"],
      null,
      null,
      ["09:05", false, "09:05:40"],
      null,
      ["09:06", true, "09:06:01"],
      null,
    ]);
  });

  it("thirty rows of one command's output show one time; the mark above the screen counts", () => {
    const a = mark(1, at(10, 0));
    expect(timeCells(Array.from({ length: 30 }, () => row(a)), null).filter(Boolean)).toHaveLength(1);
    expect(timeCells([row(a), row(mark(2, at(10, 0, 30)))], a).map((x) => x?.bold ?? null)).toEqual([null, false]);
  });

  it("thins every second mark of the older half past the limit", () => {
    const marks = Array.from({ length: 8 }, (_, i) => i);
    expect(thinMarks(marks, 8)).toEqual({ keep: marks, drop: [] });
    expect(thinMarks([...marks, 8], 8)).toEqual({ keep: [0, 2, 4, 5, 6, 7, 8], drop: [1, 3] });
  });
});
