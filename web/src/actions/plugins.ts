// Opening a plug-in's panel and arranging its tab around the panel and its page.
import type { PageRuntime } from "../shell/runtime";
import { find, leaves } from "../../model/tree";
import { boundPage, panelIn, retiredPlugin, type Remembered } from "../../model/actions/plugins";

const remembered: Remembered = new Map();

export function pluginOpen(page: PageRuntime, id: string): void {
  if (retiredPlugin(id)) return page.log(`plugin.open: ${id}: not a plugin of this program`);
  const store = page.store;
  const front = () => {
    const s = store.getState();
    return s.tabs.find((t) => t.id === s.activeTab)!;
  };
  const had = panelIn(front(), id) !== null;
  store.getState().openView(`plugin:${id}`);
  if (had) return;
  const panel = panelIn(front(), id);
  if (panel === null) return;
  const bound = boundPage(store.getState().tabs, id, remembered, undefined, panel);
  if (bound !== null) {
    if (find(front().root, bound)?.folded) store.getState().foldBlock(bound, false);
    arrange(page, panel, bound);
    store.getState().selectBlock(panel);
    return;
  }
  store.getState().selectBlock(panel);
  store.getState().splitBlock("right", "web:");
  const made = boundPage(store.getState().tabs, id, remembered, undefined, panel);
  arrange(page, panel, made);
  store.getState().selectBlock(panel);
}

/** Every other block of the front tab folds away, and the borders are evened. */
function arrange(page: PageRuntime, panel: number, bound: number | null): void {
  const s = page.store.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTab);
  if (!tab) return;
  for (const b of leaves(tab.root)) {
    if (b.id === panel || b.id === bound || b.folded) continue;
    page.store.getState().foldBlock(b.id, true);
  }
  page.store.getState().evenBorders();
}
