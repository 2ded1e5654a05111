import { describe, expect, it } from "vitest";
import { cleanNote, closeTabs, newTabTitle, othersToClose, pinOrder, reorder, rightToClose, setNote, setStatus, tabRecord, togglePin } from "./tabs";
import { find, newBlock } from "./tree";
import type { Tab } from "./types";

const tab = (id: number, extra: Partial<Tab> = {}): Tab => ({
  id,
  title: `T${id}`,
  root: newBlock(id * 10),
  signal: null,
  ...extra,
});

describe("tab list", () => {
  const tabs = [tab(1, { pinned: true }), tab(2), tab(3), tab(4)];

  it.each([
    ["an unpinned tab onto another", 4, 2, [1, 4, 2, 3]],
    ["to the right", 2, 4, [1, 3, 4, 2]],
  ])("reorders %s", (_n, moved, target, order) => {
    expect(reorder(tabs, moved, target).map((t) => t.id)).toEqual(order);
  });

  it.each([
    ["a pinned tab onto an unpinned one", 1, 3],
    ["a tab onto itself", 2, 2],
    ["a missing tab", 9, 2],
  ])("reordering %s does nothing", (_n, moved, target) => {
    expect(reorder(tabs, moved, target)).toBe(tabs);
  });

  it("pinning puts the tab among the pinned ones; the order is kept otherwise", () => {
    expect(togglePin(tabs, 3).map((t) => [t.id, !!t.pinned])).toEqual([
      [1, true],
      [3, true],
      [2, false],
      [4, false],
    ]);
    expect(pinOrder(tabs)).toBe(tabs);
  });

  it("others and the right side never include pinned tabs", () => {
    expect(othersToClose(tabs, 3)).toEqual([2, 4]);
    expect(rightToClose([tab(1), tab(2), tab(3, { pinned: true }), tab(4)], 1)).toEqual([2, 4]);
    expect(rightToClose(tabs, 9)).toEqual([]);
  });

  it("closing tabs keeps the active tab, or makes the last remaining one active", () => {
    const state = { tabs, activeTab: 2, activeBlock: 20 };
    expect(closeTabs(state, [3])).toMatchObject({ activeTab: 2, activeBlock: 20 });
    expect(closeTabs(state, [2, 4])).toMatchObject({ activeTab: 3, activeBlock: 30 });
  });

  it.each([
    ["every tab is listed", [1, 2, 3, 4]],
    ["no listed tab exists", [8]],
  ])("closing tabs does nothing when %s", (_n, ids) => {
    const state = { tabs, activeTab: 2, activeBlock: 20 };
    expect(closeTabs(state, ids)).toBe(state);
  });

  it("a new tab takes the smallest free number", () => {
    expect(newTabTitle([tab(1), tab(3)])).toBe("T2");
    expect(newTabTitle([{ ...tab(1), title: "work" }])).toBe("T1");
  });

  it("a status outside the four is refused; null removes it", () => {
    expect(setStatus(tabs, 2, "later" as never)).toBe(tabs);
    const withStatus = setStatus(tabs, 2, "review");
    expect(withStatus[1]!.status).toBe("review");
    expect("status" in setStatus(withStatus, 2, null)[1]!).toBe(false);
  });

  it("a saved tab keeps only what a session needs", () => {
    expect(tabRecord(tab(2, { signal: "done", signalFrom: 20, named: "task", colour: "red" }))).toEqual({
      id: 2,
      title: "T2",
      root: newBlock(20),
      colour: "red",
    });
  });
});

describe("block notes", () => {
  const words = (n: number): string => "x".repeat(n);

  it.each([
    ["white space runs become one space", "  a \n\t b  ", "a b"],
    ["a note of 120 characters stays whole", words(120), words(120)],
    [
      "a note of 200 characters whose last space before 120 is at 40 is cut at 120",
      words(40) + " " + words(159),
      (words(40) + " " + words(159)).slice(0, 120) + "…",
    ],
    [
      "a long note with a space beyond 60 is cut back to that space",
      words(70) + " " + words(40) + " " + words(40),
      words(70) + " " + words(40) + "…",
    ],
  ])("%s", (_n, text, note) => {
    expect(cleanNote(text)).toBe(note);
  });

  it("an empty note removes it", () => {
    const tabs = setNote([tab(1)], 10, "hello");
    expect(find(tabs[0]!.root, 10)!.note).toBe("hello");
    expect(setNote(tabs, 10, "hello")).toBe(tabs);
    expect("note" in find(setNote(tabs, 10, "   ")[0]!.root, 10)!).toBe(false);
  });
});
