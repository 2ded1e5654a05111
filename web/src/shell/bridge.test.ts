// The page's side of the call bridge, run as the window shell puts it into a
// page: the five names replaced by literals, a fake message handler standing
// where WebKit's would.
import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import type { ShellBridge } from "./ipc";

const source = readFileSync(new URL("./bridge.js", import.meta.url), "utf8");

interface Posted {
  message: unknown;
}

function install(opts: { href?: string; handler?: boolean; answer?: (m: unknown) => Promise<string>; already?: unknown } = {}) {
  const posted: Posted[] = [];
  const win: Record<string, unknown> = {};
  if (opts.already !== undefined) win.__SORVIN_IPC__ = opts.already;
  if (opts.handler !== false) {
    win.webkit = {
      messageHandlers: {
        sorvin: {
          postMessage(message: unknown) {
            posted.push({ message });
            return opts.answer ? opts.answer(message) : Promise.resolve("null");
          },
        },
      },
    };
  }
  const names: Record<string, string> = {
    __SORVIN_ORIGIN__: "sorvin://app/",
    __SORVIN_HANDLER__: "sorvin",
    __SORVIN_KEY__: "k3y",
    __SORVIN_LABEL__: "main",
    __SORVIN_WINDOW__: "main",
  };
  let script = source;
  for (const [name, value] of Object.entries(names)) script = script.split(name).join(JSON.stringify(value));
  new Function("window", "location", script)(win, { href: opts.href ?? "sorvin://app/index.html" });
  return { bridge: win.__SORVIN_IPC__ as (ShellBridge & { e(batch: [string, unknown][]): void }) | undefined, posted };
}

describe("installing the bridge", () => {
  it.each([
    ["a page of the program's origin", {}, true],
    ["a page of another origin", { href: "https://example.com/" }, false],
    ["a page of an origin that only starts alike", { href: "sorvin://application/" }, false],
    ["a page without the message handler", { handler: false }, false],
  ])("%s", (_what, opts, installed) => {
    expect(install(opts).bridge !== undefined).toBe(installed);
  });

  it("leaves a bridge already there as it is, and its own cannot be replaced or changed", () => {
    const first = { label: "earlier" };
    expect(install({ already: first }).bridge).toBe(first);
    const { bridge } = install();
    expect(Object.isFrozen(bridge)).toBe(true);
    expect(bridge?.label).toBe("main");
    expect(bridge?.window).toBe("main");
  });
});

describe("calls", () => {
  it("sends key, command and JSON arguments on three lines and answers the parsed value", async () => {
    const { bridge, posted } = install({ answer: () => Promise.resolve('{"n":1}') });
    await expect(bridge!.invoke("log_front", { message: "a\nb" })).resolves.toEqual({ n: 1 });
    await bridge!.invoke("keepers_alive");
    expect(posted.map((p) => p.message)).toEqual(['k3y\nlog_front\n{"message":"a\\nb"}', "k3y\nkeepers_alive\n{}"]);
  });

  it("sends bytes as a list of numbers, only those of the view it was given", async () => {
    const { bridge, posted } = install();
    const whole = new Uint8Array([9, 1, 2, 255, 9]);
    await bridge!.invoke("pty_write_bytes", whole.subarray(1, 4));
    await bridge!.invoke("pty_write_bytes", new Uint8Array([7]).buffer);
    expect(posted.map((p) => p.message)).toEqual([
      { key: "k3y", cmd: "pty_write_bytes", bytes: [1, 2, 255] },
      { key: "k3y", cmd: "pty_write_bytes", bytes: [7] },
    ]);
  });

  it.each([
    ["a command name of two lines", "a\nb"],
    ["a command name that is not text", 5 as unknown as string],
  ])("refuses %s without sending it", async (_what, cmd) => {
    const { bridge, posted } = install();
    await expect(bridge!.invoke(cmd)).rejects.toBe("a command name is one line of text");
    expect(posted).toEqual([]);
  });

  it.each([
    ["an error's message", new Error("no such block"), "no such block"],
    ["a plain refusal", "refused", "refused"],
  ])("rejects with %s", async (_what, error, sentence) => {
    const { bridge } = install({ answer: () => Promise.reject(error) });
    await expect(bridge!.invoke("x")).rejects.toBe(sentence);
  });
});

describe("events", () => {
  it("reach every receiver in order, a throwing receiver stops no other, and a removed one hears nothing", () => {
    vi.useFakeTimers();
    try {
      const { bridge } = install();
      const heard: string[] = [];
      bridge!.onEvent(() => {
        throw new Error("a receiver's fault");
      });
      const off = bridge!.onEvent((name, payload) => heard.push(`a ${name} ${JSON.stringify(payload)}`));
      bridge!.onEvent((name) => heard.push(`b ${name}`));
      bridge!.e([
        ["one", 1],
        ["two", { x: 2 }],
      ]);
      off();
      bridge!.e([["three", null]]);
      expect(heard).toEqual(["a one 1", "b one", 'a two {"x":2}', "b two", "b three"]);
      // The receiver's fault is thrown later, on its own, where the page's fault handler sees it.
      expect(() => vi.runAllTimers()).toThrow("a receiver's fault");
    } finally {
      vi.useRealTimers();
    }
  });
});
