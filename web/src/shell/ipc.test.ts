import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ShellBridge } from "./ipc";

// A stand-in for what the window shell injects: it records calls and lets the
// test deliver events the way the shell's batches do.
function fakeBridge(fail: Record<string, string> = {}) {
  const calls: Array<{ cmd: string; args: unknown }> = [];
  let deliver: ((name: string, payload: unknown) => void) | null = null;
  const bridge: ShellBridge = {
    label: "main",
    window: "main",
    invoke(cmd, args) {
      calls.push({ cmd, args });
      const why = fail[cmd];
      return why ? Promise.reject(why) : Promise.resolve(cmd === "answer" ? { echoed: args } : null);
    },
    onEvent(fn) {
      deliver = fn;
      return () => {
        deliver = null;
      };
    },
  };
  return {
    bridge,
    calls,
    send(name: string, payload: unknown) {
      deliver?.(name, payload);
    },
  };
}

async function load(fake: ReturnType<typeof fakeBridge> | null) {
  vi.resetModules();
  (globalThis as { __SORVIN_IPC__?: ShellBridge }).__SORVIN_IPC__ = fake?.bridge;
  return import("./ipc");
}

afterEach(() => {
  delete (globalThis as { __SORVIN_IPC__?: ShellBridge }).__SORVIN_IPC__;
});

describe("invoke", () => {
  it("hands the command and its arguments to the bridge and gives back the answer", async () => {
    const fake = fakeBridge();
    const ipc = await load(fake);
    await expect(ipc.invoke("answer", { blockId: 3 })).resolves.toEqual({ echoed: { blockId: 3 } });
    expect(fake.calls).toEqual([{ cmd: "answer", args: { blockId: 3 } }]);
  });

  it("rejects with the core's sentence", async () => {
    const ipc = await load(fakeBridge({ pty_write: "no block 9" }));
    await expect(ipc.invoke("pty_write")).rejects.toBe("no block 9");
  });

  it("refuses at once when the page has no bridge", async () => {
    const ipc = await load(null);
    expect(ipc.connected()).toBe(false);
    await expect(ipc.invoke("log_front", { message: "x" })).rejects.toBe(ipc.NO_BRIDGE);
    await expect(ipc.listen("x", () => {})).rejects.toBe(ipc.NO_BRIDGE);
  });
});

describe("listen", () => {
  let fake: ReturnType<typeof fakeBridge>;
  beforeEach(() => {
    fake = fakeBridge();
  });

  it("tells the core once per event and delivers to every handler", async () => {
    const ipc = await load(fake);
    const a: unknown[] = [];
    const b: unknown[] = [];
    await ipc.listen<number>("pty://output/1", (e) => a.push(e.payload));
    await ipc.listen<number>("pty://output/1", (e) => b.push(e.payload));
    fake.send("pty://output/1", 7);
    fake.send("other", 8);
    expect(a).toEqual([7]);
    expect(b).toEqual([7]);
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|listen")).toEqual([
      { cmd: "plugin:event|listen", args: { event: "pty://output/1" } },
    ]);
  });

  it("tells the core to stop only when the last handler is gone", async () => {
    const ipc = await load(fake);
    const got: string[] = [];
    const offA = await ipc.listen("e", () => got.push("a"));
    const offB = await ipc.listen("e", () => got.push("b"));
    offA();
    expect(fake.calls.some((c) => c.cmd === "plugin:event|unlisten")).toBe(false);
    fake.send("e", null);
    expect(got).toEqual(["b"]);
    offB();
    offB(); // a second call changes nothing
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
    fake.send("e", null);
    expect(got).toEqual(["b"]);
    // Listening again registers again.
    await ipc.listen("e", () => got.push("c"));
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|listen")).toHaveLength(2);
  });

  it("a failing handler does not keep the event from the next one", async () => {
    vi.useFakeTimers();
    const ipc = await load(fake);
    const got: string[] = [];
    await ipc.listen("e", () => {
      throw new Error("broken view");
    });
    await ipc.listen("e", () => got.push("second"));
    fake.send("e", 1);
    expect(got).toEqual(["second"]);
    expect(() => vi.runAllTimers()).toThrow("broken view");
    vi.useRealTimers();
  });

  it("a refused registration leaves no handler behind", async () => {
    const refusing = fakeBridge({ "plugin:event|listen": "plugin:event|listen is not allowed" });
    const ipc = await load(refusing);
    const got: unknown[] = [];
    await expect(ipc.listen("e", (e) => got.push(e))).rejects.toMatch("not allowed");
    refusing.send("e", 1);
    expect(got).toEqual([]);
  });

  it("once delivers a single event", async () => {
    const ipc = await load(fake);
    const got: unknown[] = [];
    await ipc.once("e", (e) => got.push(e.payload));
    fake.send("e", 1);
    fake.send("e", 2);
    expect(got).toEqual([1]);
  });

  it("once delivers an event that arrives before the core answers the listen", async () => {
    const ipc = await load(fake);
    const got: unknown[] = [];
    const listening = ipc.once("e", (e) => got.push(e.payload));
    // The shell may deliver a batch before the answer to the listen comes back.
    fake.send("e", 1);
    fake.send("e", 2);
    const off = await listening;
    fake.send("e", 3);
    expect(got).toEqual([1]);
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
    off(); // already gone: nothing more to tell the core
    expect(fake.calls.filter((c) => c.cmd === "plugin:event|unlisten")).toHaveLength(1);
  });

  it("once stopped before its event hears nothing", async () => {
    const ipc = await load(fake);
    const got: unknown[] = [];
    const off = await ipc.once("e", (e) => got.push(e.payload));
    off();
    fake.send("e", 1);
    expect(got).toEqual([]);
  });
});

describe("window close requests", () => {
  it("closes the window unless a handler prevents it", async () => {
    const fake = fakeBridge();
    const ipc = await load(fake);
    const win = await import("./window");
    let keep = true;
    await win.onCloseRequested((r) => {
      if (keep) r.preventDefault();
    });
    fake.send(win.CLOSE_REQUESTED, null);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls.some((c) => c.cmd === "plugin:window|destroy")).toBe(false);
    keep = false;
    fake.send(win.CLOSE_REQUESTED, null);
    await new Promise((r) => setTimeout(r, 0));
    expect(fake.calls.filter((c) => c.cmd === "plugin:window|destroy")).toHaveLength(1);
    expect(ipc.currentLabel()).toBe("main");
  });
});
