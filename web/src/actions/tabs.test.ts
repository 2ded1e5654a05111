import { describe, expect, it } from "vitest";
import { leaves } from "../../model/tree";
import { folderAndParents, taskNames, taskTitle } from "../../model/actions/sleep";
import { act } from "./dispatch";
import { boardMemory } from "./board";
import { settled, testPage, twoTabs } from "./testPage";

describe("tab actions by position", () => {
  it.each([
    ["tab.colour:2:purple", 'tab.colour: there is no colour called "purple"'],
    ["tab.colour:2", 'tab.colour: there is no colour called ""'],
    ["tab.status:1:done", "tab.status: there is no agent in this tab"],
    ["tab.status:1:later", 'tab.status: there is no status called "later"'],
    ["tab.pin:3", "tab.pin: there is no tab 3"],
    ["tab.pin:x", "tab.pin: there is no tab x"],
    ["tab.wake:1", "tab.wake: that tab is not asleep"],
    ["tab.unread:1", "tab.unread: there is no agent in this tab"],
  ])("%s is refused: %s", async (id, line) => {
    const t = testPage();
    twoTabs(t.page);
    await act(t.page, id);
    expect(t.logs()).toEqual([line]);
  });

  it("sets and clears colours and statuses", async () => {
    const t = testPage({}, { agents: { claude: { detect: ["claude"] } } });
    twoTabs(t.page, { 12: "agent:claude" });
    await act(t.page, "tab.colour:2:teal");
    await act(t.page, "tab.status:2:review");
    expect(t.page.store.getState().tabs[1]).toMatchObject({ colour: "teal", status: "review" });
    await act(t.page, "tab.colour:2:none");
    await act(t.page, "tab.status:1:none");
    expect(t.page.store.getState().tabs[1]!.colour).toBeUndefined();
    expect(t.logs()).toEqual([]);
  });

  it("refuses to close the only tab, and close-others leaves pinned tabs", async () => {
    const t = testPage();
    await act(t.page, "tab.close:1");
    expect(t.logs()).toEqual(["tab.close: this is the window's only tab"]);
    twoTabs(t.page);
    t.page.store.getState().addTab();
    t.page.store.getState().togglePinTab(11);
    await act(t.page, "tab.close-others:3");
    expect(t.page.store.getState().tabs.map((x) => x.id)).toEqual([11, t.page.store.getState().tabs[1]!.id]);
    expect(t.page.store.getState().tabs).toHaveLength(2);
  });
});

describe("sleep and wake", () => {
  it("a tab whose only block shows a picture cannot sleep", async () => {
    const t = testPage();
    twoTabs(t.page, { 12: "picture:/a.png" });
    await act(t.page, "tab.sleep:2");
    expect(t.logs()).toEqual(["tab.sleep: nothing in that tab has a shell to put to sleep"]);
  });

  it("sleeps an idle tab: records kept, shells ended; waking starts them in the nearest folder that still exists", async () => {
    const listable = new Set(["/w", "/"]);
    const t = testPage({
      pty_pid: 0,
      pty_kill: null,
      fs_list: ({ path }: Record<string, unknown>) => (listable.has(path as string) ? [] : new Error("No such file or directory")),
    });
    twoTabs(t.page);
    t.page.store.getState().setCwd(12, "/w/gone/deeper/");
    await act(t.page, "tab.sleep:2");
    await settled();
    const tab = t.page.store.getState().tabs[1]!;
    expect(tab.asleep).toEqual({ 12: { agent: null, session: null, resume: null, folder: "/w/gone/deeper/" } });
    expect(t.named("pty_kill")).toEqual([{ id: "main:12" }]);
    await act(t.page, "tab.sleep:2");
    expect(t.logs()).toEqual(["tab.sleep: that tab is already asleep"]);
    await act(t.page, "tab.resume:2");
    expect(t.logs()[1]).toBe("tab.resume: nothing in that tab has a conversation to resume");
    await act(t.page, "tab.wake:2");
    await settled();
    const s = t.page.store.getState();
    expect(s.tabs[1]!.asleep).toBeUndefined();
    expect(s.cwd[12]).toBe("/w");
    expect(t.page.store.beside.startLines.get(12)).toBe("");
  });

  it.each([
    ["a plain agent gets its resume line typed", false, "claude --resume 's1'\r", []],
    [
      "a managed member waits for the team's launcher, which is not built, and its scope counts as lost",
      true,
      "",
      ["team: not built in this program yet: a managed member is resumed by the team's launcher when its tab wakes", "tab.resume: the managed member's assigned Rules scope could not be recovered"],
    ],
  ])("resuming: %s", async (_what, managed, line, logs) => {
    const t = testPage({ fs_list: [] }, { agents: { claude: { detect: ["claude"], start: "claude", resume: "--resume {}" } } });
    twoTabs(t.page);
    const record = { agent: "claude", session: "s1", resume: "claude --resume 's1'", folder: "/w", ...(managed ? { managed: true as const } : {}) };
    const s = t.page.store.getState();
    t.page.store.setState({ tabs: s.tabs.map((tab) => (tab.id === 11 ? { ...tab, asleep: { 12: record } } : tab)) });
    await act(t.page, "tab.resume:2");
    await settled();
    expect(t.page.store.getState().tabs[1]!.asleep).toBeUndefined();
    expect(t.page.store.beside.startLines.get(12)).toBe(line);
    expect(t.logs()).toEqual(logs);
    if (!managed) return;
    // Asleep and resumed again: the missing launcher is said once only.
    t.page.store.setState({ tabs: t.page.store.getState().tabs.map((tab) => (tab.id === 11 ? { ...tab, asleep: { 12: record } } : tab)) });
    await act(t.page, "tab.resume:2");
    await settled();
    expect(t.logs()).toEqual([...logs, "tab.resume: the managed member's assigned Rules scope could not be recovered"]);
  });

  it("a tab with a running program asks first", async () => {
    const t = testPage({ pty_pid: 0, pty_kill: null });
    twoTabs(t.page);
    t.page.store.getState().setRunning(12, "vim", ["vim"]);
    await act(t.page, "tab.sleep:2");
    expect(t.page.store.getState().closing).toMatchObject({ kind: "tab", id: 11, sleep: true, shells: [12] });
    await act(t.page, "closing.yes");
    await settled();
    expect(t.page.store.getState().tabs[1]!.asleep).toBeDefined();
  });

  it.each([
    ["/w/app/", ["/w/app", "/w", "/"]],
    ["/", ["/"]],
    ["rel/x", ["rel/x", "rel", "/"]],
  ])("the folders tried for %s", (folder, list) => {
    expect(folderAndParents(folder)).toEqual(list);
  });

  it.each([
    ["fix the   login page", "fix the login page"],
    ["\n\n  first line\nsecond", "first line"],
    ["make the settings page remember its width", "make the settings page…"],
    ["abcdefghijklmnopqrstuvwxyzabc", "abcdefghijklmnopqrstuvwx…"],
    ["[Image #1]", null],
  ])("a task %j names the tab %j", (text, title) => {
    expect(taskTitle(text)).toBe(title);
  });
});

