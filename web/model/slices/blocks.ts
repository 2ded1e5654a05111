// The blocks of a tab: splitting, closing, folding, moving and their sizes.

import { canFold, ensureShown, even, find, findResizePair, fold, insertBeside, leaves, mapBlock, move, newBlock, remove, resize, shownLeaves, swap, tabOf } from "../tree";
import { setNote, update } from "../tabs";
import type { BlockNode, Rect, Side, Tab } from "../types";
import { isAgentBlock, isShellName } from "../views";
import { adjustDockTarget, cleanShares, makeRoom, settleTab, unfoldPlaced } from "../widths";
import { type StoreContext, withRoot, withEntry, sameRects, activeIn, firstShown, activeTabOf, inherited, emptied } from "./shared";

export interface BlocksFields {
  zoom: number | null;
  shares: Record<string, number>;
  layoutWidth: number;
  tiles: Record<number, Rect>;
  dockButtons: Record<string, Rect>;
  blockDrag: boolean;
  dragOverTab: number | null;
  dragOverStrip: boolean;
  blockTick: number;
}

export interface BlocksActions {
  splitBlock(side: Side, view?: string): void;
  closeBlock(id: number): void;
  selectBlock(id: number): void;
  cycleBlock(step: number): void;
  foldBlock(id: number, fold: boolean): void;
  toggleZoom(id?: number): void;
  moveBlock(source: number, target: number, side: Side, outer: boolean): void;
  swapBlocks(a: number, b: number): void;
  moveBlockToTab(block: number, tab: number): void;
  moveBlockToNewTab(block: number, title: string): void;
  resizeSplit(before: number, after: number, delta: number, total: number): void;
  evenBorders(): void;
  setView(id: number, view: string): void;
  setRunning(id: number, running: string | null, tree?: string[]): void;
  setBlockNote(id: number, text: string): void;
  fitBlock(id: number, pixels: number): void;
  settleSizes(): void;
  setLayoutWidth(width: number): void;
  setShares(map: Record<string, unknown>): void;
  setTiles(map: Record<number, Rect>): void;
  setDockButtons(map: Record<string, Rect>): void;
  setBlockDrag(on: boolean): void;
  setDragOverTab(id: number | null): void;
  setDragOverStrip(on: boolean): void;
  tickBlock(): void;
}

export function blocksFields(): BlocksFields {
  return {
    zoom: null,
    shares: {},
    layoutWidth: 0,
    tiles: {},
    dockButtons: {},
    blockDrag: false,
    dragOverTab: null,
    dragOverStrip: false,
    blockTick: 0,
  };
}

