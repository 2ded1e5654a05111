// Opening a plug-in's panel and arranging its tab around the panel and its page.
import type { PageRuntime } from "../shell/runtime";
import { find, leaves } from "../../model/tree";
import { boundPage, pagesToUnfold, panelIn, retiredPlugin, unfoldPages, type Remembered } from "../../model/actions/plugins";

const remembered: Remembered = new Map();

export function pluginOpen(page: PageRuntime, id: string): void {
  if (retiredPlugin(id)) return page.log(`plugin.open: ${id}: not a plugin of this program`);
  const store = page.store;
  const front = () => {
    const s = store.getState();
    return s.tabs.find((t) => t.id === s.activeTab)!;
  };
  const had = panelIn(front(), id) !== null;
  store.getState().showView(`plugin:${id}`);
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

// ---- the panels' pages while the window lives ----

interface Entry {
  plugin: string;
  panel: number;
  block: number | null;
  address: string | null;
}

function panels(page: PageRuntime): Array<{ panel: number; plugin: string }> {
  const out: Array<{ panel: number; plugin: string }> = [];
  for (const t of page.store.getState().tabs) {
    for (const b of leaves(t.root)) if (typeof b.view === "string" && b.view.startsWith("plugin:")) out.push({ panel: b.id, plugin: b.view.slice(7) });
  }
  return out;
}

function addressOf(page: PageRuntime, block: number): string | null {
  const s = page.store.getState();
  if (s.pageAddress[block]) return s.pageAddress[block]!;
  for (const t of s.tabs) {
    const b = find(t.root, block);
    if (b && (b.view ?? "").startsWith("web:")) return b.view!.slice(4) || null;
  }
  return null;
}

function entries(page: PageRuntime): Entry[] {
  const s = page.store.getState();
  return panels(page).map(({ panel, plugin }) => {
    const block = boundPage(s.tabs, plugin, remembered, s.activeBlock, panel);
    return { plugin, panel, block, address: block === null ? null : addressOf(page, block) };
  });
}

function inject(page: PageRuntime, e: Entry): void {
  if (e.block === null || !e.address) return;
  page.callOther("plugin_inject_into_page", { id: e.plugin, block: e.block }).catch((err: unknown) => {
    page.log(`plugin.inject: ${e.plugin} into block ${e.block} — ${err instanceof Error ? err.message : String(err)}`);
  });
}

// The unsaved marks a panel reported: "<plugin>:<panel>" to the page marked for it.
const marked = new Map<string, number>();

/** Listens for the whole page's life: reports each panel's page to the core, and follows the panels' events. */
export function followPluginPanels(page: PageRuntime): () => void {
  let last = new Map<number, string>();
  const report = () => {
    const now = entries(page);
    const next = new Map(now.map((e) => [e.panel, JSON.stringify(e)]));
    for (const e of now) {
      if (last.get(e.panel) === next.get(e.panel)) continue;
      page.callOther("plugin_page_here", { id: e.plugin, panel: e.panel, block: e.block, address: e.address }).catch(() => undefined);
      inject(page, e);
    }
    // Panels that went take their marks with them.
    const alive = new Set(now.map((e) => e.panel));
    for (const [key, pageBlock] of [...marked]) {
      const panel = Number(key.slice(key.lastIndexOf(":") + 1));
      if (alive.has(panel)) continue;
      marked.delete(key);
      page.store.getState().setUnsaved(pageBlock, false);
      page.store.getState().setUnsaved(panel, false);
    }
    last = next;
  };
  const off = page.watchStore((s, prev) => {
    if (s.tabs !== prev.tabs) {
      const unfold = pagesToUnfold(prev.tabs, s.tabs, remembered);
      // The unfolding is a change of its own, which reports.
      if (unfold.length > 0) return page.store.setState({ tabs: unfoldPages(s.tabs, unfold) });
    }
    if (s.tabs !== prev.tabs || s.activeBlock !== prev.activeBlock || s.pageAddress !== prev.pageAddress) report();
  });
  page.listen("web-address", () => {
    for (const e of entries(page)) inject(page, e);
  });
  page.listen("plugin-removed", (id) => {
    if (typeof id !== "string") return;
    for (const p of panels(page)) if (p.plugin === id) page.store.getState().closeBlock(p.panel);
  });
  const panelOf = (plugin: string, given: unknown): number | null => {
    if (typeof given === "number" && panels(page).some((p) => p.panel === given)) return given;
    const s = page.store.getState();
    const front = s.tabs.find((t) => t.id === s.activeTab);
    return (front && panelIn(front, plugin)) ?? panels(page).find((p) => p.plugin === plugin)?.panel ?? null;
  };
  const open = (e: Event) => {
    const d = ((e as CustomEvent).detail ?? {}) as { plugin?: unknown; address?: unknown; panel?: unknown; beside?: unknown };
    if (typeof d.plugin !== "string" || d.plugin === "" || typeof d.address !== "string") return;
    const panel = panelOf(d.plugin, d.panel);
    if (panel === null) return;
    const s = page.store.getState();
    const bound = boundPage(s.tabs, d.plugin, remembered, undefined, panel);
    if (bound !== null && !d.beside) return s.setView(bound, `web:${d.address}`);
    s.selectBlock(bound ?? panel);
    page.store.getState().splitBlock("right", `web:${d.address}`);
    if (bound !== null) {
      page.store.getState().foldBlock(bound, true);
      page.store.getState().evenBorders();
    }
  };
  const unsaved = (e: Event) => {
    const d = ((e as CustomEvent).detail ?? {}) as { plugin?: unknown; count?: unknown; panel?: unknown };
    if (typeof d.plugin !== "string" || d.plugin === "") return;
    const panel = panelOf(d.plugin, d.panel);
    if (panel === null) return;
    const count = typeof d.count === "number" ? d.count : 0;
    const s = page.store.getState();
    const bound = boundPage(s.tabs, d.plugin, remembered, undefined, panel);
    const key = `${d.plugin}:${panel}`;
    const before = marked.get(key);
    if (before !== undefined && before !== bound) s.setUnsaved(before, false);
    page.store.getState().setUnsaved(panel, bound !== null && count > 0);
    if (bound === null) return void marked.delete(key);
    page.store.getState().setUnsaved(bound, count > 0);
    if (count > 0) marked.set(key, bound);
    else marked.delete(key);
  };
  window.addEventListener("sorvin-plugin-page-open", open);
  window.addEventListener("sorvin-plugin-unsaved", unsaved);
  report();
  return () => {
    off();
    window.removeEventListener("sorvin-plugin-page-open", open);
    window.removeEventListener("sorvin-plugin-unsaved", unsaved);
  };
}
