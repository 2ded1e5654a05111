// The tab list and which tab and block are in front; restoring a session.

import { applySession, type SessionBody } from "../restore";
import { find, leaves, newBlock } from "../tree";
import { closeTabs as closeTabList, newTabTitle, setStatus, togglePin, update } from "../tabs";
import type { Tab, TabSignal, TabStatus } from "../types";
import { isTabColour } from "../views";
import type { AppFields } from "../store";
import { type HeldRequest, type StoreContext, firstShown, activeTabOf, inherited } from "./shared";

export interface TabsFields {
  tabs: Tab[];
  activeTab: number;
  activeBlock: number;
  nextId: number;
  lastBlock: Record<number, number>;
  renamingTab: number | null;
}

export interface TabsActions {
  addTab(view?: string): void;
  closeTab(id: number): void;
  closeTabs(ids: number[]): void;
  closeBlocks(ids: number[]): void;
  selectTab(id: number): void;
  renameTab(id: number, title: string): void;
  setRenamingTab(id: number | null): void;
  togglePinTab(id: number): void;
  setTabColour(id: number, name: string | null): void;
  setTabStatus(id: number, status: TabStatus | null): void;
  setSignal(id: number, signal: TabSignal | null, from?: number | null): void;
  clearSignals(): void;
  noticeActivity(): void;
  restore(session: SessionBody): void;
}

export function tabsFields(): TabsFields {
  return {
    tabs: [{ id: 1, title: "T1", root: newBlock(1), signal: null }],
    activeTab: 1,
    activeBlock: 1,
    nextId: 2,
    lastBlock: {},
    renamingTab: null,
  };
}

export function tabsSlice(ctx: StoreContext): TabsActions {
  const { get, commit, beside } = ctx;
  const isHeld = (op: HeldRequest["op"], view: string): boolean => ctx.hold(op, view);
  return {
    addTab(view = "terminal") {
      if (isHeld("addTab", view)) return;
      const s = get();
      const tabId = s.nextId;
      const blockId = s.nextId + 1;
      const tab: Tab = { id: tabId, title: newTabTitle(s.tabs), root: newBlock(blockId, view), signal: null };
      commit({
        tabs: [...s.tabs, tab],
        activeTab: tabId,
        activeBlock: blockId,
        lastBlock: { ...s.lastBlock, [s.activeTab]: s.activeBlock },
        nextId: s.nextId + 2,
        cwd: inherited(s, s.activeBlock, blockId),
      });
    },

    closeTab(id) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab || s.tabs.length < 2) return;
      for (const b of leaves(tab.root)) beside.layoutReasons.set(b.id, "");
      const tabs = s.tabs.filter((t) => t.id !== id);
      const activeTab = s.activeTab === id ? tabs[tabs.length - 1]!.id : s.activeTab;
      const front = tabs.find((t) => t.id === activeTab)!;
      commit({ tabs, activeTab, activeBlock: firstShown(front.root) });
    },

    closeTabs(ids) {
      const s = get();
      const next = closeTabList(s, ids);
      if (next === s) return;
      for (const t of s.tabs) if (ids.includes(t.id)) for (const b of leaves(t.root)) beside.layoutReasons.set(b.id, "");
      commit({ tabs: next.tabs, activeTab: next.activeTab, activeBlock: next.activeBlock });
    },

    closeBlocks(ids) {
      for (const id of ids) get().closeBlock(id);
    },

    selectTab(id) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab) return;
      const remembered = s.lastBlock[id];
      const activeBlock =
        remembered !== undefined && find(tab.root, remembered) && !find(tab.root, remembered)!.folded
          ? remembered
          : firstShown(tab.root);
      commit({
        tabs: update(s.tabs, id, { signal: null, signalFrom: undefined }),
        activeTab: id,
        activeBlock,
        lastBlock: { ...s.lastBlock, [s.activeTab]: s.activeBlock },
      });
    },

    renameTab(id, title) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab) return;
      const trimmed = title.trim();
      commit({ tabs: update(s.tabs, id, { title: trimmed === "" ? tab.title : trimmed, named: undefined }) });
    },

    setRenamingTab(id) {
      commit({ renamingTab: id });
    },

    togglePinTab(id) {
      commit({ tabs: togglePin(get().tabs, id) });
    },

    setTabColour(id, name) {
      commit({ tabs: update(get().tabs, id, { colour: isTabColour(name) ? name : undefined }) });
    },

    setTabStatus(id, status) {
      commit({ tabs: setStatus(get().tabs, id, status) });
    },

    setSignal(id, signal, from = null) {
      commit({ tabs: update(get().tabs, id, { signal, signalFrom: signal ? from : null }) });
    },

    clearSignals() {
      const s = get();
      if (s.tabs.every((t) => t.signal === null)) return;
      commit({
        tabs: s.tabs.map((t) => {
          if (t.signal === null) return t;
          const { signalFrom: _gone, ...rest } = t;
          return { ...rest, signal: null };
        }),
      });
    },

    noticeActivity() {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const ids = new Set(leaves(tab.root).map((b) => b.id));
      let touched = false;
      const history = s.history.map((e) => {
        if (!ids.has(e.block) || e.read === true || e.keptUnread) return e;
        touched = true;
        return { ...e, read: true };
      });
      const tabs = update(s.tabs, tab.id, { signal: null, signalFrom: undefined });
      commit({ tabs, ...(touched ? { history } : {}) });
    },

    restore(session) {
      const s = get();
      for (const t of s.tabs) for (const b of leaves(t.root)) beside.layoutReasons.set(b.id, "");
      const fields = applySession(session);
      if (!fields) return;
      commit(fields as Partial<AppFields>);
      // Blocks that came back under the same id were not removed; their marks
      // must not excuse a later loss.
      for (const t of get().tabs) for (const b of leaves(t.root)) beside.layoutReasons.delete(b.id);
    },
  };
}
