import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { actsOn, createAppStore, holdViews, type AppStore } from "./store";
import { describe as text, find, leaves, newBlock } from "./tree";
import type { HistoryEntry, LayoutNode, Tab } from "./types";

const layout = (store: AppStore): string =>
  store
    .getState()
    .tabs.map((t) => `T${t.id} ${text(t.root)}`)
    .join(" | ");

function storeWith(tabs: Tab[], fields: Record<string, unknown> = {}): AppStore {
  const store = createAppStore({ now: () => 1_000 });
  const ids = tabs.flatMap((t) => [t.id, ...leaves(t.root).map((b) => b.id)]);
  store.setState({
    tabs,
    activeTab: tabs[0]!.id,
    activeBlock: leaves(tabs[0]!.root)[0]!.id,
    nextId: Math.max(...ids) + 1,
    ...fields,
  });
  return store;
}

const row = (...children: LayoutNode[]): LayoutNode => ({ kind: "split", dir: "row", children, sizes: children.map(() => 1) });
const blk = (id: number, view = "terminal", extra = {}): LayoutNode => ({ ...newBlock(id, view), ...extra });

describe("tabs", () => {
  it("starts with one tab T1 holding terminal block 1", () => {
    const s = createAppStore().getState();
    expect(s.tabs).toEqual([{ id: 1, title: "T1", root: newBlock(1), signal: null }]);
    expect([s.activeTab, s.activeBlock, s.nextId]).toEqual([1, 1, 2]);
  });

  it("a new tab takes two ids, the next free title, and the folder of the block it comes from", () => {
    const store = createAppStore();
    store.getState().setCwd(1, "/work");
    store.getState().addTab();
    const s = store.getState();
    expect(s.tabs.map((t) => [t.id, t.title])).toEqual([
      [1, "T1"],
      [2, "T2"],
    ]);
    expect([s.activeTab, s.activeBlock, s.nextId]).toEqual([2, 3, 4]);
    expect(s.cwd[3]).toBe("/work");
    expect(s.lastBlock[1]).toBe(1);
  });

  it("a block of a remote host passes no folder on", () => {
    const store = storeWith([{ id: 1, title: "T1", root: blk(2, "terminal", { host: "mini" }), signal: null }], { cwd: { 2: "/there" } });
    store.getState().addTab();
    expect(store.getState().cwd).toEqual({ 2: "/there" });
  });

  it("selecting a tab clears its signal and goes back to the block that was active there", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: row(blk(2), blk(3)), signal: null },
      { id: 4, title: "T2", root: blk(5), signal: "waiting", signalFrom: 5 },
    ]);
    store.getState().selectBlock(3);
    store.getState().selectTab(4);
    expect(store.getState().tabs[1]).toEqual({ id: 4, title: "T2", root: newBlock(5), signal: null });
    store.getState().selectTab(1);
    expect(store.getState().activeBlock).toBe(3);
  });

  it("selecting a tab makes its first shown block active, never a folded one", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: blk(2), signal: null },
      { id: 4, title: "T2", root: row(blk(5, "files", { folded: true }), blk(6)), signal: null },
    ]);
    store.getState().selectTab(4);
    expect(store.getState().activeBlock).toBe(6);
  });

  it("setting no signal leaves signalFrom null", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3)), signal: "waiting", signalFrom: 3 }]);
    store.getState().setSignal(1, null, 3);
    expect(store.getState().tabs[0]).toMatchObject({ signal: null, signalFrom: null });
    store.getState().setSignal(1, "done", 2);
    expect(store.getState().tabs[0]).toMatchObject({ signal: "done", signalFrom: 2 });
  });

  it("closing a tab: never the only one; the last tab becomes active", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: blk(2), signal: null },
      { id: 3, title: "T2", root: blk(4), signal: null },
      { id: 5, title: "T3", root: blk(6), signal: null },
    ]);
    store.getState().closeTab(1);
    expect(store.getState()).toMatchObject({ activeTab: 5, activeBlock: 6 });
    expect(store.beside.layoutReasons.get(2)).toBe("");
    store.getState().closeTab(3);
    store.getState().closeTab(5);
    expect(store.getState().tabs.map((t) => t.id)).toEqual([5]);
  });

  it("renaming trims, keeps the old title for an empty one and clears the automatic mark", () => {
    const store = storeWith([{ id: 1, title: "T1", root: blk(2), signal: null, named: "task" }]);
    store.getState().renameTab(1, "  build  ");
    expect(store.getState().tabs[0]).toMatchObject({ title: "build" });
    expect("named" in store.getState().tabs[0]!).toBe(false);
    store.getState().renameTab(1, "   ");
    expect(store.getState().tabs[0]!.title).toBe("build");
  });

  it("an unknown colour clears the colour", () => {
    const store = createAppStore();
    store.getState().setTabColour(1, "teal");
    expect(store.getState().tabs[0]!.colour).toBe("teal");
    store.getState().setTabColour(1, "mauve");
    expect("colour" in store.getState().tabs[0]!).toBe(false);
  });
});

