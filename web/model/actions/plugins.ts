// Plug-in panels and the page blocks beside them: which page a panel works on.

import { leaves } from "../tree";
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
  const pages = leaves(tab.root).filter((b) => (b.view ?? "").startsWith("web:"));
  if (pages.length === 0) return null;
  if (activeBlock !== undefined && pages.some((p) => p.id === activeBlock)) {
    remembered.set(tab.id, activeBlock);
    return activeBlock;
  }
  const kept = remembered.get(tab.id);
  if (kept !== undefined && pages.some((p) => p.id === kept)) return kept;
  return (pages.find((p) => !p.folded) ?? pages[0]!).id;
}
