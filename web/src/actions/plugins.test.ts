import { describe, expect, it } from "vitest";
import { leaves } from "../../model/tree";
import { boundPage, pagesToUnfold, unfoldPages } from "../../model/actions/plugins";
import type { Tab } from "../../model/types";
import { act } from "./dispatch";
import { testPage } from "./testPage";

const blk = (id: number, view?: string, folded?: true) => ({ kind: "block" as const, id, running: null, tree: [], ...(view ? { view } : {}), ...(folded ? { folded } : {}) });

describe("plug-in panels", () => {
  it("bind the page the person last made active, and keep it when the panel is clicked", () => {
    const tabs: Tab[] = [{ id: 1, title: "T1", signal: null, root: { kind: "split", dir: "row", sizes: [1, 1, 1], children: [blk(1, "plugin:notes"), blk(2, "web:a.org"), blk(3, "web:b.org")] } }];
    const remembered = new Map<number, number>();
    expect(boundPage(tabs, "notes", remembered, 3)).toBe(3);
    expect(boundPage(tabs, "notes", remembered, 1)).toBe(3);
    expect(boundPage(tabs, "other", remembered, 1)).toBeNull();
  });

  it("bind the first page that is not folded when none is remembered", () => {
    const tabs: Tab[] = [{ id: 1, title: "T1", signal: null, root: { kind: "split", dir: "row", sizes: [1, 1, 1], children: [blk(1, "plugin:notes"), blk(2, "web:a.org", true), blk(3, "web:b.org")] } }];
    expect(boundPage(tabs, "notes", new Map(), 1)).toBe(3);
  });

  it("opening a plug-in adds its panel with an empty page beside it; a second open only focuses it", async () => {
    const t = testPage();
    await act(t.page, "plugin.open:notes");
    const views = () => leaves(t.page.store.getState().tabs[0]!.root).map((b) => [b.view ?? "terminal", !!b.folded]);
    expect(views()).toEqual([
      ["terminal", true],
      ["plugin:notes", false],
      ["web:", false],
    ]);
    const panel = leaves(t.page.store.getState().tabs[0]!.root)[1]!.id;
    expect(t.page.store.getState().activeBlock).toBe(panel);
    const before = JSON.stringify(views());
    await act(t.page, "plugin.open:notes");
    expect(JSON.stringify(views())).toBe(before);
  });

  describe("a tab that lost a page", () => {
    type B = ReturnType<typeof blk>;
    const tab = (id: number, ...children: B[]): Tab => ({ id, title: `T${id}`, signal: null, root: { kind: "split", dir: "row", sizes: children.map((_, i) => i + 1), children } });
    const before = [tab(1, blk(1, "plugin:notes"), blk(2, "web:a.org"), blk(3, "web:b.org", true)), tab(2, blk(5, "plugin:notes"), blk(6, "web:c.org"))];
    it.each([
      ["closing the only unfolded page unfolds the other", [tab(1, blk(1, "plugin:notes"), blk(3, "web:b.org", true)), before[1]!], [{ tab: 1, page: 3 }]],
      ["a page left unfolded needs nothing", [tab(1, blk(1, "plugin:notes"), blk(3, "web:b.org")), before[1]!], []],
      ["no page left: nothing to unfold", [before[0]!, tab(2, blk(5, "plugin:notes"))], []],
      ["a page turned into a terminal counts as lost", [tab(1, blk(1, "plugin:notes"), blk(2, "terminal"), blk(3, "web:b.org", true)), before[1]!], [{ tab: 1, page: 3 }]],
      ["without a panel in the tab nothing is unfolded", [tab(1, blk(1, "terminal"), blk(3, "web:b.org", true)), before[1]!], []],
      ["folding a page is no loss", [tab(1, blk(1, "plugin:notes"), blk(2, "web:a.org", true), blk(3, "web:b.org", true)), before[1]!], []],
      ["a tab that is new has lost nothing", [...before, tab(3, blk(7, "plugin:notes"), blk(8, "web:d.org", true))], []],
    ])("%s", (_what, after, want) => {
      expect(pagesToUnfold(before, after, new Map())).toEqual(want);
    });

    it("unfolds the remembered page of two folded ones and evens that tab's borders only", () => {
      const after = [tab(1, blk(1, "plugin:notes"), blk(3, "web:b.org", true), blk(4, "web:e.org", true)), before[1]!];
      const remembered = new Map([[1, 4]]);
      const list = pagesToUnfold([tab(1, blk(1, "plugin:notes"), blk(2, "web:a.org"), blk(3, "web:b.org", true), blk(4, "web:e.org", true)), before[1]!], after, remembered);
      expect(list).toEqual([{ tab: 1, page: 4 }]);
      const tabs = unfoldPages(after, list);
      const root = tabs[0]!.root as Extract<Tab["root"], { kind: "split" }>;
      expect(leaves(root).map((b) => [b.id, !!b.folded])).toEqual([
        [1, false],
        [3, true],
        [4, false],
      ]);
      expect(new Set(root.sizes).size).toBe(1);
      expect(tabs[1]).toBe(after[1]);
    });
  });
});
