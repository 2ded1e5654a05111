import { afterEach, describe, expect, it, vi } from "vitest";
import { newBlock } from "../../model/tree";
import { dockBadge, PageRuntime, type Core } from "./runtime";
import { asTeamSender } from "../../model/actions/decide";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

// A stand-in for the core: answers by command, records every call, and
// delivers events the way the bridge does.
function fakeCore(answers: Record<string, Answer>, label = "main") {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const handlers = new Map<string, Array<(p: unknown) => void>>();
  const core: Core = {
    command(cmd, args) {
      return core.invoke(cmd, args as Record<string, unknown>);
    },
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      if (!(cmd in answers)) throw new Error(`${cmd} is not a command`);
      const a = answers[cmd];
      const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
      if (v instanceof Error) throw v.message;
      return v as T;
    },
    async listen(event, fn) {
      handlers.set(event, [...(handlers.get(event) ?? []), fn]);
      return () => undefined;
    },
    label: () => label,
  };
  return {
    core,
    calls,
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    send: (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h(payload)),
  };
}

const settled = async () => {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(0);
};

function storage(initial: Record<string, string> = {}) {
  const m = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    map: m,
  };
}

const SESSION = {
  tabs: [
    { id: 1, title: "T1", root: newBlock(3), signal: null },
    { id: 2, title: "work", root: { kind: "split", dir: "row", children: [newBlock(4), newBlock(5)], sizes: [1, 1] }, signal: null },
  ],
  activeTab: 2,
  activeBlock: 5,
  nextId: 6,
  cwd: {},
};

function core(over: Record<string, Answer> = {}, label = "main") {
  return fakeCore(
    {
      config_read: { settings: { profile: "programmer", director: { onClaude: true, onCodex: false, detectedAt: "2026-01-01T00:00:00Z" } }, buttons: { dock: "right" } },
      locale_text: null,
      pty_page_start: 1,
      shell_program: "/bin/bash",
      states_read: [],
      menu_tabs: null,
      keepers_alive: [],
      keepers_sweep: 0,
      session_read: null,
      session_write: null,
      history_read: null,
      history_write: null,
      state_write: null,
      pty_sweep_own: null,
      log_front: null,
      config_merge: null,
      "plugin:app|version": "1.0.0",
      ...over,
    },
    label,
  );
}

function page(c: ReturnType<typeof fakeCore>, search = "", store = storage()) {
  const reload = vi.fn();
  const p = new PageRuntime(c.core, { search, storage: store, reload, preferred: () => ["en"] });
  return { p, reload };
}

afterEach(() => {
  vi.useRealTimers();
});

