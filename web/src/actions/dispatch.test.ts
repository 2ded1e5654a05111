import { describe, expect, it } from "vitest";
import { leaves, tabOf } from "../../model/tree";
import { asTeamSender } from "../../model/actions/decide";
import { act, holdActions, runTeamAction } from "./dispatch";
import { settled, testPage, twoTabs } from "./testPage";

const ids = (p: ReturnType<typeof testPage>["page"]) => p.store.getState().tabs.map((t) => leaves(t.root).map((b) => b.id));

describe("the dispatcher", () => {
  it("block.close@12 closes block 12 in a tab behind", async () => {
    const t = testPage();
    twoTabs(t.page);
    t.page.store.getState().addTab();
    t.page.store.getState().selectTab(10);
    await act(t.page, "block.close@12");
    expect(tabOf(t.page.store.getState().tabs, 12)).toBeUndefined();
    expect(t.logs()).toEqual([]);
  });

  it.each([
    ["block.zoom@12", "block.zoom: that block is not in the tab in front"],
    ["block.fold@12", "block.fold: that block is not in the tab in front"],
    ["block.split@12", "block.split: that block is not in the tab in front"],
    ["block.close@99", "block.close: that block is gone"],
    ["tab.new@12", "tab.new@12: no action by that name"],
    ["tab.close@x", "tab.close@x: no action by that name"],
    ["block.fold@0", "block.fold@0: no action by that name"],
    ["block.fold@-3", "block.fold@-3: no action by that name"],
    ["tab.0", "tab.0: there is no tab 0"],
    ["tab.99", "tab.99: there is no tab 99"],
    ["block.ssh:   ", "block.ssh: no host named"],
    ["block.ssh:-oProxyCommand=sh", 'block.ssh: not a host name ssh takes: "-oProxyCommand=sh"'],
    ["block.ssh:a; rm -rf ~", 'block.ssh: not a host name ssh takes: "a; rm -rf ~"'],
    ["tab.rename:  ", "tab.rename: no name given"],
    ["block.to-tab:5", "block.to-tab:5: there is no tab 5 to move it to"],
    ["agent.nobody", "agent.nobody: no agent is called nobody"],
    ["look.set:none", 'look.set:none: there is no look "none"'],
    ["profile.set:boss", 'profile.set:boss: there is no profile "boss"'],
    ["web.open:a@b", "web.open: not an address: a@b"],
    ["plugin.open:Design", "plugin.open: Design: not a plugin of this program"],
    ["nothing.at-all", "nothing.at-all: no action by that name"],
  ])("%s is refused: %s", async (id, line) => {
    const t = testPage();
    twoTabs(t.page);
    const before = JSON.stringify(t.page.store.getState().tabs);
    await act(t.page, id);
    expect(t.logs()).toEqual([line]);
    expect(JSON.stringify(t.page.store.getState().tabs)).toBe(before);
  });

  it("block.split@2 in the front tab makes 2 active and splits it", async () => {
    const t = testPage();
    twoTabs(t.page);
    await act(t.page, "block.split@2");
    const s = t.page.store.getState();
    expect(ids(t.page)[0]).toHaveLength(3);
    expect(leaves(s.tabs[0]!.root).map((b) => b.id).indexOf(s.activeBlock)).toBe(2);
  });

  it.each([
    ["web.open:example.org/a@b", "web:https://example.org/a@b"],
    ["file.search:  ", "search:"],
    ["file.search", "search:"],
    ["file.view:/p/a.png", "picture:/p/a.png"],
    ["file.diff:/p/a.c", "diff:/p/a.c"],
    ["block.ssh:me@build-1", "ssh:me@build-1"],
  ])("%s opens %s", async (id, view) => {
    const t = testPage();
    twoTabs(t.page);
    await act(t.page, id);
    expect(t.logs()).toEqual([]);
    expect(leaves(t.page.store.getState().tabs[0]!.root).map((b) => b.view)).toContain(view);
  });

  it("file.open: a real folder goes to the file manager; anything else opens in the editor", async () => {
    const t = testPage({ fs_is_dir: ({ path }: Record<string, unknown>) => path === "/w/app", open_in_system: null });
    twoTabs(t.page);
    await act(t.page, "file.open:/w/app");
    await act(t.page, "file.open:/usr/bin/env");
    expect(t.named("open_in_system")).toEqual([{ path: "/w/app" }]);
    expect(leaves(t.page.store.getState().tabs[0]!.root).map((b) => b.view)).toContain("editor:/usr/bin/env");
  });

  it("tab.3 selects the third tab; tab.new: with an empty folder adds a tab and writes nothing", async () => {
    const t = testPage({ config_merge: null });
    twoTabs(t.page);
    await act(t.page, "tab.new:");
    expect(t.page.store.getState().tabs).toHaveLength(3);
    await act(t.page, "tab.1");
    await act(t.page, "tab.3");
    expect(t.page.store.getState().activeTab).toBe(t.page.store.getState().tabs[2]!.id);
    expect(t.named("config_merge")).toEqual([]);
  });

  it("tab.new:<folder> starts there and remembers the folder first", async () => {
    const t = testPage({ config_merge: null }, { settings: { window: { recentFolders: ["/a"] } } });
    await act(t.page, "tab.new:/w/app");
    const s = t.page.store.getState();
    expect(s.cwd[s.activeBlock]).toBe("/w/app");
    expect(t.named("config_merge")).toEqual([{ rel: "settings.json", patch: { window: { recentFolders: ["/w/app", "/a"] } } }]);
  });

  it("workspace.new takes the first free name from the count plus one", async () => {
    const t = testPage({ workspace_list: ["Workspace 2", "Workspace 3"], workspace_open: null });
    await act(t.page, "workspace.new");
    await settled();
    expect(t.named("workspace_open")).toEqual([{ name: "Workspace 4" }]);
  });

  it("counts uses after the dispatch: agent.nobody as agent.other, settings sections, listed ids; not tab.<n>", async () => {
    const t = testPage();
    twoTabs(t.page);
    for (const id of ["agent.nobody", "settings.faults", "tab.new", "tab.2", "block.close@2"]) await act(t.page, id);
    await settled();
    expect(t.named("stats_note").map((a) => a.id)).toEqual(["agent.other", "settings.data", "tab.new", "block.close"]);
  });

  it("settings.here:monitor opens the floating panel on window, and closes it on a second ask", async () => {
    const t = testPage();
    await act(t.page, "settings.here:monitor");
    expect(t.page.store.getState().floatSettings).toMatchObject({ section: "window" });
    await act(t.page, "settings.here:workspaces");
    expect(t.page.store.getState().floatSettings).toBeNull();
  });

  it("holds what would open a view while the hold is on", async () => {
    const t = testPage();
    twoTabs(t.page);
    const held = holdActions(() => {
      void act(t.page, "web.open:example.org");
      void act(t.page, "workspace.open:x");
      void act(t.page, "panel.files");
    });
    expect(held).toEqual(["web.open:example.org", "project:x", "panel.files"]);
    expect(leaves(t.page.store.getState().tabs[0]!.root)).toHaveLength(2);
  });
});

describe("actions from a team's block", () => {
  it("lets file.open go on, refuses block.close with the team sentence, and answers with it", async () => {
    const t = testPage({ fs_is_dir: false });
    twoTabs(t.page);
    expect(await runTeamAction(t.page, { cmd: "action", name: "file.open:/tmp/a.txt" }, 2, false)).toEqual({ ok: true });
    const text = "do block.close from block 2, a block of a team: not on the list of what a team's block may do; ask the person";
    expect(await runTeamAction(t.page, { cmd: "action", name: "block.close" }, 2, false)).toEqual({ ok: false, reason: text });
    expect(t.logs()).toEqual([`block.close: ${text}`]);
    expect(tabOf(t.page.store.getState().tabs, 2)).toBeDefined();
  });

  it("the dispatcher's gate adds its refusal to the context", async () => {
    const t = testPage();
    twoTabs(t.page);
    const refusals = asTeamSender(7, (ctx) => {
      void act(t.page, "tab.new");
      return ctx.refusals;
    });
    await settled();
    expect(refusals).toEqual(["do tab.new from block 7, a block of a team: not on the list of what a team's block may do; ask the person"]);
    expect(t.page.store.getState().tabs).toHaveLength(2);
  });
});
