// The window chrome's pure rules: drop zones, width memory, display titles
// and context menus.
import { describe, expect, it } from "vitest";
import { dropHint, dropZone, pastThreshold } from "./drop";
import { forgetBorder, layPatch, rememberDrag, rememberMove, type MemoryInput } from "./memory";
import { menuRows, placeMenu, press, rowLabel, sessionReading, type MenuInput, type MenuRow } from "./menus";
import { groupsOf, patchFor, readNumber, screenRows, search, switchValue } from "./settingsRows";
import { newBlock } from "./tree";
import type { Agents, BlockNode, LayoutNode, SplitNode, Tab } from "./types";

const agents: Agents = { claude: { label: "Claude", detect: ["claude"] } };
const b = (id: number, view = "terminal", extra: Partial<BlockNode> = {}): BlockNode => ({ ...newBlock(id, view), ...extra });
const row = (children: LayoutNode[], sizes = children.map(() => 1), extra: Partial<SplitNode> = {}): SplitNode => ({
  kind: "split",
  dir: "row",
  children,
  sizes,
  ...extra,
});
const col = (children: LayoutNode[], sizes = children.map(() => 1)): SplitNode => ({ kind: "split", dir: "col", children, sizes });
const tab = (id: number, root: LayoutNode, extra: Partial<Tab> = {}): Tab => ({ id, title: `T${id}`, root, signal: null, ...extra });
const t = (key: string, ...values: unknown[]) => key.replace(/\{(\d+)\}/g, (_, i) => String(values[Number(i)]));

describe("drop zones", () => {
  const r = { left: 100, top: 0, width: 500, height: 400 };
  it.each([
    ["the exact middle swaps", 350, 200, { swap: true }],
    ["near the left edge goes left, outer", 105, 200, { swap: false, side: "left", outer: true }],
    ["left of the middle, inside the outer band, goes left", 250, 200, { swap: false, side: "left", outer: false }],
    ["near the top goes top, outer", 350, 10, { swap: false, side: "top", outer: true }],
    ["low on the right goes bottom", 340, 390, { swap: false, side: "bottom", outer: true }],
    ["right of the middle goes right", 470, 210, { swap: false, side: "right", outer: false }],
  ])("%s", (_, x, y, want) => expect(dropZone(r, x, y)).toEqual(want));
  it("is none outside the tile", () => {
    expect(dropZone(r, 99, 200)).toBeNull();
    expect(dropZone(r, 300, 401)).toBeNull();
  });
  it("hints the whole tile for a swap, the half for a side", () => {
    expect(dropHint(r, { swap: true })).toEqual(r);
    expect(dropHint(r, { swap: false, side: "right", outer: false })).toEqual({ left: 350, top: 0, width: 250, height: 400 });
    expect(dropHint(r, { swap: false, side: "bottom", outer: true })).toEqual({ left: 100, top: 200, width: 500, height: 200 });
  });
  it.each([
    [3, 0, 4, false],
    [2, 2, 4, true],
    [4, 0, 5, false],
    [3, 2, 5, true],
  ])("a move of (%i, %i) with a threshold of %i is a drag: %s", (dx, dy, threshold, want) =>
    expect(pastThreshold({ x: 10, y: 10 }, { x: 10 + dx, y: 10 - dy }, threshold)).toBe(want),
  );
});

