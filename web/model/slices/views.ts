// Opening views in blocks, and what views remember of their pages.

import { blockAsks } from "../closing";
import { ensureShown, find, leaves, mapAll, newBlock, remove } from "../tree";
import type { LayoutNode } from "../types";
import { viewKind } from "../views";
import { placeNewView, unfoldPlaced } from "../widths";
import { type HeldRequest, type StoreContext, withRoot, withEntry, firstShown, inherited, actingTab } from "./shared";

export interface ViewsFields {
  hideForFile: string[];
  hiddenForFile: string[];
  pageAddress: Record<number, string>;
  returning: Record<number, unknown>;
  webRemembered: Record<string, unknown>;
}

export interface ViewsActions {
  showView(view: string): void;
  openView(view: string): void;
  newBlock(view: string): void;
  setHideForFile(list: string[]): void;
  setHiddenForFile(list: string[]): void;
  repathViews(from: string, to: string): void;
  setPageAddress(id: number, address: string | null): void;
  setReturning(id: number, value: unknown): void;
}

export function viewsFields(): ViewsFields {
  return {
    hideForFile: [],
    hiddenForFile: [],
    pageAddress: {},
    returning: {},
    webRemembered: {},
  };
}

export function viewsSlice(ctx: StoreContext): ViewsActions {
  const { get, commit, room, beside } = ctx;
  const isHeld = (op: HeldRequest["op"], view: string): boolean => ctx.hold(op, view);
  /** Open a view in the acting tab; `always` places a new block even when one shows it. */
  const openIn = (view: string, always: boolean): void => {
    let s = get();
    let tab = actingTab(s);
    if (!tab) return;
    const acting = s.actingBlock !== null;
    if (tab.asleep) {
      const sleeping = leaves(tab.root).find((b) => b.view === view && Object.hasOwn(tab!.asleep!, b.id));
      if (sleeping && !always) {
        if (!acting) commit({ activeBlock: sleeping.id });
        return;
      }
      const { asleep: _gone, ...awake } = tab;
      commit({ tabs: s.tabs.map((t) => (t.id === awake.id ? awake : t)) });
      s = get();
      tab = s.tabs.find((t) => t.id === awake.id)!;
    }
    const same = leaves(tab.root).find((b) => b.view === view);
    if (same && !always) {
      if (same.folded) {
        commit({ tabs: withRoot(s.tabs, tab.id, unfoldPlaced(tab.root, same.id, room())), ...(acting ? {} : { activeBlock: same.id }) });
        return;
      }
      if (acting) return;
      if (leaves(tab.root).length === 1) {
        commit({ activeBlock: same.id });
        return;
      }
      if (blockAsks(same.id, s.tabs, s.agents, s.unsaved)) {
        get().askClosing({ kind: "block", id: same.id });
        commit({ activeBlock: same.id });
        return;
      }
      const root = ensureShown(remove(tab.root, same.id)!);
      beside.layoutReasons.set(same.id, "");
      commit({
        tabs: withRoot(s.tabs, tab.id, root),
        ...(s.activeBlock === same.id ? { activeBlock: firstShown(root) } : {}),
      });
      return;
    }
    let root: LayoutNode | null = tab.root;
    let hiddenForFile = s.hiddenForFile;
    if (viewKind(view) === "editor") {
      for (const b of leaves(tab.root)) {
        const kind = viewKind(b.view);
        if (kind === "terminal" || !s.hideForFile.includes(kind) || !root) continue;
        root = remove(root, b.id);
        beside.layoutReasons.set(b.id, `stepped aside for ${view}`);
        if (!hiddenForFile.includes(kind)) hiddenForFile = [...hiddenForFile, kind];
      }
    }
    const id = s.nextId;
    const anchorOf = (r: LayoutNode): number =>
      [s.actingBlock, s.activeBlock].find((b): b is number => b !== null && find(r, b) !== undefined) ?? leaves(r)[0]!.id;
    const from = [s.actingBlock, s.activeBlock].find((b): b is number => b !== null && find(tab!.root, b) !== undefined) ?? leaves(tab.root)[0]!.id;
    const placed = root ? placeNewView(root, view, id, anchorOf(root), room()) : newBlock(id, view);
    commit({
      tabs: withRoot(s.tabs, tab.id, placed),
      nextId: id + 1,
      hiddenForFile,
      cwd: inherited(s, from, id),
      ...(acting ? {} : { activeBlock: id }),
    });
  };

  return {
    showView(view) {
      if (isHeld("showView", view)) return;
      const s = get();
      const tab = actingTab(s);
      const there = tab && leaves(tab.root).find((b) => b.view === view);
      if (there) {
        if (s.actingBlock === null) get().selectBlock(there.id);
        return;
      }
      openIn(view, false);
    },

    openView(view) {
      if (isHeld("openView", view)) return;
      openIn(view, false);
    },

    newBlock(view) {
      if (isHeld("newBlock", view)) return;
      openIn(view, true);
    },

    setHideForFile(list) {
      commit({ hideForFile: list });
    },

    setHiddenForFile(list) {
      commit({ hiddenForFile: list });
    },

    repathViews(from, to) {
      const s = get();
      const moved = (path: string): string | null =>
        path === from ? to : path.startsWith(from + "/") ? to + path.slice(from.length) : null;
      const tabs = s.tabs.map((t) => {
        const root = mapAll(t.root, (b) => {
          const kind = viewKind(b.view);
          if (!["editor", "read", "picture", "diff"].includes(kind)) return b;
          const path = b.view!.slice(kind.length + 1);
          const next = moved(path);
          return next === null ? b : { ...b, view: `${kind}:${next}` };
        });
        return root === t.root ? t : { ...t, root };
      });
      const picked = s.lastPickedFile !== null ? moved(s.lastPickedFile) : null;
      commit({
        ...(tabs.some((t, i) => t !== s.tabs[i]) ? { tabs } : {}),
        ...(picked !== null ? { lastPickedFile: picked } : {}),
      });
    },

    setPageAddress(id, address) {
      commit({ pageAddress: withEntry(get().pageAddress, id, address) });
    },

    setReturning(id, value) {
      commit({ returning: withEntry(get().returning, id, value) });
    },
  };
}