describe("closing blocks", () => {
  it.each([
    {
      name: "the last block of a pinned single tab becomes a fresh terminal",
      tabs: [{ id: 1, title: "T1", root: blk(2, "monitor"), signal: null, pinned: true } as Tab],
      close: 2,
      layout: "T1 #3:terminal",
      active: [1, 3],
    },
    {
      name: "the last block of an unpinned tab among others removes the tab",
      tabs: [
        { id: 1, title: "T1", root: blk(2), signal: null } as Tab,
        { id: 3, title: "T2", root: blk(4), signal: null } as Tab,
      ],
      close: 2,
      layout: "T3 #4:terminal",
      active: [3, 4],
    },
    {
      name: "the last block of the only tab becomes a fresh terminal",
      tabs: [{ id: 1, title: "T1", root: blk(2, "files"), signal: null } as Tab],
      close: 2,
      layout: "T1 #3:terminal",
      active: [1, 3],
    },
    {
      name: "closing the active block activates the first block of the tree",
      tabs: [{ id: 1, title: "T1", root: row(blk(2), blk(3), blk(4)), signal: null } as Tab],
      close: 2,
      layout: "T1 row(#3:terminal,#4:terminal)",
      active: [1, 3],
    },
    {
      name: "a pinned background tab that loses its last block gets a fresh terminal",
      tabs: [
        { id: 1, title: "T1", root: blk(2), signal: null } as Tab,
        { id: 3, title: "T2", root: blk(4), signal: null, pinned: true } as Tab,
      ],
      close: 4,
      layout: "T1 #2:terminal | T3 #5:terminal",
      active: [1, 2],
    },
  ])("$name", ({ tabs, close, layout: expected, active }) => {
    const store = storeWith(tabs);
    store.getState().closeBlock(close);
    expect(layout(store)).toBe(expected);
    expect([store.getState().activeTab, store.getState().activeBlock]).toEqual(active);
    expect(store.beside.layoutReasons.get(close)).toBe("");
  });

  it("a fresh terminal of a pinned tab inherits the folder", () => {
    const store = storeWith([{ id: 1, title: "T1", root: blk(2), signal: null, pinned: true }], { cwd: { 2: "/p" } });
    store.getState().closeBlock(2);
    expect(store.getState().cwd[3]).toBe("/p");
  });

  it("a tab whose remaining blocks are all folded shows its first one again", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, "monitor", { folded: true })), signal: null }]);
    store.getState().closeBlock(2);
    expect(layout(store)).toBe("T1 #3:monitor");
  });

  it("closing the active block makes the first shown block active, passing folded ones", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, "files", { folded: true }), blk(4)), signal: null }]);
    store.getState().closeBlock(2);
    expect(store.getState().activeBlock).toBe(4);
  });

  it("the zoom goes with the zoomed block", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3)), signal: null }]);
    store.getState().toggleZoom(3);
    store.getState().closeBlock(3);
    expect(store.getState().zoom).toBeNull();
  });
});