describe("the restore at start", () => {
  it("restores the saved tabs and saves them only after the restore", async () => {
    vi.useFakeTimers();
    const c = core({ session_read: SESSION });
    const { p } = page(c);
    p.start();
    await settled();
    const s = p.store.getState();
    expect(s.tabs.map((t) => t.title)).toEqual(["T1", "work"]);
    expect(s.activeBlock).toBe(5);
    expect(p.restored).toBe(true);
    expect(p.gate.isOpen).toBe(true);
    const writes = c.named("session_write");
    expect(writes).toHaveLength(1);
    expect(writes[0]!.args.name).toBeNull();
    expect((writes[0]!.args.body as { tabs: unknown[] }).tabs).toHaveLength(2);
    // An unchanged store writes nothing more; a change writes once.
    s.selectBlock(5);
    s.selectBlock(4);
    expect(c.named("session_write")).toHaveLength(2);
  });

  it("a failed session_read opens the gate and never writes the session or history", async () => {
    vi.useFakeTimers();
    const c = core({ session_read: new Error("the session file cannot be read"), history_read: [{ block: 1, at: 1, seconds: 1 }] });
    const { p } = page(c);
    p.start();
    await settled();
    expect(p.gate.isOpen).toBe(true);
    expect(p.restored).toBe(false);
    p.store.getState().addTab();
    p.store.getState().noteFinish({ block: 1, at: 2, seconds: 3 });
    await settled();
    expect(c.named("session_write")).toEqual([]);
    expect(c.named("history_write")).toEqual([]);
    expect(c.named("history_read")).toEqual([]);
  });

  it.each([
    // [what, restoreSession, redraw, alive, restored, sweep]
    ["setting off, no keeper: fresh, every keeper ended", false, false, [9], false, [[]]],
    ["setting off, a keeper of the session: restored, kept", false, false, [4], true, []],
    ["setting off, a redraw: restored", false, true, [], true, []],
    ["setting on, a stray keeper: restored, stray ended", true, false, [3, 9], true, [[3]]],
  ] as const)("%s", async (_what, restoreSession, redraw, alive, restored, sweeps) => {
    vi.useFakeTimers();
    const c = core({
      config_read: { settings: { profile: "x", window: { restoreSession } } },
      session_read: SESSION,
      keepers_alive: [...alive],
    });
    const store = storage(redraw ? { "sorvin:redraw": "1" } : {});
    const { p } = page(c, "", store);
    p.start();
    await settled();
    expect(p.store.getState().tabs.length === 2).toBe(restored);
    expect(c.named("keepers_sweep").map((x) => x.args.keep)).toEqual(sweeps);
    expect(store.map.has("sorvin:redraw")).toBe(false);
  });

  it("a workspace window reads and writes its own files and reloads when they come back", async () => {
    vi.useFakeTimers();
    const c = core({ session_read: (a: Record<string, unknown>) => (a.name === "work" ? SESSION : null) }, "ws-pexppc");
    const { p, reload } = page(c, "?ws=work");
    p.start();
    await settled();
    expect(c.named("session_read")[0]!.args).toEqual({ name: "work" });
    expect(c.named("history_read")[0]!.args).toEqual({ name: "work" });
    expect(c.named("session_write").every((w) => w.args.name === "work")).toBe(true);
    c.send("sorvin-desk-store-back", "session.json");
    expect(reload).not.toHaveBeenCalled();
    c.send("sorvin-desk-store-back", "workspaces/work-history.json");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("a page window shows its page and asks nothing of the window files", async () => {
    vi.useFakeTimers();
    const c = core();
    const { p } = page(c, "?page=https%3A%2F%2Fexample.org%2F&home=https%3A%2F%2Fexample.org%2F");
    p.start();
    await settled();
    const s = p.store.getState();
    expect(s.tabs[0]!.root).toMatchObject({ view: "web:https://example.org/" });
    expect(p.gate.isOpen).toBe(true);
    for (const cmd of ["keepers_alive", "session_read", "session_write", "state_write", "states_read"]) expect(c.named(cmd), cmd).toEqual([]);
  });
});

describe("the window state", () => {
  it("writes an unchanged state once and a burst of changes a few times", async () => {
    vi.useFakeTimers();
    const c = core({ session_read: SESSION });
    const { p } = page(c);
    p.start();
    await settled();
    await vi.advanceTimersByTimeAsync(300);
    const first = c.named("state_write").length;
    expect(first).toBe(1);
    p.writeState();
    p.writeState();
    await settled();
    expect(c.named("state_write")).toHaveLength(1);
    for (let i = 0; i < 1000; i++) p.store.getState().selectBlock(i % 2 ? 4 : 5);
    await vi.advanceTimersByTimeAsync(300);
    expect(c.named("state_write").length).toBeLessThanOrEqual(2);
  });

  it("writes every kept state again when its file is gone", async () => {
    vi.useFakeTimers();
    const c = core();
    const { p } = page(c);
    p.start();
    await settled();
    await vi.advanceTimersByTimeAsync(300);
    expect(c.named("state_write")).toHaveLength(1);
    c.send("state://gone", null);
    await settled();
    expect(c.named("state_write")).toHaveLength(2);
  });
});

describe("the Dock badge", () => {
  it.each([
    [[], ""],
    [[{ name: "a", open: true, state: { asks: [{}] } }], "?"],
    [[{ name: "a", open: true, state: { asks: [{}] } }, { name: "b", open: true, state: { asks: [{}] } }], "2?"],
    [[{ name: "a", open: false, state: { asks: [{}, {}] } }], ""],
  ])("%j gives the label %j", (others, label) => {
    expect(dockBadge(others)).toEqual({ count: 0, label });
  });
});

describe("the terminal start gate", () => {
  it("opens after the core answered and the restore ended, or after 5 s", async () => {
    vi.useFakeTimers();
    let resolveSession: (v: unknown) => void = () => undefined;
    const c = core({ session_read: () => new Promise((r) => (resolveSession = r)) });
    const { p } = page(c);
    p.start();
    await settled();
    expect(p.gate.isOpen).toBe(false);
    await vi.advanceTimersByTimeAsync(5000);
    expect(p.gate.isOpen).toBe(true);
    resolveSession(null);
  });
});

describe("settings while a team block acts", () => {
  it("writes nothing and says so", async () => {
    vi.useFakeTimers();
    const c = core();
    const { p } = page(c);
    // Only what runs before the first wait counts as the team's, so both start at once.
    const { merged, noted, refusals } = asTeamSender(7, (ctx) => ({
      merged: p.mergeSettings({ a: 1 }, { a: 0 }),
      noted: p.noteSettings({ changes: { seen: "1" } }),
      refusals: ctx.refusals,
    }));
    await expect(merged).rejects.toThrow("settings.json is not written");
    await noted;
    expect(refusals).toEqual(["from block 7, a block of a team: settings.json is not written; the person's settings are the person's"]);
    expect(c.named("config_merge")).toEqual([]);
    expect(c.named("log_front").map((x) => x.args.message)).toEqual([
      "settings: from block 7, a block of a team: settings.json is not written; the person's settings are the person's",
      "settings: from block 7, a block of a team: a note in settings.json is not noted; the action went on",
    ]);
  });
});

describe("what's new", () => {
  it.each([
    ["", false, "1.0.0"],
    ["0.9.0", true, null],
    ["1.0.0", false, null],
  ])("seen %j: open %s, noted %j", async (seen, open, noted) => {
    vi.useFakeTimers();
    const c = core({ config_read: { settings: { profile: "x", changes: { seen } } } });
    const { p } = page(c);
    p.start();
    await settled();
    expect(p.changesOpen).toBe(open);
    const merges = c.named("config_merge").map((m) => m.args.patch).filter((x) => (x as { changes?: unknown }).changes);
    expect(merges).toEqual(noted === null ? [] : [{ changes: { seen: noted } }]);
    if (open) {
      await p.closeChanges();
      expect(p.changesOpen).toBe(false);
      expect(c.named("config_merge").at(-1)!.args.patch).toEqual({ changes: { seen: "1.0.0" } });
    }
  });
});
