import { describe, expect, it } from "vitest";
import { initialFields } from "./store";
import { newBlock } from "./tree";
import { fileWindowSession, moveHome, sessionPaths, keepersToKeep, mergeOverrides, restorePlan, sessionBody, StateWriter, windowKind, withDefaults, workspaceLabel } from "./session";

describe("windowKind", () => {
  it.each([
    ["", { ws: "", page: null, home: null }],
    ["?ws=work", { ws: "work", page: null, home: null }],
    ["?page=https%3A%2F%2Fa.org&home=https%3A%2F%2Fb.org", { ws: "", page: "https://a.org", home: "https://b.org" }],
    ["?page=https%3A%2F%2Fa.org", { ws: "", page: null, home: null }],
  ])("%s", (search, kind) => expect(windowKind(search)).toEqual(kind));
});

describe("workspaceLabel", () => {
  it.each([
    ["work", "ws-pexppc"],
    ["", "ws-" + (0x811c9dc5).toString(36)],
  ])("%j is %s", (name, label) => expect(workspaceLabel(name)).toBe(label));
});

describe("restorePlan", () => {
  const session = { tabs: [{ id: 1, title: "T1", root: newBlock(7), signal: null }], overrides: { term: { fontSize: 18 } } };
  it.each([
    ["no session", {}, null, false, [], false],
    ["the setting absent", {}, session, false, [], true],
    ["the setting off", { window: { restoreSession: false } }, session, false, [], false],
    ["off but a redraw", { window: { restoreSession: false } }, session, true, [], true],
    ["off but a keeper of block 7", { window: { restoreSession: false } }, session, false, [7], true],
    ["off and a keeper of another block", { window: { restoreSession: false } }, session, false, [8], false],
    ["off but opening a file", { window: { restoreSession: false } }, { ...session, opening: "/a.txt" }, false, [], true],
  ] as const)("%s", (_w, settings, s, redraw, alive, restore) => {
    const plan = restorePlan(settings as Record<string, unknown>, s as never, redraw, alive);
    expect(plan.restore).toBe(restore);
    if (s) expect(plan.overrides).toEqual({ term: { fontSize: 18 } });
  });

  it("keeps the keepers whose blocks are in the layout", () => {
    const tabs = [{ id: 1, title: "T1", root: newBlock(7), signal: null }];
    expect(keepersToKeep([7], tabs)).toEqual({ keep: [7], sweep: false });
    expect(keepersToKeep([7, 8], tabs)).toEqual({ keep: [7], sweep: true });
    expect(keepersToKeep([7], null)).toEqual({ keep: [], sweep: true });
  });
});

describe("settings layers", () => {
  it("lays overrides over some sections key by key and over other keys whole", () => {
    const s = { term: { fontSize: 14, font: "x" }, web: { home: "a", open: {} }, theme: "light" };
    expect(mergeOverrides(s, { term: { fontSize: 18 }, web: { home: "b" }, theme: "dark" })).toEqual({
      term: { fontSize: 18, font: "x" },
      web: { home: "b" },
      theme: "dark",
    });
  });

  it("puts the page's defaults under the settings one section deep", () => {
    expect(withDefaults({ window: { opacity: 0.9 }, look: "ink" }, { window: { opacity: 1, showDock: true }, look: "glass", theme: "light" })).toEqual({
      window: { opacity: 0.9, showDock: true },
      look: "ink",
      theme: "light",
    });
    expect(withDefaults(null, { a: 1 })).toEqual({ a: 1 });
  });
});

describe("sessionBody", () => {
  it("leaves out blocks hosted for another window and tabs left empty", () => {
    const s = initialFields();
    s.tabs = [
      { id: 1, title: "T1", root: { kind: "split", dir: "row", children: [newBlock(2), newBlock(3)], sizes: [1, 2] }, signal: "done" },
      { id: 4, title: "T2", root: newBlock(5), signal: null, pinned: true },
    ];
    s.activeTab = 4;
    s.activeBlock = 5;
    const body = sessionBody(s, { overrides: { theme: "x" }, team: null, hostedElsewhere: (id) => id === 3 || id === 5 });
    expect(body.tabs).toEqual([{ id: 1, title: "T1", root: newBlock(2) }]);
    expect(body.activeTab).toBe(1);
    expect(body.activeBlock).toBe(2);
    expect(body.overrides).toEqual({ theme: "x" });
  });
});

describe("StateWriter", () => {
  it("writes a body once per text, again after a failure, and all again when asked", async () => {
    const written: Array<[string | null, unknown]> = [];
    let fail = false;
    const w = new StateWriter(async (name, body) => {
      written.push([name, body]);
      if (fail) throw new Error("disk full");
    });
    await w.put(null, { a: 1 });
    await w.put(null, { a: 1 });
    await w.put("work", { a: 1 });
    expect(written).toHaveLength(2);
    fail = true;
    await w.put(null, { a: 2 });
    fail = false;
    await w.put(null, { a: 2 });
    expect(written).toHaveLength(4);
    await w.rewriteAll();
    expect(written.slice(4)).toHaveLength(2);
    expect(written.slice(4)).toEqual(
      expect.arrayContaining([
        [null, { a: 2 }],
        ["work", { a: 1 }],
      ]),
    );
  });
});

describe("moving a session home", () => {
  const session = {
    tabs: [{ id: 1, title: "T1", root: { kind: "split", dir: "row", sizes: [1, 1], children: [newBlock(2, "editor:/Users/a/x.txt"), newBlock(3, "editor:/home/b/y.txt")] }, signal: null }],
    cwd: { 2: "/Users/a/src", 3: "/home/b" },
  } as never;
  it("turns missing folders into home and missing files into terminals, counting them", () => {
    expect(sessionPaths(session).sort()).toEqual(["/Users/a/src", "/Users/a/x.txt", "/home/b", "/home/b/y.txt"]);
    const { session: out, moved } = moveHome(session, (p) => p.startsWith("/home/b"), "/home/b");
    expect(moved).toBe(2);
    expect(out.cwd).toEqual({ 2: "/home/b", 3: "/home/b" });
    expect(JSON.stringify(out.tabs)).toContain('"view":"terminal"');
    expect(JSON.stringify(out.tabs)).toContain("editor:/home/b/y.txt");
  });
});

describe("a file as a window of its own", () => {
  it.each([
    ["/srv/notes/todo.md", "todo.md"],
    ["/", "file"],
  ])("%s opens as %s", (path, name) => {
    const w = fileWindowSession(path);
    expect(w.name).toBe(name);
    expect(w.body).toMatchObject({ activeTab: 1, activeBlock: 1, nextId: 2, cwd: {}, opening: path });
    expect(w.body.tabs![0]!.root).toMatchObject({ id: 1, view: "editor:" + path });
  });
});