describe("moving blocks between tabs", () => {
  it("moving the only block of the only tab to a new tab does nothing", () => {
    const store = createAppStore();
    const before = store.getState();
    store.getState().moveBlockToNewTab(1, "Terminal");
    expect(store.getState()).toBe(before);
  });

  it("a block moved to a new tab leaves a pinned tab a fresh terminal and takes two ids", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: blk(2), signal: null, pinned: true },
      { id: 3, title: "T2", root: blk(4), signal: null },
    ]);
    store.getState().moveBlockToNewTab(2, "Moved");
    const s = store.getState();
    expect(layout(store)).toBe("T1 #6:terminal | T3 #4:terminal | T5 #2:terminal");
    expect(s.tabs[2]!.title).toBe("Moved");
    expect([s.activeTab, s.activeBlock, s.nextId]).toEqual([5, 2, 7]);
  });

  it("a block moved to another tab goes right of the block last active there", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: row(blk(2), blk(3)), signal: null },
      { id: 4, title: "T2", root: row(blk(5), blk(6)), signal: null },
    ]);
    store.setState({ lastBlock: { 4: 5 }, dragOverTab: 4 });
    store.getState().moveBlockToTab(3, 4);
    const s = store.getState();
    expect(layout(store)).toBe("T1 #2:terminal | T4 row(#5:terminal,#3:terminal,#6:terminal)");
    expect([s.activeTab, s.activeBlock, s.dragOverTab, s.lastBlock[1]]).toEqual([4, 3, null, 2]);
  });
});

describe("folding, cycling and settling", () => {
  it("the last shown block cannot be folded", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, "files", { folded: true })), signal: null }]);
    const before = store.getState().tabs;
    store.getState().foldBlock(2, true);
    expect(store.getState().tabs).toBe(before);
  });

  it("folding the active block moves to the first shown; unfolding makes it active", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3)), signal: null }]);
    store.getState().foldBlock(2, true);
    expect(store.getState().activeBlock).toBe(3);
    store.getState().foldBlock(2, false);
    expect(store.getState().activeBlock).toBe(2);
    expect(find(store.getState().tabs[0]!.root, 2)!.folded).toBeUndefined();
  });

  it.each([
    [1, 3, 4],
    [-1, 3, 2],
    [1, 4, 2],
  ])("cycling by %d from block %d goes to %d, passing folded blocks", (step, from, to) => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3), blk(5, "files", { folded: true }), blk(4)), signal: null }]);
    store.setState({ activeBlock: from });
    store.getState().cycleBlock(step);
    expect(store.getState().activeBlock).toBe(to);
  });

  it("measuring the width settles the tabs; a narrow window folds the active terminal beside an agent", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2, "agent:claude"), blk(3)), signal: null }], { activeBlock: 3 });
    store.getState().setAgents({ claude: { detect: ["claude"] } });
    store.getState().setLayoutWidth(400);
    const s = store.getState();
    expect(find(s.tabs[0]!.root, 3)!.folded).toBe(true);
    expect(s.activeBlock).toBe(2);
  });

  it("a program turning a terminal into an agent block makes room for it", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3)), signal: null }]);
    store.getState().setAgents({ claude: { detect: ["claude"] } });
    store.getState().setLayoutWidth(1000);
    const before = store.getState().tabs[0]!.root;
    store.getState().setRunning(3, "claude", ["claude"]);
    const root = store.getState().tabs[0]!.root as { sizes: number[] };
    expect(root).not.toBe(before);
    expect(root.sizes[1]! / (root.sizes[0]! + root.sizes[1]!)).toBeCloseTo(0.528, 3);
  });

  it("a program ending clears the waiting signal that block raised", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3)), signal: null }]);
    store.getState().setRunning(3, "node", ["node"]);
    store.getState().setSignal(1, "waiting", 3);
    expect(store.getState().tabs[0]).toMatchObject({ signal: "waiting", signalFrom: 3 });
    store.getState().setRunning(3, "zsh", []);
    expect(store.getState().tabs[0]!.signal).toBeNull();
    const same = store.getState();
    store.getState().setRunning(3, "zsh", []);
    expect(store.getState()).toBe(same);
  });

  it("fitting a block rounds the pixels and ignores what is not a change", () => {
    const store = createAppStore();
    store.getState().fitBlock(1, 212.4);
    expect(find(store.getState().tabs[0]!.root, 1)!.fit).toBe(212);
    const same = store.getState();
    for (const px of [212.2, 0, -5, Number.NaN, Number.POSITIVE_INFINITY]) store.getState().fitBlock(1, px);
    expect(store.getState()).toBe(same);
  });
});