describe("board actions", () => {
  it("notes, marks and refuses blocks by number", async () => {
    const t = testPage();
    twoTabs(t.page);
    await act(t.page, "board.note:12:check: logs");
    expect(leaves(t.page.store.getState().tabs[1]!.root)[0]!.note).toBe("check: logs");
    await act(t.page, "board.note:12");
    expect(leaves(t.page.store.getState().tabs[1]!.root)[0]!.note).toBeUndefined();
    await act(t.page, "board.unread:99");
    await act(t.page, "board.unread:12");
    await act(t.page, "board.select:4,work:7, ,4");
    expect(boardMemory().picked).toEqual([":4", "work:7"]);
    await act(t.page, "board.read-selected");
    expect(t.logs()).toEqual([
      "board.unread: there is no block 99 in this window",
      "board.unread: nothing has finished here yet",
      "board.read-selected: no row of the board is picked",
    ]);
  });

  it("sleeping three picked rows of one tab reports under one label; another window's row is missed", async () => {
    const t = testPage({ pty_pid: 0, pty_kill: null }, { agents: { claude: { detect: ["claude"] } } });
    const b = (id: number) => ({ kind: "block" as const, id, running: null, tree: [], view: "agent:claude" });
    t.page.store.setState({
      tabs: [{ id: 1, title: "work", signal: null, root: { kind: "split", dir: "row", sizes: [1, 1, 1], children: [b(1), b(2), b(3)] } }],
      activeTab: 1,
      activeBlock: 1,
      nextId: 9,
    });
    t.page.otherStates = [{ name: "other", open: true, state: { tabs: [{ title: "api", blocks: [{ id: 5, view: "agent:claude" }] }] } }];
    t.page.store.getState().setAgents({ claude: { detect: ["claude"] } });
    await act(t.page, "board.select:1,2,3");
    await act(t.page, "board.sleep-selected");
    expect(boardMemory().report).toBeNull();
    await settled();
    expect(t.page.store.getState().tabs[0]!.asleep).toBeDefined();
    await act(t.page, "board.select:other:5");
    await act(t.page, "board.read-selected");
    expect(boardMemory().report).toEqual({ of: "Mark 1 read", missed: [{ name: "other · api", why: "This agent is in another window" }] });
  });
});

describe("tab names by task", () => {
  const tab = (id: number, title: string, view = "agent:claude", named?: "task") => ({
    id, title, signal: null, root: { kind: "block" as const, id: id * 10, running: null, tree: [], view }, ...(named ? { named } : {}),
  });
  const runs = (b: { view?: string }) => (b.view ?? "").startsWith("agent:");
  it("names a default-titled tab after its oldest question, and gives a task name back when the setting goes off", () => {
    const tabs = [tab(1, "T1"), tab(2, "mine"), tab(3, "T3", "terminal")];
    const history = [
      { block: 10, at: 5, asked: "then this" },
      { block: 10, at: 2, asked: "[Image #1]" },
      { block: 10, at: 3, asked: "fix the   login page\nplease" },
      { block: 30, at: 1, asked: "no agent here" },
    ];
    const named = taskNames(tabs, history, runs, true);
    expect(named.map((t) => [t.title, t.named])).toEqual([["fix the login page", "task"], ["mine", undefined], ["T3", undefined]]);
    expect(taskNames(named, history, runs, true)).toBe(named);
    expect(taskNames(named, history, runs, false).map((t) => t.title)).toEqual(["T1", "mine", "T3"]);
  });
});