describe("width memory", () => {
  const input = (root: LayoutNode, extra: Partial<MemoryInput> = {}): MemoryInput => ({ root, W: 1000, agents, dockEdge: "right", ...extra });
  it("remembers the shares of an agent and a terminal dragged to 40 % and 60 %, and marks both sized", () => {
    const root = row([b(1, "agent:claude"), b(2)], [0.4, 0.6]);
    const got = rememberDrag(input(root), { vertical: false, before: 1, after: 2 })!;
    expect(got.patch).toEqual({ shares: { agent: 0.4, terminal: 0.6 } });
    expect((got.root as SplitNode).children.map((c) => (c as BlockNode).sized)).toEqual([0.4, 0.6]);
  });
  it("remembers a monitor in pixels", () => {
    const got = rememberDrag(input(row([b(1), b(2, "monitor")], [0.706, 0.294])), { vertical: false, before: 1, after: 2 })!;
    expect(got.patch).toEqual({ shares: { terminal: 0.706 }, widths: { monitor: 294 } });
  });
  it("passes over a block squeezed below 3 %, a column border and a tab whose root is no row", () => {
    const got = rememberDrag(input(row([b(1), b(2)], [0.98, 0.02])), { vertical: false, before: 1, after: 2 });
    expect(got).toBeNull();
    expect(rememberDrag(input(col([b(1), b(2)])), { vertical: true, before: 1, after: 2 })).toBeNull();
    expect(rememberDrag(input(col([b(1), b(2)])), { vertical: false, before: 1, after: 2 })).toBeNull();
  });
  it("forgets a files block's width on a double-click but keeps its side", () => {
    const got = forgetBorder(input(row([b(1, "files"), b(2, "terminal", { sized: 0.7 })])), { vertical: false, before: 1, after: 2 })!;
    expect(got.patch).toEqual({ widths: { files: null }, shares: { terminal: null }, places: { terminal: null } });
    expect((got.root as SplitNode).children[1]).not.toHaveProperty("sized");
  });
  it.each([
    ["a files block past the middle sets the files side", row([b(1), b(2, "files")]), 2, { filesSide: "right" }],
    ["a settings block next to the dock edge forgets its place", row([b(1), b(2), b(3, "settings")]), 3, { places: { settings: null } }],
    ["a settings block at the far side remembers left", row([b(3, "settings"), b(1), b(2)]), 3, { places: { settings: "left" } }],
    ["a terminal between two terminals remembers its position", row([b(1), b(2), b(3)]), 2, { places: { terminal: 0.5 } }],
    ["a terminal with only a monitor towards the dock takes the dock edge", row([b(1), b(2), b(3, "monitor")]), 2, { places: { terminal: "right" } }],
    ["a block inside a column takes its side", row([b(1), col([b(2), b(3)])]), 3, { places: { terminal: "right" } }],
  ])("%s", (_, root, id, want) => expect(rememberMove(input(root), [id])).toEqual(want));
  it("lays a patch over the page's copy: nulls drop, bad values are left out", () => {
    const copy = { shares: { agent: 0.4 }, widths: { files: 200 }, places: { monitor: "left" as const }, filesSide: "left" as const };
    expect(layPatch(copy, { shares: { agent: null, terminal: 0.95 }, widths: { monitor: 294, files: 20 }, places: { board: 0.25 } })).toEqual({
      shares: {},
      widths: { monitor: 294 },
      places: { monitor: "left", board: 0.25 },
      filesSide: "left",
    });
  });
});