describe("opening views", () => {
  it("openView toggles the files panel; showView selects it", () => {
    const store = createAppStore();
    store.getState().openView("files");
    expect(layout(store)).toBe("T1 row(#2:files,#1:terminal)");
    expect(store.getState().activeBlock).toBe(2);
    store.getState().selectBlock(1);
    store.getState().showView("files");
    expect(store.getState().activeBlock).toBe(2);
    expect(layout(store)).toBe("T1 row(#2:files,#1:terminal)");
    store.getState().openView("files");
    expect(layout(store)).toBe("T1 #1:terminal");
    expect(store.getState().activeBlock).toBe(1);
  });

  it("toggling a shown view off beside folded blocks leaves one shown and active", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2, "files"), blk(3, "terminal", { folded: true }), blk(4, "monitor", { folded: true })), signal: null }]);
    store.getState().openView("files");
    const s = store.getState();
    expect(layout(store)).toBe("T1 row(#3:terminal,#4:monitor~)");
    expect(find(s.tabs[0]!.root, 3)!.folded).toBeUndefined();
    expect(s.activeBlock).toBe(3);
  });

  it("openView of a folded view unfolds it; of the only block only selects it", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, "files", { folded: true })), signal: null }]);
    store.getState().openView("files");
    expect(find(store.getState().tabs[0]!.root, 3)!.folded).toBeUndefined();
    const lone = storeWith([{ id: 1, title: "T1", root: blk(2, "files"), signal: null }], { activeBlock: 9 });
    lone.getState().openView("files");
    expect(layout(lone)).toBe("T1 #2:files");
    expect(lone.getState().activeBlock).toBe(2);
  });

  it("openView of a view whose block would ask raises the close question instead", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, "editor:/a.txt")), signal: null }]);
    store.getState().setUnsaved(3, true);
    store.getState().openView("editor:/a.txt");
    expect(store.getState().closing).toEqual({ kind: "block", id: 3 });
    expect(layout(store)).toBe("T1 row(#2:terminal,#3:editor:/a.txt)");
  });

  it("an editor sends the views that step aside for a file away, once", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2, "files"), blk(3)), signal: null }], { activeBlock: 3 });
    store.getState().setHideForFile(["files", "terminal"]);
    store.getState().openView("editor:/a.ts");
    expect(layout(store)).toBe("T1 row(#3:terminal,#4:editor:/a.ts)");
    expect(store.getState().hiddenForFile).toEqual(["files"]);
    expect(store.beside.layoutReasons.get(2)).toBe("stepped aside for editor:/a.ts");
    store.getState().openView("files");
    store.getState().openView("editor:/b.ts");
    expect(store.getState().hiddenForFile).toEqual(["files"]);
    expect(leaves(store.getState().tabs[0]!.root).some((b) => b.view === "files")).toBe(false);
  });

  it("newBlock always places a new block", () => {
    const store = createAppStore();
    store.getState().newBlock("terminal");
    expect(layout(store)).toBe("T1 row(#1:terminal,#2:terminal)");
  });

  it("an acting block opens beside itself without taking the focus", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: blk(2), signal: null },
      { id: 3, title: "T2", root: blk(4), signal: null },
    ]);
    store.getState().setActingBlock(4);
    store.getState().openView("guide:start");
    expect(layout(store)).toBe("T1 #2:terminal | T3 row(#4:terminal,#5:guide:start)");
    expect(store.getState().activeBlock).toBe(2);
  });

  it("held actions collect the views instead of opening them", () => {
    const store = createAppStore();
    const held = holdViews(store, () => {
      store.getState().openView("files");
      store.getState().addTab();
    });
    expect(held).toEqual([
      { op: "openView", view: "files" },
      { op: "addTab", view: "terminal" },
    ]);
    expect(layout(store)).toBe("T1 #1:terminal");
    store.getState().openView("files");
    expect(layout(store)).toBe("T1 row(#2:files,#1:terminal)");
  });

  it("opening a view in a sleeping tab wakes it; a sleeping block with that view is only selected", () => {
    const asleep = { 2: { agent: "claude", session: "s1", resume: "claude --resume s1", folder: "/p" } };
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2, "agent:claude"), blk(3, "files")), signal: null, asleep }], {
      activeBlock: 3,
    });
    store.getState().openView("agent:claude");
    expect(store.getState().activeBlock).toBe(2);
    expect(store.getState().tabs[0]!.asleep).toEqual(asleep);
    store.getState().openView("guide:x");
    expect(store.getState().tabs[0]!.asleep).toBeUndefined();
    expect(store.beside.startLines.get(2)).toBe("");
    expect(find(store.getState().tabs[0]!.root, 2)!.view).toBe("terminal");
  });

  it("repathing moves file views under a renamed folder", () => {
    const store = storeWith([
      { id: 1, title: "T1", root: row(blk(2, "editor:/a/x.ts"), blk(3, "read:/a"), blk(4, "editor:/ab/y.ts"), blk(5, "web:/a/z")), signal: null },
    ]);
    store.getState().pickFile("/a/x.ts");
    store.getState().repathViews("/a", "/b");
    expect(leaves(store.getState().tabs[0]!.root).map((b) => b.view)).toEqual(["editor:/b/x.ts", "read:/b", "editor:/ab/y.ts", "web:/a/z"]);
    expect(store.getState().lastPickedFile).toBe("/b/x.ts");
  });

  it("a settings section by a former name opens that section and the settings view", () => {
    const store = createAppStore();
    store.getState().setSettingsSection("skins");
    expect(store.getState().settingsSection).toBe("themes");
    expect(layout(store)).toBe("T1 row(#1:terminal,#2:settings)");
    store.getState().setSettingsSection("nonsense");
    expect(store.getState().settingsSection).toBe("general");
    expect(leaves(store.getState().tabs[0]!.root)).toHaveLength(2);
  });
});

