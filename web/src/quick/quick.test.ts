import { describe, expect, it } from "vitest";
import { act } from "../actions/dispatch";
import { testPage, twoTabs } from "../actions/testPage";
import { asTeamSender } from "../../model/actions/decide";
import { quickRun } from "./quick";
import type { QuickCommand, QuickLists } from "../../model/quick";
import type { BlockNode, Tab } from "../../model/types";

const cmd = (id: string, extra: Partial<QuickCommand> = {}): QuickCommand => ({ id, label: id, kind: "command", text: `echo ${id}`, enter: true, ...extra });
const lists = (project: QuickCommand[], global: QuickCommand[] = []): QuickLists => ({ project, global, root: "/w/app", name: "app" });

/** A core whose block 2 runs a shell (pid 500) in /w/app, and whose lists are `stored`. */
function page(stored: QuickLists, extra: Record<string, unknown> = {}, config: Record<string, unknown> = {}) {
  const t = testPage(
    {
      pty_pid: ({ id }: Record<string, unknown>) => (id === "main:2" ? 500 : null),
      proc_cwd: ({ pid }: Record<string, unknown>) => (pid === 500 ? "/w/app" : null),
      quick_read: () => stored,
      pty_write: null,
      ...extra,
    },
    config,
  );
  twoTabs(t.page);
  return t;
}

const setBlock = (t: ReturnType<typeof testPage>, id: number, patch: Partial<BlockNode>) => {
  const s = t.page.store.getState();
  const put = (n: Tab["root"]): Tab["root"] => (n.kind === "block" ? (n.id === id ? { ...n, ...patch } : n) : { ...n, children: n.children.map(put) });
  t.page.store.setState({ tabs: s.tabs.map((tab) => ({ ...tab, root: put(tab.root) })) });
};

describe("quick.run", () => {
  it.each([
    ["a command with Enter", cmd("b"), "echo b\r"],
    ["a command to insert", cmd("b", { enter: false }), "echo b"],
  ])("%s is typed into the named block's shell", async (_what, entry, data) => {
    const t = page(lists([entry]));
    await act(t.page, "quick.run:b@2");
    expect(t.named("pty_write")).toEqual([{ id: "main:2", data }]);
    expect(t.named("quick_read")).toEqual([{ folder: "/w/app" }]);
    expect(t.logs()).toEqual([]);
  });

  it("takes an entry the cache already holds without asking the core, the project's before the global one", async () => {
    const t = page(lists([]));
    t.page.store.getState().setCwd(2, "/w/app");
    t.page.store.getState().takeQuick("/w/app", lists([cmd("b", { text: "mine" })], [cmd("b", { text: "all" })]));
    await act(t.page, "quick.run:b@2");
    expect(t.named("quick_read")).toEqual([]);
    expect(t.named("pty_write")).toEqual([{ id: "main:2", data: "mine\r" }]);
  });

  it.each([
    ["a block in no tab", "quick.run:b@99", lists([cmd("b")]), "quick.run: block 99 is gone"],
    ["an id no list has", "quick.run:zz@2", lists([cmd("b")]), "quick.run: there is no quick command zz"],
    [
      "an insert holding a line break",
      "quick.run:b@2",
      lists([cmd("b", { enter: false, text: "one\ntwo" })]),
      "quick.run: b is only to be inserted but holds a line break, which would run part of it",
    ],
    ["a prompt where no agent runs", "quick.run:b@2", lists([cmd("b", { kind: "prompt" })]), "quick.run: there is no agent in this block"],
  ])("%s types nothing", async (_what, id, stored, line) => {
    const t = page(stored);
    await act(t.page, id);
    expect(t.named("pty_write")).toEqual([]);
    expect(t.logs()).toEqual([line]);
  });

  it("types nothing into a block asleep with its tab", async () => {
    const t = page(lists([cmd("b")]));
    const s = t.page.store.getState();
    t.page.store.setState({ tabs: s.tabs.map((tab) => (tab.id === 11 ? { ...tab, asleep: { 12: { agent: null, session: null, resume: null, folder: null } } } : tab)) });
    await act(t.page, "quick.run:b@12");
    expect(t.named("pty_write")).toEqual([]);
    expect(t.logs()).toEqual(["quick.run: block 12 is asleep with its tab; wake the tab first"]);
  });

  it("asks a prompt of the block's agent beside its work", async () => {
    const t = page(lists([cmd("why", { kind: "prompt", text: "why  does\nit fail?" })]), {}, { agents: { claude: { detect: ["claude"], aside: "/btw {}\n" } } });
    setBlock(t, 2, { running: "claude", tree: ["claude"] });
    await act(t.page, "quick.run:why@2");
    expect(t.named("pty_write")).toEqual([{ id: "main:2", data: "/btw why does it fail?\r" }]);
  });

  it("asked from a block, types nothing while a program runs in the target", async () => {
    const t = page(lists([cmd("b")]));
    setBlock(t, 2, { running: "vim", tree: ["vim"] });
    await asTeamSender(1, () => quickRun(t.page, "quick.run:b@2"));
    expect(t.named("pty_write")).toEqual([]);
    expect(t.logs()).toEqual(["quick.run: Not typed here: vim is running in this block, and it would take the text as yours"]);
  });
});

describe("quick.add", () => {
  it("opens the panel for the named block's working folder and reads its lists", async () => {
    const t = page(lists([cmd("b")]));
    t.page.store.getState().openBlockMenu({ id: 2, view: "terminal", x: 1, y: 1 });
    await act(t.page, "quick.add@2");
    const s = t.page.store.getState();
    expect(s.quickPanel).toEqual({ block: 2, folder: "/w/app" });
    expect(s.blockMenu).toBeNull();
    expect(t.named("quick_read")).toEqual([{ folder: "/w/app" }]);
    expect(s.quick.byFolder["/w/app"]?.project.map((c) => c.id)).toEqual(["b"]);
  });

  it("a failed read leaves the cache as it was", async () => {
    const t = page(lists([]), { quick_read: new Error("no") });
    t.page.store.getState().takeQuick("/w/app", lists([cmd("kept")]));
    await act(t.page, "quick.add@2");
    expect(t.page.store.getState().quick.byFolder["/w/app"]?.project.map((c) => c.id)).toEqual(["kept"]);
  });
});