export function blocksSlice(ctx: StoreContext): BlocksActions {
  const { get, commit, room, beside } = ctx;
  return {
    splitBlock(side, view = "terminal") {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const from = find(tab.root, s.activeBlock) ? s.activeBlock : leaves(tab.root)[0]!.id;
      const target = adjustDockTarget(tab.root, from, side, room());
      const id = s.nextId;
      const root = insertBeside(tab.root, target.targetId, target.side, newBlock(id, view), 0.5);
      commit({
        tabs: withRoot(s.tabs, tab.id, root),
        activeBlock: id,
        nextId: id + 1,
        cwd: inherited(s, from, id),
      });
    },

    closeBlock(id) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      if (!tab) return;
      beside.layoutReasons.set(id, "");
      const zoom = s.zoom === id ? null : s.zoom;
      const root = remove(tab.root, id);
      let { nextId, activeTab, activeBlock, cwd } = s;
      let tabs = s.tabs;
      if (tab.id !== s.activeTab) {
        if (!root) {
          const out = emptied(tabs, tab, nextId);
          tabs = out.tabs;
          if (out.used) {
            cwd = inherited(s, id, nextId);
            nextId += 1;
          }
        } else tabs = withRoot(tabs, tab.id, ensureShown(root));
      } else if (!root) {
        if (s.tabs.length > 1 && !tab.pinned) {
          tabs = tabs.filter((t) => t.id !== tab.id);
          const last = tabs[tabs.length - 1]!;
          activeTab = last.id;
          activeBlock = firstShown(last.root);
        } else {
          tabs = withRoot(tabs, tab.id, newBlock(nextId));
          if (tab.pinned) cwd = inherited(s, id, nextId);
          activeBlock = nextId;
          nextId += 1;
        }
      } else {
        const kept = ensureShown(root);
        tabs = withRoot(tabs, tab.id, kept);
        if (s.activeBlock === id) activeBlock = firstShown(kept);
      }
      commit({ tabs, nextId, activeTab, activeBlock, zoom, cwd });
    },

    selectBlock(id) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      if (!tab) return;
      const block = find(tab.root, id)!;
      const root = block.folded ? unfoldPlaced(tab.root, id, room()) : tab.root;
      commit({ activeBlock: id, tabs: withRoot(s.tabs, tab.id, root) });
    },

    cycleBlock(step) {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const blocks = shownLeaves(tab.root);
      if (blocks.length === 0) return;
      const at = blocks.findIndex((b) => b.id === s.activeBlock);
      const n = blocks.length;
      const next = at < 0 ? (step > 0 ? 0 : n - 1) : (((at + Math.sign(step)) % n) + n) % n;
      commit({ activeBlock: blocks[next]!.id });
    },

    foldBlock(id, folded) {
      const s = get();
      const tab = activeTabOf(s);
      const block = tab && find(tab.root, id);
      if (!tab || !block) return;
      const zoom = s.zoom === id ? null : s.zoom;
      if (folded) {
        if (block.folded || !canFold(tab.root, id)) return;
        const root = fold(tab.root, id, true);
        const activeBlock = s.activeBlock === id ? shownLeaves(root)[0]!.id : s.activeBlock;
        commit({ tabs: withRoot(s.tabs, tab.id, root), activeBlock, zoom });
        return;
      }
      commit({ tabs: withRoot(s.tabs, tab.id, unfoldPlaced(tab.root, id, room())), activeBlock: id, zoom });
    },

    toggleZoom(id) {
      const s = get();
      const target = id ?? s.activeBlock;
      commit({ zoom: s.zoom === target ? null : target, activeBlock: target });
    },

    moveBlock(source, target, side, outer) {
      const s = get();
      const tab = activeTabOf(s);
      if (tab) commit({ tabs: withRoot(s.tabs, tab.id, move(tab.root, source, target, side, outer)) });
    },

    swapBlocks(a, b) {
      const s = get();
      const tab = activeTabOf(s);
      if (tab) commit({ tabs: withRoot(s.tabs, tab.id, swap(tab.root, a, b)) });
    },

    moveBlockToTab(blockId, tabId) {
      const s = get();
      const source = tabOf(s.tabs, blockId);
      const target = s.tabs.find((t) => t.id === tabId);
      if (!source || !target || source.id === tabId) return;
      const block = find(source.root, blockId)!;
      const last = s.lastBlock[tabId];
      const anchor = last !== undefined && find(target.root, last) ? last : leaves(target.root).at(-1)!.id;
      const placed = adjustDockTarget(target.root, anchor, "right", room());
      let tabs = withRoot(s.tabs, tabId, insertBeside(target.root, placed.targetId, placed.side, block, 0.5));
      let nextId = s.nextId;
      const rest = remove(source.root, blockId);
      if (rest) tabs = withRoot(tabs, source.id, ensureShown(rest));
      else {
        const out = emptied(tabs, source, nextId);
        tabs = out.tabs;
        if (out.used) nextId += 1;
      }
      const lastBlock = withEntry(s.lastBlock, s.activeTab, s.activeBlock === blockId ? null : s.activeBlock);
      commit({
        tabs,
        nextId,
        activeTab: tabId,
        activeBlock: blockId,
        lastBlock,
        zoom: s.zoom === blockId ? null : s.zoom,
        dragOverTab: null,
      });
    },

    moveBlockToNewTab(blockId, title) {
      const s = get();
      const source = tabOf(s.tabs, blockId);
      if (!source) return;
      if (s.tabs.length === 1 && leaves(source.root).length === 1) return;
      const block = find(source.root, blockId)!;
      const tabId = s.nextId;
      let nextId = s.nextId + 1;
      const fresh: Tab = { id: tabId, title, root: ensureShown(block), signal: null };
      let tabs = [...s.tabs, fresh];
      const rest = remove(source.root, blockId);
      if (rest) tabs = withRoot(tabs, source.id, ensureShown(rest));
      else {
        const out = emptied(tabs, source, nextId);
        tabs = out.tabs;
        if (out.used) nextId += 1;
      }
      commit({
        tabs,
        nextId,
        activeTab: tabId,
        activeBlock: blockId,
        lastBlock: withEntry(s.lastBlock, s.activeTab, s.activeBlock === blockId ? null : s.activeBlock),
        zoom: s.zoom === blockId ? null : s.zoom,
      });
    },

    resizeSplit(before, after, delta, total) {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const pair = findResizePair(tab.root, before, after);
      if (!pair) return;
      commit({ tabs: withRoot(s.tabs, tab.id, resize(tab.root, pair.path, pair.from, pair.to, delta, total)) });
    },

    evenBorders() {
      const s = get();
      const tab = activeTabOf(s);
      if (tab) commit({ tabs: withRoot(s.tabs, tab.id, even(tab.root)) });
    },

    setView(id, view) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      if (!tab) return;
      const root = mapBlock(tab.root, id, (b) => (b.view === view ? b : { ...b, view }));
      commit({ tabs: withRoot(s.tabs, tab.id, root) });
    },

    setRunning(id, running, tree) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      const block = tab && find(tab.root, id);
      if (!tab || !block) return;
      const sameTree = tree === undefined || (tree.length === block.tree.length && tree.every((n, i) => n === block.tree[i]));
      if (block.running === running && sameTree) return;
      const changed: BlockNode = { ...block, running, tree: tree ?? block.tree };
      let root = mapBlock(tab.root, id, () => changed);
      let tabs = withRoot(s.tabs, tab.id, root);
      const wasProgram = block.running !== null && block.running !== "" && !isShellName(block.running);
      const nowShell = running === null || running === "" || isShellName(running);
      if (wasProgram && nowShell && tab.signal === "waiting" && tab.signalFrom === id) {
        tabs = update(tabs, tab.id, { signal: null, signalFrom: undefined });
      }
      if (isAgentBlock(block, s.agents) !== isAgentBlock(changed, s.agents) && s.layoutWidth > 0) {
        const r = room();
        root = settleTab(makeRoom(root, id, r), activeIn(s, tab), r);
        tabs = withRoot(tabs, tab.id, root);
      }
      commit({ tabs });
    },

    setBlockNote(id, text) {
      commit({ tabs: setNote(get().tabs, id, text) });
    },

    fitBlock(id, pixels) {
      const s = get();
      const px = Math.round(pixels);
      const tab = tabOf(s.tabs, id);
      const block = tab && find(tab.root, id);
      if (!tab || !block || !Number.isFinite(px) || px <= 0 || block.fit === px) return;
      let root = mapBlock(tab.root, id, (b) => ({ ...b, fit: px }));
      if (s.layoutWidth > 0) root = settleTab(root, activeIn(s, tab), room());
      commit({ tabs: withRoot(s.tabs, tab.id, root) });
    },

    settleSizes() {
      const s = get();
      if (s.layoutWidth <= 0) return;
      const r = room();
      let changed = false;
      const tabs = s.tabs.map((t) => {
        const root = settleTab(t.root, activeIn(s, t), r);
        if (root === t.root) return t;
        changed = true;
        return { ...t, root };
      });
      if (!changed) return;
      const front = tabs.find((t) => t.id === s.activeTab);
      const active = front && find(front.root, s.activeBlock);
      const first = front && shownLeaves(front.root)[0];
      commit({ tabs, ...(active?.folded && first ? { activeBlock: first.id } : {}) });
    },

    setLayoutWidth(width) {
      if (get().layoutWidth !== width) commit({ layoutWidth: width });
    },

    setShares(map) {
      commit({ shares: cleanShares(map) });
    },

    setTiles(map) {
      if (!sameRects(get().tiles, map)) commit({ tiles: map });
    },

    setDockButtons(map) {
      if (!sameRects(get().dockButtons, map)) commit({ dockButtons: map });
    },

    setBlockDrag(on) {
      commit({ blockDrag: on });
    },

    setDragOverTab(id) {
      commit({ dragOverTab: id });
    },

    setDragOverStrip(on) {
      commit({ dragOverStrip: on });
    },

    tickBlock() {
      commit({ blockTick: get().blockTick + 1 });
    },
  };
}