describe("sleeping tabs", () => {
  it("a tab whose shell block has no sleep record is awake: its agent blocks become plain terminals", () => {
    const store = createAppStore();
    const asleep = { 2: { agent: "claude", session: "s", resume: "claude -r s", folder: null }, 4: { agent: null, session: null, resume: null, folder: null } };
    store.beside.startLines.set(4, "cd /p");
    store.setState({
      tabs: [{ id: 1, title: "T1", root: row(blk(2, "agent:claude"), blk(3), blk(4, "ssh:mini")), signal: null, asleep }],
    });
    const tab = store.getState().tabs[0]!;
    expect(tab.asleep).toBeUndefined();
    expect(leaves(tab.root).map((b) => b.view)).toEqual(["terminal", "terminal", "ssh:mini"]);
    expect(store.beside.startLines.get(2)).toBe("");
    expect(store.beside.startLines.get(4)).toBe("cd /p");
  });

  it("a fully recorded tab stays asleep and drops the records of blocks that left", () => {
    const store = createAppStore();
    const rec = { agent: null, session: null, resume: null, folder: null };
    store.setState({ tabs: [{ id: 1, title: "T1", root: row(blk(2), blk(3, "files")), signal: null, asleep: { 2: rec, 9: rec } }] });
    expect(store.getState().tabs[0]!.asleep).toEqual({ 2: rec });
    expect(store.beside.startLines.size).toBe(0);
  });

  it("waking by removing the records gives each block that slept the plain start", () => {
    const store = createAppStore();
    const rec = { agent: "claude", session: "s", resume: "r", folder: null };
    store.setState({ tabs: [{ id: 1, title: "T1", root: blk(2, "agent:claude"), signal: null, asleep: { 2: rec } }] });
    expect(store.beside.startLines.has(2)).toBe(false);
    store.setState({ tabs: [{ id: 1, title: "T1", root: blk(2, "agent:claude"), signal: null }] });
    expect(store.beside.startLines.get(2)).toBe("");
    expect(find(store.getState().tabs[0]!.root, 2)!.view).toBe("terminal");
  });
});

