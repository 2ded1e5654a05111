import { describe, expect, it } from "vitest";
import {
  allUnsaved,
  answerClose,
  closeState,
  firstAgentOrShell,
  requestBlockClose,
  requestBlocksClose,
  requestTabClose,
  requestTabsClose,
  runningAll,
  runningCounts,
  runningIn,
  unsavedIn,
  whatRuns,
} from "./closing";
import { createAppStore, type AppStore } from "./store";
import { leaves, newBlock } from "./tree";
import type { Agents, BlockNode, LayoutNode, Tab } from "./types";

const agents: Agents = { claude: { label: "Claude Code", detect: ["claude"] }, codex: { detect: ["codex"] } };
const blk = (id: number, extra: Partial<BlockNode> = {}): BlockNode => ({ ...newBlock(id), ...extra });
const row = (...children: LayoutNode[]): LayoutNode => ({ kind: "split", dir: "row", children, sizes: children.map(() => 1) });

function storeWith(tabs: Tab[]): AppStore {
  const store = createAppStore();
  const ids = tabs.flatMap((t) => [t.id, ...leaves(t.root).map((b) => b.id)]);
  store.setState({ tabs, activeTab: tabs[0]!.id, activeBlock: leaves(tabs[0]!.root)[0]!.id, nextId: Math.max(...ids) + 1, agents });
  return store;
}

const ids = (store: AppStore): string =>
  store
    .getState()
    .tabs.map((t) => `${t.id}:${leaves(t.root).map((b) => b.id).join(",")}`)
    .join(" ");

describe("what runs in a block", () => {
  it.each([
    ["nothing below the shell", { running: "zsh", tree: [] }, null],
    ["nothing at all", {}, null],
    ["a program below the shell", { running: "vim", tree: ["vim"] }, "vim"],
    ["a second shell started inside it", { running: "bash", tree: ["bash"] }, "bash"],
    ["the first program that is not a shell, by its last path part", { running: "x", tree: ["-bash", "/usr/bin/Python3", "x"] }, "python3"],
    ["a running program with no tree", { running: "/opt/bin/htop", tree: [] }, "htop"],
    ["an agent's label", { running: "claude", tree: ["node", "claude"] }, "Claude Code"],
    ["an agent without a label by its key", { view: "agent:codex", running: "codex", tree: ["codex"] }, "codex"],
  ])("%s", (_n, fields, what) => {
    expect(whatRuns(blk(1, fields as Partial<BlockNode>), agents)).toBe(what);
  });
});

describe("requests to close", () => {
  it("a terminal with nothing running below its shell closes without a question", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2, { running: "zsh" }), blk(3)), signal: null }]);
    requestBlockClose(store, 2, "cross");
    expect(store.getState().closing).toBeNull();
    expect(ids(store)).toBe("1:3");
    expect(store.beside.journalReasons.get(2)).toBe("cross");
  });

  it("one with a program below its shell asks and lists that program", () => {
    const store = storeWith([{ id: 1, title: "Work", root: row(blk(2, { running: "make", tree: ["make"] }), blk(3)), signal: null }]);
    requestBlockClose(store, 2, "cross");
    expect(store.getState().closing).toEqual({ kind: "block", id: 2 });
    expect(ids(store)).toBe("1:2,3");
    expect(runningIn("block", 2, store.getState().tabs, agents)).toEqual([{ tab: "Work", block: 2, what: "make" }]);
  });

  it("unsaved changes ask too", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2, { view: "editor:/a/b.txt" }), blk(3)), signal: null }]);
    store.getState().setUnsaved(2, true);
    requestBlockClose(store, 2, "action");
    expect(store.getState().closing).toEqual({ kind: "block", id: 2 });
  });

  it("the only block of a pinned tab asks to close the tab while other tabs exist", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: blk(2), signal: null, pinned: true },
      { id: 3, title: "T2", root: blk(4), signal: null },
    ]);
    requestBlockClose(store, 2, "cross");
    expect(store.getState().closing).toEqual({ kind: "tab", id: 1 });
  });

  it("with a single pinned tab it closes the block and the tab gets a fresh terminal", () => {
    const store = storeWith([{ id: 1, title: "T1", root: blk(2), signal: null, pinned: true }]);
    requestBlockClose(store, 2, "cross");
    expect(store.getState().closing).toBeNull();
    expect(ids(store)).toBe("1:3");
  });

  it("several blocks ask together when any one would", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, { running: "top", tree: ["top"] }), blk(4)), signal: null }]);
    requestBlocksClose(store, [2, 3], "board");
    expect(store.getState().closing).toEqual({ kind: "blocks", id: 2, ids: [2, 3] });
    requestBlocksClose(store, [2, 4], "board");
    expect(ids(store)).toBe("1:3");
    expect([store.beside.journalReasons.get(2), store.beside.journalReasons.get(4)]).toEqual(["board", "board"]);
  });

  it("a pinned tab, or one that asks, raises the question; others close", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: blk(2), signal: null, pinned: true },
      { id: 3, title: "T2", root: blk(4, { running: "less", tree: ["less"] }), signal: null },
      { id: 5, title: "T3", root: blk(6), signal: null },
    ]);
    requestTabClose(store, 1);
    expect(store.getState().closing).toEqual({ kind: "tab", id: 1 });
    requestTabsClose(store, [3, 5]);
    expect(store.getState().closing).toEqual({ kind: "tabs", id: 3, ids: [3, 5] });
    requestTabClose(store, 5);
    expect(ids(store)).toBe("1:2 3:4");
  });
});

