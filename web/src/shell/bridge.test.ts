// The page-side bridge script the window shell puts into its own pages: it is
// run here in a bare context the way the shell runs it, with a stand-in for
// WebKit's message handler.
import { readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { runInNewContext } from "node:vm";
import { describe, expect, it, vi } from "vitest";

const SCRIPT = readFileSync(fileURLToPath(new URL("../../../core/src/platform/shell/bridge.js", import.meta.url)), "utf8");
const ORIGIN = "sorvin://localhost/";

interface Installed {
  page: Record<string, any>;
  posted: unknown[];
  answer: (reply: Promise<string>) => void;
}

// Runs the script in a page at `href` whose handler answers with `reply`.
function install(href: string, handler = "sorvin", reply: () => Promise<string> = () => Promise.resolve("null")): Installed {
  const posted: unknown[] = [];
  let next = reply;
  const page: Record<string, any> = {
    location: { href },
    webkit: { messageHandlers: { sorvin: { postMessage: (m: unknown) => (posted.push(m), next()) } } },
    setTimeout,
    Promise,
    ArrayBuffer,
    Uint8Array,
    JSON,
    Object,
    Set,
    Array,
    String,
  };
  page.window = page;
  const settings = { key: "k3y", label: "main", window: "main", origin: ORIGIN, handler };
  runInNewContext(`${SCRIPT}(${JSON.stringify(settings)});`, page);
  return { page, posted, answer: (r) => (next = () => r) };
}

describe("the page-side bridge", () => {
  it("sends a call with the key, the command and its JSON arguments, and gives back the parsed answer", async () => {
    const { page, posted } = install(`${ORIGIN}index.html`, "sorvin", () => Promise.resolve('{"ok":1}'));
    const ipc = page.__SORVIN_IPC__;
    expect([ipc.label, ipc.window]).toEqual(["main", "main"]);
    await expect(ipc.invoke("pty_write", { id: 2 })).resolves.toEqual({ ok: 1 });
    await ipc.invoke("log_front");
    expect(posted).toEqual(['k3y\npty_write\n{"id":2}', "k3y\nlog_front\n{}"]);
  });

  it("sends raw bytes as a list of numbers, from a buffer or a view into one", async () => {
    const { page, posted } = install(ORIGIN);
    const buffer = new Uint8Array([9, 1, 2, 3]).buffer;
    await page.__SORVIN_IPC__.invoke("pty_write", new Uint8Array(buffer, 1, 2));
    await page.__SORVIN_IPC__.invoke("pty_write", buffer);
    expect(posted).toEqual([
      { key: "k3y", cmd: "pty_write", bytes: [1, 2] },
      { key: "k3y", cmd: "pty_write", bytes: [9, 1, 2, 3] },
    ]);
  });

  it.each([
    ["a name of two lines", "a\nb"],
    ["a name that is not text", 7],
  ])("refuses %s without calling", async (_n, cmd) => {
    const { page, posted } = install(ORIGIN);
    await expect(page.__SORVIN_IPC__.invoke(cmd)).rejects.toBe("a command name is one line of text");
    expect(posted).toEqual([]);
  });

  it("rejects with the core's sentence", async () => {
    const { page, answer } = install(ORIGIN);
    answer(Promise.reject(new Error("no block 9")));
    await expect(page.__SORVIN_IPC__.invoke("pty_write", {})).rejects.toBe("no block 9");
    answer(Promise.reject("plain"));
    await expect(page.__SORVIN_IPC__.invoke("pty_write", {})).rejects.toBe("plain");
  });

  it("delivers each event of a batch to every receiver, past one that fails", () => {
    vi.useFakeTimers();
    try {
      const { page } = install(ORIGIN);
      const ipc = page.__SORVIN_IPC__;
      const got: unknown[] = [];
      ipc.onEvent(() => {
        throw new Error("broken view");
      });
      const off = ipc.onEvent((name: string, payload: unknown) => got.push([name, payload]));
      ipc.e([
        ["a", 1],
        ["b", { x: 2 }],
      ]);
      expect(got).toEqual([
        ["a", 1],
        ["b", { x: 2 }],
      ]);
      off();
      ipc.e([["c", 3]]);
      expect(got).toHaveLength(2);
      expect(() => vi.runAllTimers()).toThrow("broken view");
    } finally {
      vi.useRealTimers();
    }
  });

  it("cannot be replaced or changed by the page", () => {
    const { page } = install(ORIGIN);
    const ipc = page.__SORVIN_IPC__;
    expect(() => runInNewContext(`window.__SORVIN_IPC__ = {}; "use strict"`, page)).not.toThrow();
    expect(page.__SORVIN_IPC__).toBe(ipc);
    expect(Object.isFrozen(ipc)).toBe(true);
    runInNewContext(`${SCRIPT}({ key: "other", label: "x", window: "x", origin: "", handler: "sorvin" });`, page);
    expect(page.__SORVIN_IPC__.label).toBe("main");
  });

  it.each([
    ["a page of another origin", "https://example.com/", "sorvin"],
    ["a page without the message handler", ORIGIN, "missing"],
  ])("puts nothing into %s", (_n, href, handler) => {
    const { page } = install(href, handler);
    expect(page.__SORVIN_IPC__).toBeUndefined();
  });
});