describe("history", () => {
  const turn = (at: number, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({ block: 2, agent: "claude", asked: "fix it", at, seconds: 10, read: true, ...extra });

  it.each([
    ["within 120,000 ms they are one entry", 90_000, 1],
    ["exactly 120,000 ms apart they are one entry", 120_000, 1],
    ["three minutes apart they are two", 180_000, 2],
  ])("noteFinish twice for the same block and question: %s", (_n, gap, count) => {
    const store = createAppStore();
    store.getState().noteFinish(turn(1_000));
    store.getState().noteFinish(turn(1_000 + gap, { seconds: 4 }));
    const h = store.getState().history;
    expect(h).toHaveLength(count);
    expect(h[0]!.at).toBe(1_000 + gap);
    if (count === 1) expect(h[0]).toMatchObject({ seconds: 10, read: false });
  });

  it("a turn without a question never merges; the history keeps the 50 newest", () => {
    const store = createAppStore();
    for (let i = 0; i < 60; i++) store.getState().noteFinish(turn(i * 1000, { asked: "" }));
    const h = store.getState().history;
    expect(h).toHaveLength(50);
    expect(h[0]!.at).toBe(59_000);
    expect(h[49]!.at).toBe(10_000);
  });

  it("read marks: kept unread survives activity until read on purpose", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3)), signal: "done" }]);
    store.getState().setHistory([turn(3, { block: 2, read: false }), turn(2, { block: 3, read: false }), turn(1, { block: 2, read: true })]);
    store.getState().markUnread([3]);
    store.getState().noticeActivity();
    let h = store.getState().history;
    expect(h.map((e) => [e.block, e.read, !!e.keptUnread])).toEqual([
      [2, true, false],
      [3, false, true],
      [2, true, false],
    ]);
    expect(store.getState().tabs[0]!.signal).toBeNull();
    store.getState().markHistoryRead([3]);
    expect(store.getState().history[1]!.read).toBe(false);
    store.getState().markRead([3]);
    h = store.getState().history;
    expect([h[1]!.read, h[1]!.keptUnread]).toEqual([true, undefined]);
  });
});