describe("context menus", () => {
  const base = (view: string, id: number, tabs: Tab[], extra: Partial<MenuInput> = {}): MenuInput => ({
    view,
    id,
    tabs,
    activeTab: tabs[0]!.id,
    titles: tabs.map((x) => x.title),
    history: [],
    agents,
    unsaved: {},
    settings: {},
    buttons: {},
    selection: false,
    sub: null,
    ...extra,
  });
  type Item = Extract<MenuRow, { kind: "item" }>;
  const itemOf = (rows: MenuRow[], action: string): Item => {
    const got = rows.find((r): r is Item => r.kind === "item" && r.action === action);
    if (!got) throw new Error(`no row ${action}`);
    return got;
  };
  it("opens a menu asked at (−50, −50) at (8, 8) and one at the corner 8 pixels inside", () => {
    expect(placeMenu(-50, -50, 300, 200, 1200, 760)).toEqual({ left: 8, top: 8 });
    expect(placeMenu(1200, 760, 300, 200, 1200, 760)).toEqual({ left: 892, top: 552 });
  });
  it("with a single tab, the three close rows are off with their reasons", () => {
    const rows = menuRows(base("tab", 1, [tab(1, b(1))]));
    expect(itemOf(rows, "tab.close:1").why).toBe("This is the window's only tab");
    expect(itemOf(rows, "tab.close-others:1").why).toBe("There are no other tabs");
    expect(itemOf(rows, "tab.close-right:1").why).toBe("There are no tabs to the right");
  });
  it("says pinned tabs are why nothing else closes", () => {
    const tabs = [tab(1, b(1)), tab(2, b(2), { pinned: true })];
    const rows = menuRows(base("tab", 1, tabs));
    expect(itemOf(rows, "tab.close-others:1").why).toBe("The other tabs are pinned");
    expect(itemOf(rows, "tab.close-right:1").why).toBe("The tabs to the right are pinned");
    expect(itemOf(rows, "tab.close:1").why).toBeUndefined();
  });
  it("lists every tab but the one in front in a block's move rows, by their place", () => {
    const tabs = [tab(1, row([b(1), b(2)])), tab(2, b(3), { title: "two" }), tab(3, b(4), { title: "three" })];
    const rows = menuRows(base("terminal", 1, tabs));
    const moves = rows.flatMap((r) => (r.kind === "item" && r.action.startsWith("block.to-tab") ? [[r.action, r.values]] : []));
    expect(moves).toEqual([
      ["block.to-tab:2", ["two"]],
      ["block.to-tab:3", ["three"]],
    ]);
    expect(itemOf(rows, "block.copy").why).toBe("Nothing is selected");
  });
  it("translates a section's name in its row but never a tab's title in a move row", () => {
    const german: Record<string, string> = { "Move to {0}": "Nach {0}", "Settings: {0}": "Einstellungen: {0}", Terminal: "Konsole", Files: "Dateien" };
    const tr = (text: string, ...values: unknown[]) => (german[text] ?? text).replace(/\{(\d+)\}/g, (_, i) => String(values[Number(i)]));
    const tabs = [tab(1, b(1)), tab(2, b(2), { title: "Files" })];
    const rows = menuRows(base("terminal", 1, tabs));
    expect(rowLabel(itemOf(rows, "block.to-tab:2"), tr)).toBe("Nach Files");
    expect(rowLabel(itemOf(rows, "settings.here:terminal"), tr)).toBe("Einstellungen: Konsole");
  });
  describe("the quick commands of a block's menu", () => {
    const q = (id: string, kind: "command" | "prompt" = "command", enter = true, text = `echo ${id}`) => ({ id, label: id, kind, text, enter });
    const quick = { project: [q("build")], global: [q("ask", "prompt")], root: "/w/app", name: "app" };
    const shape = (rows: MenuRow[]) =>
      rows.slice(0, rows.findIndex((r) => r.kind === "item" && r.action === "quick.add") + 2).map((r) =>
        r.kind === "line" ? "-" : r.kind === "head" ? `#${r.label}${r.named ? " (named)" : ""}${r.why ? ` (${r.why})` : ""}` : r.kind === "item" ? r.action : "?",
      );
    it.each([
      ["a terminal", "terminal", quick, ["#Quick commands", "#app (named)", "quick.run:build", "#Global", "quick.run:ask", "quick.add", "-"]],
      ["an SSH block", "ssh:box", quick, ["#Quick commands", "#app (named)", "quick.run:build", "#Global", "quick.run:ask", "quick.add", "-"]],
      ["an agent's block", "agent:claude", quick, ["#Quick commands", "#app (named)", "quick.run:build", "#Global", "quick.run:ask", "quick.add", "-"]],
      ["nothing saved", "run:r1:ls", { project: [], global: [], root: null, name: null }, ["#Quick commands", "#No quick commands (None saved yet)", "quick.add", "-"]],
    ])("%s opens with them", (_what, view, lists, expected) => {
      const rows = menuRows(base(view, 1, [tab(1, b(1, view))], { quick: lists }));
      expect(shape(rows)).toEqual(expected);
      expect(rows[0]).toEqual({ kind: "head", label: "Quick commands" });
    });
    it.each(["editor:/a.txt", "files", "agent", "monitor", "web:https://x.org"])("%s has none", (view) => {
      const rows = menuRows(base(view, 1, [tab(1, b(1, view))], { quick }));
      expect(rows.some((r) => r.kind === "item" && r.action.startsWith("quick."))).toBe(false);
    });
    it("gives an entry its label as it stands, its line as a hint and its reason when it cannot act", () => {
      const lists = { project: [], global: [q("ins", "command", false, "a\nb"), q("ask", "prompt")], root: null, name: null };
      const rows = menuRows(base("terminal", 1, [tab(1, b(1))], { quick: lists }));
      expect(itemOf(rows, "quick.run:ins")).toMatchObject({
        label: "ins",
        ready: true,
        icon: "terminal",
        hint: "a\nb",
        note: "Insert",
        why: "A line break in it would run part of it, so it cannot only be inserted",
      });
      expect(itemOf(rows, "quick.run:ask")).toMatchObject({ icon: "chat", why: "There is no agent in this block" });
      const withAgent = menuRows(base("terminal", 1, [tab(1, b(1, "terminal", { running: "claude", tree: ["claude"] }))], { quick: lists }));
      expect(itemOf(withAgent, "quick.run:ask").why).toBeUndefined();
      const stopped = menuRows(base("agent:claude", 1, [tab(1, b(1, "agent:claude"))], { quick: lists }));
      expect(itemOf(stopped, "quick.run:ask").why).toBe("the agent is not running in its block; start it to send");
    });
    it("adds the block to a quick command pressed in its menu", () => {
      expect(press("quick.run:build", { view: "terminal", id: 4 }, [tab(1, b(4))])).toEqual({ kind: "dispatch", action: "quick.run:build@4" });
      expect(press("quick.add", { view: "terminal", id: 4 }, [tab(1, b(4))])).toEqual({ kind: "dispatch", action: "quick.add@4" });
    });
  });
  it("keeps the only unfolded block from folding", () => {
    expect(itemOf(menuRows(base("terminal", 1, [tab(1, b(1))])), "block.fold").why).toBe("This is the only block on the tab");
  });
  it("shows the status rows in place and ticks the tab's status", () => {
    const rows = menuRows(base("tab", 1, [tab(1, b(1, "agent:claude"), { status: "review" })], { sub: "status" }));
    expect(rows.filter((r) => r.kind === "item" && r.checked).map((r) => (r as { action: string }).action)).toEqual(["tab.status:1:review"]);
  });
  it("offers to hide a dock button only when it is shown in the group in use", () => {
    const buttons = { groups: { default: [{ id: "a", label: "A", icon: "x" }, { id: "h", label: "H", icon: "x", hidden: true }] } };
    expect(menuRows(base("dock-button:a", -1, [tab(1, b(1))], { buttons })).length).toBe(1);
    expect(menuRows(base("dock-button:h", -1, [tab(1, b(1))], { buttons }))).toEqual([]);
  });
  describe("key chords beside the rows", () => {
    const keys = {
      version: 17,
      "cmd+d": "block.split",
      "cmd+w": "tab.close",
      "cmd+shift+d": "block.split-down",
      "ctrl+shift+d": "block.split-down",
      "cmd+nonsense+p": "tab.pin:2",
      "alt+p": "tab.pin:2",
      "cmd+shift+c": "block.copy@3",
    };
    const tabs = [tab(1, row([b(1), b(2)])), tab(2, b(3))];
    const chords = (rows: MenuRow[]) => Object.fromEntries(rows.flatMap((r) => (r.kind === "item" && r.chord ? [[r.action, r.chord]] : [])));
    it("shows the chord bound to exactly the row's action, the first valid one in the file's order", () => {
      expect(chords(menuRows(base("terminal", 1, tabs, { keys })))).toEqual({
        "block.split": "Super+D",
        "block.split-down": "Super+Shift+D",
      });
      expect(chords(menuRows(base("tab", 2, tabs, { keys })))).toEqual({ "tab.pin:2": "Alt+P" });
    });
    it("shows the chord of closing the front tab on the front tab's Close row only", () => {
      expect(chords(menuRows(base("tab", 1, tabs, { keys })))).toEqual({ "tab.close:1": "Super+W" });
      expect(chords(menuRows(base("tab", 2, tabs, { keys })))["tab.close:2"]).toBeUndefined();
    });
    it("shows none without keys.json", () => expect(chords(menuRows(base("terminal", 1, tabs)))).toEqual({}));
  });
  describe("sleep rows", () => {
    const claudeResumes: Agents = { claude: { label: "Claude", detect: ["claude"], resume: "claude --resume {session}" } };
    const rec = (session: string | null) => ({ agent: "claude", session, resume: session ? "claude --resume" : null, folder: "/w" });
    const actions = (rows: MenuRow[]) => rows.flatMap((r) => (r.kind === "item" && /^tab\.(sleep|wake|resume)/.test(r.action) ? [[r.action, r.label]] : []));
    it.each([
      ["an awake tab of a shell", {}, [["tab.sleep:1", "Sleep this tab"]]],
      ["an asleep tab none of whose blocks can resume", { asleep: { 1: rec(null) } }, [["tab.wake:1", "Wake this tab"]]],
      ["an asleep tab with one conversation", { asleep: { 1: rec("abc-1") } }, [["tab.wake:1", "Wake this tab"], ["tab.resume:1", "Resume the conversation"]]],
      [
        "an asleep tab with two",
        { asleep: { 1: rec("abc-1"), 2: rec("abc_2") } },
        [["tab.wake:1", "Wake this tab"], ["tab.resume:1", "Resume the conversations"]],
      ],
      ["a session id an agent never writes", { asleep: { 1: rec("a b") } }, [["tab.wake:1", "Wake this tab"]]],
    ])("%s", (_what, extra, want) => {
      const rows = menuRows(base("tab", 1, [tab(1, row([b(1), b(2)]), extra as Partial<Tab>)], { agents: claudeResumes }));
      expect(actions(rows)).toEqual(want);
    });
  });
  describe("session rows of an agent's block", () => {
    const full: Agents = {
      claude: { label: "Claude", detect: ["claude"], record: "claude", start: "claude", says: { ready: "^>" } },
    };
    const running = b(1, "terminal", { running: "claude", tree: ["claude"] });
    const handoff = (block: BlockNode, as: Agents, extra: Partial<MenuInput> = {}) =>
      itemOf(menuRows(base(block.view ?? "terminal", 1, [tab(1, block)], { agents: as, ...extra })), "agent.handoff:1").why;
    it.each([
      ["an agent view whose agent is not running", b(1, "agent:claude"), full, {}, "There is no agent in this block"],
      ["an agent that keeps no record", running, { claude: { ...full.claude, record: undefined } }, { context: 90 }, "This agent keeps no record to hand over"],
      ["no agent that can be started", running, { claude: { ...full.claude, says: {} } }, { context: 90 }, "No agent could be started from here."],
      ["no context reading", running, full, {}, "The context is not read yet"],
      ["a context under four fifths", running, full, { context: 79 }, "Offered once the context is four fifths full"],
      ["a busy turn", running, full, { context: 85, busy: true }, "The agent is still answering; a handoff is built once it stops"],
      ["a quiet agent at 80 %", running, full, { context: 80 }, undefined],
    ])("the handoff: %s", (_what, block, as, extra, why) => expect(handoff(block, as, extra)).toBe(why));
    it.each([
      ["before the core answered", undefined, "No session yet"],
      ["with no session found", { state: "none" as const }, "No session yet"],
      ["for an agent that keeps none", { state: "unsupported" as const }, "This agent keeps no session to copy"],
      ["with its session", { state: "found" as const, id: "s-1" }, undefined],
    ])("the copies %s", (_what, session, why) => {
      const rows = menuRows(base("terminal", 1, [tab(1, running)], { agents: full, session }));
      for (const a of ["session.copy-conversation", "session.copy-id", "session.copy-resume"]) expect(itemOf(rows, a).why).toBe(why);
    });
    it("are left out where no agent is detected", () => {
      const rows = menuRows(base("terminal", 1, [tab(1, b(1))], { agents: full }));
      expect(rows.some((r) => r.kind === "item" && (r.action.startsWith("session.") || r.action.startsWith("agent.handoff")))).toBe(false);
    });
    it("stand after the quick commands and before Copy", () => {
      const rows = menuRows(base("terminal", 1, [tab(1, running)], { agents: full, quick: { project: [], global: [], root: null, name: null } }));
      const at = (a: string) => rows.findIndex((r) => r.kind === "item" && r.action === a);
      expect(at("quick.add")).toBeLessThan(at("agent.handoff:1"));
      expect(at("session.copy-resume")).toBeLessThan(at("block.copy"));
    });
    it.each([
      [{ state: "found", id: "abc" }, { state: "found", id: "abc" }],
      [{ state: "found" }, null],
      [{ state: "none" }, { state: "none" }],
      [{ state: "unsupported", id: "x" }, { state: "unsupported" }],
      [{ state: "lost" }, null],
      ["found", null],
    ])("reads the core's answer %j as %j", (answer, want) => expect(sessionReading(answer)).toEqual(want));
  });
  describe("the board's menus", () => {
    const tabs = [tab(1, b(1)), tab(2, row([b(2, "agent:claude"), b(3)]), { title: "work" })];
    const shape = (rows: MenuRow[]) =>
      rows.map((r) => (r.kind === "line" ? "-" : r.kind === "head" ? `#${r.label}` : r.kind === "item" ? `${r.action}${r.why ? ` (${r.why})` : ""}` : "?"));
    it("a row of this window: its tab's title, status, read, note and sleep rows", () => {
      const history = [{ block: 2, at: 1, seconds: 3, read: false }];
      expect(shape(menuRows(base("board-row", 2, tabs, { history, titles: ["one", "Claude · app"] })))).toEqual([
        "#Claude · app",
        "tab.sub:status",
        "board.read:2",
        "board.note-field:2",
        "tab.sleep:2",
      ]);
    });
    it("a row whose block left this window, and another window's rows, are off", () => {
      const away = "This agent is in another window";
      const want = (last: string) => [`tab.sub:status (${away})`, `board.unread (${away})`, `board.note-field (${away})`, `${last} (${away})`];
      expect(shape(menuRows(base("board-row", 99, tabs)))).toEqual(want("tab.sleep"));
      expect(shape(menuRows(base("board-away", 99, tabs)))).toEqual(want("tab.sleep"));
      expect(shape(menuRows(base("board-away-asleep", 99, tabs)))).toEqual(want("tab.wake"));
    });
    it("a row's status rows are its tab's, and a press there follows the tab", () => {
      const rows = menuRows(base("board-row", 3, tabs, { sub: "status" }));
      expect(itemOf(rows, "tab.status:2:done").label).toBe("Done");
      expect(press("tab.status:2:done", { view: "board-row", id: 3 }, [tabs[1]!])).toEqual({ kind: "dispatch", action: "tab.status:1:done" });
    });
    it.each([
      ["nothing picked", { count: 0, tabs: 0 }, "Sleep {0} tabs", [0], "No row of the board is picked"],
      ["three rows of one tab", { count: 3, tabs: 1 }, "Sleep their tab", undefined, undefined],
      ["three rows of two tabs", { count: 3, tabs: 2 }, "Sleep {0} tabs", [2], undefined],
    ])("the picked rows' menu with %s", (_what, picked, sleep, values, why) => {
      const rows = menuRows(base("board-selection", 2, tabs, { picked }));
      expect(rows[0]).toEqual({ kind: "head", label: "{0} agents picked", values: [picked.count] });
      const s = itemOf(rows, "board.sleep-selected");
      expect([s.label, s.values, s.why]).toEqual([sleep, values, why]);
      for (const a of ["board.close-selected", "board.read-selected", "board.unread-selected"]) {
        expect([itemOf(rows, a).values, itemOf(rows, a).why]).toEqual([[picked.count], why]);
      }
    });
  });
  it.each([
    ["a block action gets the block", "block.copy", { view: "terminal", id: 5 }, { kind: "dispatch", action: "block.copy@5" }],
    ["the chrome menu's new tab gets nothing", "tab.new", { view: "chrome", id: -1 }, { kind: "dispatch", action: "tab.new" }],
    ["a tab row follows its tab's new place", "tab.pin:3", { view: "tab", id: 30 }, { kind: "dispatch", action: "tab.pin:1" }],
    ["a tab that went is logged", "tab.pin:1", { view: "tab", id: 99 }, { kind: "gone", log: "tab.pin:1: its tab is gone" }],
    ["a sub-menu opens in place", "tab.sub:status", { view: "tab", id: 30 }, { kind: "sub", name: "status" }],
    ["a gauge toggles in place", "agentbar.toggle:cache", { view: "gauges", id: 5 }, { kind: "toggle", action: "agentbar.toggle:cache" }],
    ["settings here float", "settings.here:themes", { view: "terminal", id: 5 }, { kind: "float", section: "themes" }],
    ["the dock's buttons float the keys section", "dock.buttons", { view: "dock", id: -1 }, { kind: "float", section: "buttons" }],
  ])("%s", (_, action, menu, want) => expect(press(action, menu, [tab(30, b(5))])).toEqual(want));
});

