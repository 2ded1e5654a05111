import { describe, expect, it } from "vitest";
import { leaves } from "../../model/tree";
import { boundPage } from "../../model/actions/plugins";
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
});