describe("answers", () => {
  it("no clears the question and closes nothing; yes closes the block noted as a question", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2, { running: "vim", tree: ["vim"] }), blk(3)), signal: null }]);
    store.getState().askClosing({ kind: "block", id: 2 });
    answerClose(store, false);
    expect(store.getState().closing).toBeNull();
    expect(ids(store)).toBe("1:2,3");
    store.getState().askClosing({ kind: "block", id: 2 });
    answerClose(store, true);
    expect(ids(store)).toBe("1:3");
    expect(store.beside.journalReasons.get(2)).toBe("question");
  });

  it("confirming the close of blocks that are each the only block of a pinned tab, when they are all the tabs, keeps one tab", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: blk(2), signal: null, pinned: true },
      { id: 3, title: "T2", root: blk(4), signal: null, pinned: true },
      { id: 5, title: "T3", root: blk(6), signal: null, pinned: true },
    ]);
    store.getState().askClosing({ kind: "blocks", id: 2, ids: [2, 4, 6] });
    answerClose(store, true);
    expect(ids(store)).toBe("5:7");
  });

  it("a sleep request is handed to whoever puts tabs to sleep", () => {
    const store = storeWith([{ id: 1, title: "T1", root: blk(2), signal: null }]);
    const slept: Array<[number, number[]]> = [];
    store.getState().askClosing({ kind: "tab", id: 1, sleep: true, shells: [2] });
    answerClose(store, true, { sleepTab: (tab, shells) => slept.push([tab, shells]) });
    expect(slept).toEqual([[1, [2]]]);
    expect(ids(store)).toBe("1:2");
  });
});

describe("the state of a pending request", () => {
  const tabs: Tab[] = [
    { id: 1, title: "T1", root: row(blk(2, { running: "vim", tree: ["vim"] }), blk(3)), signal: null },
    { id: 4, title: "T2", root: blk(5), signal: null, pinned: true },
  ];
  const state = { tabs, agents, unsaved: {} };

  it.each([
    ["a block that still runs something asks", { kind: "block", id: 2 }, "asks"],
    ["a block whose program ended has ended", { kind: "block", id: 3 }, "ended"],
    ["a block that was meanwhile closed is gone", { kind: "block", id: 9 }, "gone"],
    ["a pinned tab asks", { kind: "tab", id: 4 }, "asks"],
    ["tabs none of which exists are gone", { kind: "tabs", id: 7, ids: [7, 8] }, "gone"],
    ["several blocks always ask", { kind: "blocks", id: 9, ids: [9] }, "asks"],
    ["a sleep request always asks", { kind: "tab", id: 7, sleep: true }, "asks"],
  ])("%s", (_n, request, expected) => {
    expect(closeState(request as never, state)).toBe(expected);
  });
});

describe("what the question lists", () => {
  const tabs: Tab[] = [
    {
      id: 1,
      title: "T1",
      root: row(
        blk(2, { view: "editor:/src/main.rs" }),
        blk(3, { view: "web:https://www.example.com/a" }),
        blk(4, { view: "plugin:director" }),
        blk(5, { running: "cargo", tree: ["cargo"] }),
      ),
      signal: null,
    },
    { id: 6, title: "T2", root: blk(7, { running: "cargo", tree: ["cargo"] }), signal: null },
    { id: 8, title: "T3", root: blk(9, { view: "agent:claude", running: "claude", tree: ["claude"] }), signal: null },
  ];
  const unsaved = { 2: true, 3: true, 4: true };

  it("unsaved editors by file name, pages by host; plug-in panels only for a single block", () => {
    expect(unsavedIn("tab", 1, tabs, unsaved)).toEqual([
      { block: 2, name: "main.rs", page: false },
      { block: 3, name: "www.example.com", page: true },
    ]);
    expect(unsavedIn("block", 4, tabs, unsaved)).toEqual([{ block: 4, name: "director", page: true }]);
    expect(allUnsaved(tabs, unsaved)).toHaveLength(2);
  });

  it("counts of running things, most first, then by name", () => {
    const all = runningAll(tabs, agents);
    expect(all.map((r) => r.block)).toEqual([5, 7, 9]);
    expect(runningCounts([...all, { tab: "x", block: 10, what: "Aider" }])).toEqual([
      { what: "cargo", count: 2 },
      { what: "Aider", count: 1 },
      { what: "Claude Code", count: 1 },
    ]);
  });

  it("a tab's first agent block, else its first terminal", () => {
    expect(firstAgentOrShell(tabs[0]!.root, agents)!.id).toBe(5);
    expect(firstAgentOrShell(row(blk(1, { view: "files" }), blk(2), blk(3, { view: "agent:codex" })), agents)!.id).toBe(3);
    expect(firstAgentOrShell(blk(1, { view: "files" }), agents)).toBeNull();
  });
});
