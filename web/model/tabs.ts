// Edits of the window's tab list. Like the tree edits, each returns its input
// object when nothing changes.

import { find, leaves, mapBlock } from "./tree";
import type { Tab, TabStatus } from "./types";
import { isTabStatus } from "./views";

/** "T" and the smallest number from 1 up that no tab has as its title. */
export function newTabTitle(tabs: readonly Tab[]): string {
  const titles = new Set(tabs.map((t) => t.title));
  let n = 1;
  while (titles.has(`T${n}`)) n++;
  return `T${n}`;
}

export function update(tabs: Tab[], id: number, fields: Partial<Tab>): Tab[] {
  const at = tabs.findIndex((t) => t.id === id);
  if (at < 0) return tabs;
  const tab = tabs[at]!;
  const keys = Object.keys(fields) as (keyof Tab)[];
  if (keys.every((k) => tab[k] === fields[k])) return tabs;
  const next = { ...tab, ...fields };
  for (const k of keys) if (fields[k] === undefined) delete next[k];
  const out = tabs.slice();
  out[at] = next as Tab;
  return out;
}

/** Move tab movedId to the place tab targetId had; pinned and unpinned tabs do not mix. */
export function reorder(tabs: Tab[], movedId: number, targetId: number): Tab[] {
  if (movedId === targetId) return tabs;
  const from = tabs.findIndex((t) => t.id === movedId);
  const to = tabs.findIndex((t) => t.id === targetId);
  if (from < 0 || to < 0) return tabs;
  if (!!tabs[from]!.pinned !== !!tabs[to]!.pinned) return tabs;
  const out = tabs.slice();
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved!);
  return out;
}

export function pinOrder(tabs: Tab[]): Tab[] {
  const pinned = tabs.filter((t) => t.pinned);
  const rest = tabs.filter((t) => !t.pinned);
  const out = [...pinned, ...rest];
  return out.every((t, i) => t === tabs[i]) ? tabs : out;
}

export function togglePin(tabs: Tab[], id: number): Tab[] {
  const tab = tabs.find((t) => t.id === id);
  if (!tab) return tabs;
  return pinOrder(update(tabs, id, { pinned: tab.pinned ? undefined : true }));
}

export function othersToClose(tabs: readonly Tab[], id: number): number[] {
  return tabs.filter((t) => t.id !== id && !t.pinned).map((t) => t.id);
}

export function rightToClose(tabs: readonly Tab[], id: number): number[] {
  const at = tabs.findIndex((t) => t.id === id);
  if (at < 0) return [];
  return tabs
    .slice(at + 1)
    .filter((t) => !t.pinned)
    .map((t) => t.id);
}

export interface TabsState {
  tabs: Tab[];
  activeTab: number;
  activeBlock: number;
}

/** Close several tabs; the same state when none would remain or none goes. */
export function closeTabs<S extends TabsState>(state: S, ids: readonly number[]): S {
  const gone = new Set(ids);
  const tabs = state.tabs.filter((t) => !gone.has(t.id));
  if (tabs.length === 0 || tabs.length === state.tabs.length) return state;
  if (tabs.some((t) => t.id === state.activeTab)) return { ...state, tabs };
  const last = tabs[tabs.length - 1]!;
  return { ...state, tabs, activeTab: last.id, activeBlock: leaves(last.root)[0]!.id };
}

export function setStatus(tabs: Tab[], id: number, status: TabStatus | null): Tab[] {
  if (status !== null && !isTabStatus(status)) return tabs;
  return update(tabs, id, { status: status ?? undefined });
}

/** A block note as kept: one line, at most 120 characters, cut at a word when it can be. */
export function cleanNote(text: string): string {
  const flat = text.replace(/\s+/g, " ").trim();
  if (flat.length <= 120) return flat;
  let cut = flat.slice(0, 120);
  const space = cut.lastIndexOf(" ");
  if (space > 60) cut = cut.slice(0, space);
  return cut.trimEnd() + "…";
}

export function setNote(tabs: Tab[], blockId: number, text: string): Tab[] {
  const at = tabs.findIndex((t) => find(t.root, blockId) !== undefined);
  if (at < 0) return tabs;
  const note = cleanNote(text);
  const tab = tabs[at]!;
  const root = mapBlock(tab.root, blockId, (b) => {
    if ((b.note ?? "") === note) return b;
    const { note: _gone, ...rest } = b;
    return note === "" ? rest : { ...rest, note };
  });
  if (root === tab.root) return tabs;
  const out = tabs.slice();
  out[at] = { ...tab, root };
  return out;
}

/** The fields of a tab that a session keeps. */
export function tabRecord(tab: Tab): Pick<Tab, "id" | "title" | "root" | "colour" | "pinned" | "status" | "asleep"> {
  const out: Pick<Tab, "id" | "title" | "root" | "colour" | "pinned" | "status" | "asleep"> = {
    id: tab.id,
    title: tab.title,
    root: tab.root,
  };
  if (tab.colour !== undefined) out.colour = tab.colour;
  if (tab.pinned) out.pinned = true;
  if (tab.status !== undefined) out.status = tab.status;
  if (tab.asleep !== undefined) out.asleep = tab.asleep;
  return out;
}
