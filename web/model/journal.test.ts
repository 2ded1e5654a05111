import { describe, expect, it } from "vitest";
import { requestBlockClose } from "./closing";
import { layoutLines, refusalSentence, surveyed, watchWindow } from "./journal";
import { createAppStore, type AppStore } from "./store";
import { leaves, newBlock } from "./tree";
import type { LayoutNode, Tab } from "./types";

const row = (...children: LayoutNode[]): LayoutNode => ({ kind: "split", dir: "row", children, sizes: children.map(() => 1) });
const blk = (id: number, view = "terminal"): LayoutNode => newBlock(id, view);

function watched(tabs?: Tab[]): { store: AppStore; events: Array<[string, Record<string, unknown>]>; lines: string[] } {
  const store = createAppStore();
  if (tabs) {
    const ids = tabs.flatMap((t) => [t.id, ...leaves(t.root).map((b) => b.id)]);
    store.setState({ tabs, activeTab: tabs[0]!.id, activeBlock: leaves(tabs[0]!.root)[0]!.id, nextId: Math.max(...ids) + 1 });
  }
  const events: Array<[string, Record<string, unknown>]> = [];
  const lines: string[] = [];
  watchWindow(
    store,
    (kind, body) => events.push([kind, body]),
    (line) => lines.push(line),
  );
  return { store, events, lines };
}

describe("journal", () => {
  it("the starting state sends nothing; a new tab sends its tab and block", () => {
    const { store, events } = watched();
    expect(events).toEqual([]);
    store.getState().addTab();
    expect(events).toEqual([
      ["tab.open", { tab: 2, title: "T2" }],
      ["block.open", { block: 3, tab: 2, view: "terminal" }],
    ]);
  });

  it("programs starting, changing and finishing", () => {
    const { store, events } = watched();
    store.getState().setRunning(1, "vim", ["vim"]);
    store.getState().setRunning(1, "less", ["less"]);
    store.getState().setRunning(1, null, []);
    expect(events).toEqual([
      ["block.start", { block: 1, tab: 1, program: "vim" }],
      ["block.start", { block: 1, tab: 1, program: "less", after: "vim" }],
      ["block.finish", { block: 1, tab: 1, program: "less" }],
    ]);
  });

  it("a block's first folder sends nothing; its next change does", () => {
    const { store, events } = watched();
    store.getState().setCwd(1, "/a");
    expect(events).toEqual([]);
    store.getState().setCwd(1, "/b");
    expect(events).toEqual([["block.cwd", { block: 1, cwd: "/b" }]]);
  });

  it("signals are sent when set, not when cleared", () => {
    const { store, events } = watched();
    store.getState().setSignal(1, "done", 1);
    store.getState().clearSignals();
    expect(events).toEqual([["signal", { tab: 1, title: "T1", signal: "done" }]]);
  });

  it("a closed block carries the noted reason; an unexplained one says unknown, or tab when its tab went too", () => {
    const { store, events } = watched([
      { id: 1, title: "T1", root: row(blk(2), blk(3), blk(4)), signal: null },
      { id: 5, title: "T2", root: blk(6, "files"), signal: null },
    ]);
    requestBlockClose(store, 2, "cross");
    store.getState().closeBlock(3);
    store.getState().closeTab(5);
    expect(events).toEqual([
      ["block.close", { block: 2, tab: 1, view: "terminal", by: "cross" }],
      ["block.close", { block: 3, tab: 1, view: "terminal", by: "unknown" }],
      ["tab.close", { tab: 5, title: "T2" }],
      ["block.close", { block: 6, tab: 5, view: "files", by: "tab" }],
    ]);
  });

  it("restoring a session closes the old blocks by restore and opens the new ones; the layout log writes nothing", () => {
    const { store, events, lines } = watched();
    store.beside.journalReasons.set(1, "restore");
    store.getState().restore({ tabs: [{ id: 4, title: "T1", root: row(blk(5), blk(6, "files")), signal: null }], nextId: 7 });
    expect(events).toEqual([
      ["tab.open", { tab: 4, title: "T1" }],
      ["tab.close", { tab: 1, title: "T1" }],
      ["block.open", { block: 5, tab: 4, view: "terminal" }],
      ["block.open", { block: 6, tab: 4, view: "files" }],
      ["block.close", { block: 1, tab: 1, view: "terminal", by: "restore" }],
    ]);
    expect(lines).toEqual([]);
  });

  it("a failing journal does not stop the window", () => {
    const store = createAppStore();
    watchWindow(
      store,
      () => Promise.reject(new Error("no core")),
      () => {
        throw new Error("no log");
      },
    );
    expect(() => store.getState().addTab()).not.toThrow();
  });
});

