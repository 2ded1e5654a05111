// Plug-in panels and the page blocks beside them: which page a panel works on.

import { even, fold, leaves } from "../tree";
import type { Tab } from "../types";

export const RETIRED_PLUGINS = ["design", "swarm"];

export const retiredPlugin = (id: string): boolean => RETIRED_PLUGINS.includes(id.toLowerCase());

/** The plug-in's first panel in a tab. */
export function panelIn(tab: Tab, plugin: string): number | null {
  return leaves(tab.root).find((b) => b.view === `plugin:${plugin}`)?.id ?? null;
}

/** The page remembered per tab: the page block last made active there while a panel was there. */
export type Remembered = Map<number, number>;

/**
 * The page a plug-in's panel works on: the given active block when it is one
 * of the tab's pages (remembered), else the remembered page, else the first
 * page not folded, else the first page.
 */
export function boundPage(
  tabs: readonly Tab[],
  plugin: string,
  remembered: Remembered,
  activeBlock?: number,
  panel?: number,
): number | null {
  let tab: Tab | undefined;
  if (panel !== undefined) tab = tabs.find((t) => leaves(t.root).some((b) => b.id === panel));
  else {
    const activeTab = activeBlock !== undefined ? tabs.find((t) => leaves(t.root).some((b) => b.id === activeBlock)) : undefined;
    tab = activeTab && panelIn(activeTab, plugin) !== null ? activeTab : tabs.find((t) => panelIn(t, plugin) !== null);
  }
  if (!tab || panelIn(tab, plugin) === null) return null;
  const pages = pagesOf(tab);
  if (pages.length === 0) return null;
  if (activeBlock !== undefined && pages.some((p) => p.id === activeBlock)) {
    remembered.set(tab.id, activeBlock);
    return activeBlock;
  }
  const kept = remembered.get(tab.id);
  if (kept !== undefined && pages.some((p) => p.id === kept)) return kept;
  return (pages.find((p) => !p.folded) ?? pages[0]!).id;
}

/** The page blocks of a tab. */
function pagesOf(tab: Tab) {
  return leaves(tab.root).filter((b) => typeof b.view === "string" && b.view.startsWith("web:"));
}

/**
 * After a change of the tabs, the bound pages to bring back: for each panel
 * whose tab lost a page block while every page block left there is folded,
 * its bound page. A panel must never be left working on a page nobody sees.
 */
export function pagesToUnfold(prev: readonly Tab[], next: readonly Tab[], remembered: Remembered): Array<{ tab: number; page: number }> {
  const out: Array<{ tab: number; page: number }> = [];
  for (const tab of next) {
    const before = prev.find((t) => t.id === tab.id);
    if (!before) continue;
    const pages = pagesOf(tab);
    const now = new Set(pages.map((b) => b.id));
    if (!pagesOf(before).some((b) => !now.has(b.id))) continue;
    if (pages.length === 0 || pages.some((b) => !b.folded)) continue;
    for (const b of leaves(tab.root)) {
      if (typeof b.view !== "string" || !b.view.startsWith("plugin:")) continue;
      const page = boundPage(next, b.view.slice(7), remembered, undefined, b.id);
      if (page !== null && !out.some((o) => o.page === page)) out.push({ tab: tab.id, page });
    }
  }
  return out;
}

/** The tabs with those pages unfolded and each such tab's borders evened. */
export function unfoldPages(tabs: readonly Tab[], list: ReadonlyArray<{ tab: number; page: number }>): Tab[] {
  return tabs.map((t) => {
    const mine = list.filter((u) => u.tab === t.id);
    if (mine.length === 0) return t;
    let root = t.root;
    for (const u of mine) root = fold(root, u.page, false);
    return { ...t, root: even(root) };
  });
}