describe("small fields", () => {
  it("counted requests grow by one per ask", () => {
    const store = createAppStore();
    store.getState().askSave(3);
    store.getState().askSave(null);
    store.getState().askFolder("add", "/p", 4);
    store.getState().askFolder("add", "/q", 4);
    expect(store.getState().saveRequest).toEqual({ at: 2, block: null });
    expect(store.getState().agentFolder).toEqual({ at: 2, block: 4, kind: "add", path: "/q" });
  });

  it("the find bar toggles per block and only an open bar takes a search", () => {
    const store = createAppStore();
    store.getState().setFinding("x", 3);
    expect(store.getState().finding).toBeNull();
    store.getState().toggleFind(2);
    store.getState().setFinding("x", 3);
    expect(store.getState().finding).toEqual({ block: 2, text: "x", found: 3 });
    store.getState().toggleFind(5);
    expect(store.getState().finding).toEqual({ block: 5, text: "", found: 0 });
    store.getState().toggleFind(5);
    expect(store.getState().finding).toBeNull();
  });

  it("shares outside 0.03 to 0.9 are dropped; veils never go below zero", () => {
    const store = createAppStore();
    store.getState().setShares({ web: 0.5, a: 0.01, b: 0.95, c: Number.NaN, d: "0.4" });
    expect(store.getState().shares).toEqual({ web: 0.5 });
    store.getState().veil(-1);
    expect(store.getState().veils).toBe(0);
  });

  it("unchanged rectangles and widths are not a change", () => {
    const store = createAppStore();
    store.getState().setTiles({ 1: { left: 0, top: 0, width: 10, height: 10 } });
    const same = store.getState();
    store.getState().setTiles({ 1: { left: 0, top: 0, width: 10, height: 10 } });
    store.getState().setLayoutWidth(0);
    store.getState().setUnsaved(1, false);
    expect(store.getState()).toBe(same);
  });

  it("a close question raised while an action runs for a block is marked as the sender's", () => {
    const store = createAppStore();
    store.getState().setActingBlock(1);
    store.getState().askClosing({ kind: "tab", id: 1 });
    expect(store.getState().closing).toEqual({ kind: "tab", id: 1, bySender: true });
  });

  it("a copy opens to the right in its folder, stamped with the injected time", () => {
    const store = createAppStore({ now: () => 42 });
    store.getState().openCopy({ path: "/copies/m1", branch: "m1" });
    const s = store.getState();
    expect(layout(store)).toBe("T1 row(#1:terminal,#2:terminal)");
    expect(s.cwd[2]).toBe("/copies/m1");
    expect(s.copies[2]).toEqual({ path: "/copies/m1", branch: "m1", made: 42 });
  });

  it("a folder change drops the block's folder for new neighbours", () => {
    const store = createAppStore();
    store.getState().setCwd(1, "/a");
    store.getState().setOpensIn(1, "/copy");
    store.getState().splitBlock("right");
    expect(store.getState().cwd[2]).toBe("/copy");
    store.getState().setCwd(1, "/b");
    expect(store.getState().opensIn).toEqual({});
  });

  it("the dock changing sides after the first reading moves the dock views", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, "monitor")), signal: null }]);
    store.getState().setDockSide("right");
    store.getState().setDockSide("left");
    expect(layout(store)).toBe("T1 row(#3:monitor,#2:terminal)");
  });

  it("the dock side read the first time moves nothing", () => {
    const store = storeWith([{ id: 1, title: "T1", root: row(blk(2), blk(3, "monitor")), signal: null }]);
    store.getState().setDockSide("left");
    expect(store.getState().dockSide).toBe("left");
    expect(layout(store)).toBe("T1 row(#2:terminal,#3:monitor)");
  });
});

describe("restoring a session", () => {
  it("restores tabs, ids and folders, and brings old view forms up to date", () => {
    const store = createAppStore();
    store.getState().restore({
      tabs: [
        { id: 1, title: "Терминал 3", root: row(blk(2, "chat:claude"), blk(9, "run:x:ls")), signal: "done" },
        { id: 3, title: "X", root: blk(4, "plugin:Swarm"), signal: null },
        { id: 5, title: "P", root: row(blk(6, "web:https://v.example.com/?autoplay=1"), blk(7, "design:a")), signal: null, pinned: true },
      ],
      activeTab: 3,
      nextId: 5,
      cwd: { 2: "/p" },
      fileDir: "/p",
    });
    const s = store.getState();
    expect(layout(store)).toBe("T5 #6:web:https://v.example.com/ | T1 row(#2:agent:claude,#9:terminal)");
    expect(s.tabs.map((t) => [t.title, t.signal])).toEqual([
      ["P", null],
      ["T1", null],
    ]);
    expect([s.activeTab, s.activeBlock, s.nextId]).toEqual([5, 6, 10]);
    expect([s.cwd, s.fileDir, s.fileDirAsked]).toEqual([{ 2: "/p" }, "/p", true]);
  });

  it("a session without tabs leaves the store as it is", () => {
    const store = createAppStore();
    const before = store.getState();
    store.getState().restore({ tabs: [] });
    store.getState().restore({ tabs: [{ id: 1, title: "X", root: blk(2, "plugin:swarm"), signal: null }] });
    expect(store.getState().tabs).toBe(before.tabs);
  });
});