describe("settings rows", () => {
  const catalog = [
    { key: "term.fontSize", section: "themes", group: "Letters", kind: "number", title: "Size", hint: "How big the letters are", min: 8, max: 40 },
    { key: "term.font", section: "themes", group: "Letters", kind: "text", title: "Font", hint: "The typeface", also: ["typeface, monospace"] },
    { key: "skin", section: "window", group: "Monitor", kind: "skin", title: "Monitor panels", hint: "", screen: false },
    { key: "voice.send", section: "voice", group: "Dictation", kind: "choice", title: "Send", hint: "", platforms: ["macos"] },
    { key: "term.typeLikeApp", section: "terminal", group: "Typing", kind: "switch", title: "Type like", hint: "", absent: false, absentByProfile: { agents: true } },
  ];
  const screen = [{ key: "profile.ask", section: "general", group: "Language", kind: "action", title: "How you work…", hint: "", screen: true }];
  const rows = screenRows(catalog, screen);
  it("leaves out file-only rows and rows of another platform", () => {
    expect(rows.map((r) => r.key)).toEqual(["term.fontSize", "term.font", "term.typeLikeApp", "profile.ask"]);
  });
  it("groups a section's rows in order of first appearance", () => {
    expect(groupsOf(rows, "themes").map((g) => [g.title, g.rows.length])).toEqual([["Letters", 2]]);
  });
  it.each([
    ["an English title", "size", ["term.fontSize"]],
    ["a word of another language", "größe", ["term.fontSize"]],
    ["a section's title in another language", "erscheinungsbild", ["term.fontSize", "term.font"]],
    ["an extra search word", "monospace", ["term.font"]],
    ["the key itself", "typelike", ["term.typeLikeApp"]],
    ["nothing for blanks", "  ", []],
  ])("finds rows by %s", (_, q, want) => {
    const words = { Size: ["Größe", "Taille"], themes: ["Appearance", "Erscheinungsbild"] };
    expect(search(rows, q, words).map((r) => r.key)).toEqual(want);
  });
  it("reads a switch's value, else its absent value by profile, else its absent value", () => {
    const row = rows.find((r) => r.key === "term.typeLikeApp")!;
    expect(switchValue(row, { term: { typeLikeApp: false }, profile: "agents" })).toBe(false);
    expect(switchValue(row, { profile: "agents" })).toBe(true);
    expect(switchValue(row, { profile: "programmer" })).toBe(false);
  });
  it("builds a nested patch and checks a number's bounds", () => {
    expect(patchFor("term.fontSize", 16)).toEqual({ term: { fontSize: 16 } });
    expect(patchFor("theme", "dark")).toEqual({ theme: "dark" });
    const size = rows[0]!;
    expect(readNumber(size, "16")).toEqual({ value: 16 });
    expect(readNumber(size, "41")).toEqual({ error: "From {0} to {1}", values: [8, 40] });
    expect(readNumber(size, "big")).toEqual({ error: "Type a number", values: [] });
  });
});
