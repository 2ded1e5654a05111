// The finished turns of the agents and which of them were read.

import { addTurn, keepHistory } from "../agentText";
import type { HistoryEntry } from "../types";
import { type StoreContext } from "./shared";

export interface HistoryFields {
  history: HistoryEntry[];
}

export interface HistoryActions {
  setHistory(list: HistoryEntry[]): void;
  clearHistory(): void;
  noteFinish(entry: HistoryEntry): void;
  markHistoryRead(ids: number[]): void;
  markRead(ids: number[]): void;
  markUnread(ids: number[]): void;
}

export function historyFields(): HistoryFields {
  return {
    history: [],
  };
}

export function historySlice(ctx: StoreContext): HistoryActions {
  const { get, commit } = ctx;
  return {
    setHistory(list) {
      commit({ history: keepHistory(list) });
    },

    clearHistory() {
      commit({ history: [] });
    },

    noteFinish(entry) {
      const s = get();
      const cleared = s.history.map((e) => {
        if (e.block !== entry.block || !e.keptUnread) return e;
        const { keptUnread: _gone, ...rest } = e;
        return rest as HistoryEntry;
      });
      commit({ history: addTurn(cleared, entry) });
    },

    markHistoryRead(ids) {
      const s = get();
      let touched = false;
      const history = s.history.map((e) => {
        if (!ids.includes(e.block) || e.read === true || e.keptUnread) return e;
        touched = true;
        return { ...e, read: true };
      });
      if (touched) commit({ history });
    },

    markRead(ids) {
      const s = get();
      let touched = false;
      const history = s.history.map((e) => {
        if (!ids.includes(e.block) || (e.read === true && !e.keptUnread)) return e;
        touched = true;
        const { keptUnread: _gone, ...rest } = e;
        return { ...rest, read: true } as HistoryEntry;
      });
      if (touched) commit({ history });
    },

    markUnread(ids) {
      const s = get();
      const newest = new Map<number, HistoryEntry>();
      for (const e of s.history) {
        const seen = newest.get(e.block);
        if (ids.includes(e.block) && (!seen || e.at > seen.at)) newest.set(e.block, e);
      }
      if (newest.size === 0) return;
      const chosen = new Set(newest.values());
      commit({ history: s.history.map((e) => (chosen.has(e) ? { ...e, read: false, keptUnread: true } : e)) });
    },
  };
}