describe("counted requests reach the views", () => {
  it.each([
    ["a new ask for this block", { at: 2, block: 7 }, 1, 7, true],
    ["a new ask for every block", { at: 2, block: null }, 1, 7, true],
    ["an ask already handled", { at: 2, block: 7 }, 2, 7, false],
    ["an ask for another block", { at: 2, block: 8 }, 1, 7, false],
    ["no ask", null, 0, 7, false],
  ])("%s", (_n, request, handled, block, acts) => {
    expect(actsOn(request, handled, block)).toBe(acts);
  });
});

describe("any sequence of operations keeps the window consistent", () => {
  const VIEWS = ["terminal", "files", "monitor", "settings", "editor:/a", "web:https://x.y", "agent:claude", "guide:g"];
  const op = fc.record({
    op: fc.integer({ min: 0, max: 13 }),
    n: fc.nat(),
    m: fc.nat(),
    view: fc.constantFrom(...VIEWS),
    side: fc.constantFrom("left" as const, "right" as const, "top" as const, "bottom" as const),
    flag: fc.boolean(),
  });

  it("ids stay unique and below nextId, and the active tab and block exist", () => {
    fc.assert(
      fc.property(fc.constantFrom(0, 500, 1300), fc.array(op, { minLength: 1, maxLength: 40 }), (width, ops) => {
        const store = createAppStore();
        store.getState().setAgents({ claude: { detect: ["claude"] } });
        store.getState().setLayoutWidth(width);
        for (const o of ops) {
          const s = store.getState();
          const blocks = s.tabs.flatMap((t) => leaves(t.root).map((b) => b.id));
          const block = blocks[o.n % blocks.length]!;
          const other = blocks[o.m % blocks.length]!;
          const tab = s.tabs[o.n % s.tabs.length]!.id;
          switch (o.op) {
            case 0: s.addTab(o.view); break;
            case 1: s.openView(o.view); break;
            case 2: s.newBlock(o.view); break;
            case 3: s.splitBlock(o.side, o.view); break;
            case 4: s.closeBlock(block); break;
            case 5: s.closeTab(tab); break;
            case 6: s.foldBlock(block, o.flag); break;
            case 7: s.selectTab(tab); break;
            case 8: s.moveBlockToTab(block, tab); break;
            case 9: s.moveBlockToNewTab(block, "Moved"); break;
            case 10: s.moveBlock(block, other, o.side, o.flag); break;
            case 11: s.togglePinTab(tab); break;
            case 12: s.setRunning(block, o.flag ? "claude" : null, o.flag ? ["claude"] : []); break;
            case 13: s.selectBlock(block); break;
          }
          const after = store.getState();
          // Tabs and blocks draw from one counter; the first tab and its block both start at 1.
          const blockIds = after.tabs.flatMap((t) => leaves(t.root).map((b) => b.id));
          const tabIds = after.tabs.map((t) => t.id);
          const faults = [
            new Set(blockIds).size !== blockIds.length && "a block id twice",
            new Set(tabIds).size !== tabIds.length && "a tab id twice",
            Math.max(...blockIds, ...tabIds) >= after.nextId && "an id at or above nextId",
            !after.tabs.some((t) => t.id === after.activeTab) && "no active tab",
            !after.tabs.some((t) => find(t.root, after.activeBlock)) && "no active block",
            !after.tabs.every((t) => leaves(t.root).some((b) => !b.folded)) && "a tab showing nothing",
            after.tabs.some((t) => find(t.root, after.activeBlock)?.folded) && "a folded active block",
          ].filter(Boolean);
          if (faults.length > 0) throw new Error(`${faults.join(", ")} after ${JSON.stringify(o)}: ${layout(store)}`);
        }
      }),
      { numRuns: 120, seed: 111 },
    );
  }, 60_000);
});