describe("layout log", () => {
  it("a block removed without any noted reason gives the line with both layouts", () => {
    const { store, lines } = watched([{ id: 1, title: "T1", root: row(blk(2), blk(3)), signal: null }]);
    store.setState({ tabs: [{ id: 1, title: "T1", root: blk(2), signal: null }] });
    expect(lines).toEqual([
      "[layout] block 3 left the layout without a close — before: T1 row(#2:terminal,#3:terminal) — after: T1 #2:terminal",
    ]);
  });

  it("ordinary closes write nothing; a named reason writes its own line", () => {
    const { store, lines } = watched([{ id: 1, title: "T1", root: row(blk(2, "files"), blk(3)), signal: null }]);
    store.getState().closeBlock(3);
    expect(lines).toEqual([]);
    store.getState().setHideForFile(["files"]);
    store.getState().openView("editor:/x");
    expect(lines).toEqual(["[layout] block 2 stepped aside for editor:/x — after: T1 #4:editor:/x"]);
  });

  it("unclosed blocks share one line, and reasons are taken once", () => {
    const reasons = new Map([[3, "question"]]);
    const before: Tab[] = [{ id: 1, title: "T1", root: row(blk(2), blk(3), blk(4)), signal: null }];
    const after: Tab[] = [{ id: 1, title: "T1", root: blk(9), signal: null }];
    expect(layoutLines(before, after, reasons)).toEqual([
      "[layout] block 2,4 left the layout without a close — before: T1 row(#2:terminal,#3:terminal,#4:terminal) — after: T1 #9:terminal",
      "[layout] block 3 question — after: T1 #9:terminal",
    ]);
    expect(reasons.size).toBe(0);
  });
});

describe("plug-in refusals", () => {
  it("each refused plug-in is journalled with its sentence, and only plug-ins with a manifest go on", () => {
    const sent: Array<[string, Record<string, unknown>]> = [];
    const kept = surveyed(
      [
        { id: "a", opis: { name: "A" } },
        { id: "b", opis: null, refused: { kind: "not-sealed", missing: 2 } },
        { id: "c", opis: { name: "C" }, refused: { kind: "too-old", needs: "2.0" } },
      ],
      (kind, body) => sent.push([kind, body]),
    );
    expect(kept.map((p) => p.id)).toEqual(["a", "c"]);
    expect(sent).toEqual([
      ["plugin.refused", { kind: "not-sealed", missing: 2, plugin: "b", why: "This plugin was not installed completely." }],
      ["plugin.refused", { kind: "too-old", needs: "2.0", plugin: "c", why: "This plugin needs a newer sorvin." }],
    ]);
  });

  it.each([
    ["no-opis", "This plugin does not say what it is."],
    ["bad-opis", "This plugin does not say what it is."],
    ["id-mismatch", "This plugin does not match the folder it is in."],
    ["surface", "This plugin was built for a different version of the window."],
    ["no-entry", "This plugin is missing the file it runs."],
  ])("%s reads %s", (kind, sentence) => {
    expect(refusalSentence(kind)).toBe(sentence);
  });
});
