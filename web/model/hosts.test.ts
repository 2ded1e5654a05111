import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CLOSE_DELAY_MS, HostTables, covered, hostKey, inPlace, overlaysOpen, placing, type OverlayFields } from "./hosts";
import type { LayoutNode, Tab } from "./types";

describe("host tables", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("closes a view 400 ms after its last host went, not sooner", () => {
    const t = new HostTables();
    const close = vi.fn();
    const key = hostKey("main", "web", 4);
    expect(key).toBe("main:web:4");
    t.mount(key);
    t.unmount(key, close);
    expect(t.closing(key)).toBe(true);
    vi.advanceTimersByTime(CLOSE_DELAY_MS - 1);
    expect(close).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(close).toHaveBeenCalledOnce();
    expect(t.inUse(key)).toBe(false);
  });

  it.each([
    ["mounted again within the delay (a tile redrawn)", ["mount", "unmount", "mount"], 0],
    ["two hosts overlap and the old one goes last", ["mount", "mount", "unmount"], 0],
    ["the old host goes before the new one comes", ["mount", "unmount", "mount", "unmount", "mount"], 0],
    ["both hosts go", ["mount", "mount", "unmount", "unmount"], 1],
  ])("keeps one view when %s", (_what, steps, closes) => {
    const t = new HostTables();
    const close = vi.fn();
    for (const step of steps) {
      if (step === "mount") t.mount("k");
      else t.unmount("k", close);
      vi.advanceTimersByTime(100);
    }
    vi.advanceTimersByTime(CLOSE_DELAY_MS * 2);
    expect(close).toHaveBeenCalledTimes(closes);
  });

  it("closes at once a view whose open ended after its host went, unless a host took the key again", () => {
    const t = new HostTables();
    const close = vi.fn();
    t.mount("k");
    t.unmount("k", close);
    t.openedAfterUnmount("k", close);
    expect(close).toHaveBeenCalledOnce();
    vi.advanceTimersByTime(CLOSE_DELAY_MS * 2);
    expect(close).toHaveBeenCalledOnce(); // the pending close was cancelled

    const again = vi.fn();
    t.mount("j");
    t.unmount("j", again);
    t.mount("j");
    t.openedAfterUnmount("j", again);
    vi.advanceTimersByTime(CLOSE_DELAY_MS * 2);
    expect(again).not.toHaveBeenCalled();
  });
});

const none: OverlayFields = { closing: null, blockMenu: null, commands: false, filePalette: false, floatSettings: null, veils: 0 };

describe("overlays open", () => {
  it.each<[string, Partial<OverlayFields>, boolean]>([
    ["nothing", {}, false],
    ["a close question", { closing: { ids: [1] } }, true],
    ["a block menu", { blockMenu: { x: 1, y: 1 } }, true],
    ["the palette", { commands: true }, true],
    ["the file palette", { filePalette: true }, true],
    ["the floating settings", { floatSettings: "font" }, true],
    ["a covering view", { veils: 1 }, true],
  ])("%s", (_what, fields, open) => {
    expect(overlaysOpen({ ...none, ...fields })).toBe(open);
  });
});

describe("covered", () => {
  const host = { x: 100, y: 100, width: 200, height: 100 };
  it.each([
    ["a menu over the view", { left: 250, top: 150, width: 100, height: 100, holdsHost: false }, true],
    ["a menu elsewhere", { left: 310, top: 150, width: 100, height: 100, holdsHost: false }, false],
    ["a menu touching its edge", { left: 300, top: 100, width: 50, height: 50, holdsHost: false }, false],
    ["an element that holds the host", { left: 0, top: 0, width: 1000, height: 1000, holdsHost: true }, false],
    ["an element without height (not shown)", { left: 100, top: 100, width: 500, height: 0, holdsHost: false }, false],
  ])("%s", (_what, box, want) => {
    expect(covered(host, [box])).toBe(want);
  });
});

const block = (id: number, folded = false): LayoutNode => ({ kind: "block", id, folded }) as LayoutNode;
const row = (...children: LayoutNode[]): LayoutNode =>
  ({ kind: "split", dir: "row", sizes: children.map(() => 1 / children.length), children }) as LayoutNode;
const tab = (id: number, root: LayoutNode): Tab => ({ id, title: "", root }) as Tab;

describe("in place", () => {
  const tabs = [tab(1, row(block(1), block(2, true))), tab(2, block(3)), tab(3, row(block(4, true), block(5, true)))];
  it.each<[string, { activeTab: number; zoom: number | null }, number, boolean, boolean]>([
    ["a block of the active tab", { activeTab: 1, zoom: null }, 1, false, true],
    ["a folded block", { activeTab: 1, zoom: null }, 2, false, false],
    ["a block of a tab behind", { activeTab: 2, zoom: null }, 1, false, false],
    ["another block of the tab zoomed", { activeTab: 1, zoom: 2 }, 1, false, false],
    ["the zoomed block itself", { activeTab: 1, zoom: 1 }, 1, false, true],
    ["a zoom left over from another tab", { activeTab: 1, zoom: 3 }, 1, false, true],
    ["every block of the tab folded", { activeTab: 3, zoom: null }, 5, false, true],
    ["a floating panel, whatever the tab", { activeTab: 2, zoom: 3 }, 99, true, true],
  ])("%s", (_what, s, id, floating, want) => {
    expect(inPlace({ tabs, ...s }, id, floating)).toBe(want);
  });
});

describe("placing", () => {
  const a = { x: 1, y: 2, width: 3, height: 4 };
  const b = { x: 1, y: 2, width: 3, height: 5 };
  it.each([
    ["the first showing", null, a, true, true, a],
    ["showing where it stood", a, { ...a }, true, false, a],
    ["showing after a resize", a, b, true, true, b],
    ["hiding", a, a, false, true, null],
    ["showing again after a hiding", null, a, true, true, a],
  ])("%s", (_what, last, rect, shown, call, remember) => {
    expect(placing(last, rect, shown)).toEqual({ call, remember });
  });
});
