// What the store's slices share: the records they keep, the context each
// slice's operations reach the store through, and the pure helpers they use.

import { find, leaves, newBlock, shownLeaves, tabOf } from "../tree";
import type { LayoutNode, Rect, Tab } from "../types";
import type { Room } from "../widths";
import type { AppFields, AppState } from "../store";

/** A request a view acts on once: `at` grows by one with every ask. */
export interface CountedRequest {
  at: number;
  block: number | null;
  [detail: string]: unknown;
}

/** Whether a view should act on a counted request: a new ask, for its block or for every block. */
export function actsOn(request: CountedRequest | null, handledAt: number, block: number): boolean {
  return request !== null && request.at !== handledAt && (request.block === null || request.block === block);
}

export interface MenuRecord {
  x?: number;
  y?: number;
  id: number;
  view?: string;
  block?: number;
  [key: string]: unknown;
}

export interface FindBar {
  block: number;
  text: string;
  found: number;
}

export interface CopyRecord {
  path: string;
  made?: number;
  [key: string]: unknown;
}

/** A view-opening request collected while actions are held. */
export interface HeldRequest {
  op: "addTab" | "showView" | "openView" | "newBlock";
  view: string;
}

/** The tables kept beside the store, not in it. */
export interface Beside {
  /** Block id to the reason the layout log reads ("" for an ordinary removal). */
  layoutReasons: Map<number, string>;
  /** Block id to the close reason the journal reads ("question", "action", "cross", …). */
  journalReasons: Map<number, string>;
  /** Block id to the line its terminal types when it next starts ("" means start plainly). */
  startLines: Map<number, string>;
  /** Collected view-opening requests while actions are held; null when not holding. */
  held: HeldRequest[] | null;
  /** The current configuration and settings, as the root view last handed them. */
  config: unknown;
  settings: Record<string, unknown>;
  /** Whether the dock side was read from the settings once already. */
  dockSideRead: boolean;
  now: () => number;
}

/** What every slice's operations reach the store through. */
export interface StoreContext {
  beside: Beside;
  get(): AppState;
  /** Every change goes through the store's one finishing step. */
  commit(change: Partial<AppFields>): void;
  room(): Room;
  /** Collects a view-opening request while actions are held; false when not holding. */
  hold(op: HeldRequest["op"], view: string): boolean;
}

const SETTINGS_SECTIONS = ["general", "themes", "agents", "safety", "signals", "voice", "window", "terminal", "keys", "data"];
const FORMER_SECTIONS: Record<string, string> = {
  skins: "themes",
  looks: "themes",
  workspaces: "window",
  monitor: "window",
  shell: "terminal",
  secrets: "terminal",
  buttons: "keys",
  faults: "data",
};

export function settingsSectionName(name: string): string {
  if (SETTINGS_SECTIONS.includes(name)) return name;
  return FORMER_SECTIONS[name] ?? "general";
}

/** Everything besides a tree that the width settling reads, from the store's fields. */
export function roomOf(s: AppFields): Room {
  return {
    W: s.layoutWidth,
    shares: s.shares,
    widths: s.widths,
    places: s.places,
    filesSide: s.filesSide,
    dockSide: s.dockSide,
    fontSize: s.fontSize,
    agents: s.agents,
  };
}

export function withRoot(tabs: Tab[], tabId: number, root: LayoutNode): Tab[] {
  const at = tabs.findIndex((t) => t.id === tabId);
  if (at < 0 || tabs[at]!.root === root) return tabs;
  const out = tabs.slice();
  out[at] = { ...tabs[at]!, root };
  return out;
}

export function withEntry<V>(map: Record<number, V>, id: number, value: V | null | undefined): Record<number, V> {
  if (value === null || value === undefined) {
    if (!Object.hasOwn(map, id)) return map;
    const out = { ...map };
    delete out[id];
    return out;
  }
  if (map[id] === value) return map;
  return { ...map, [id]: value };
}

const sameRect = (a: Rect | undefined, b: Rect | undefined): boolean =>
  !!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;

export function sameRects<K extends string | number>(a: Record<K, Rect>, b: Record<K, Rect>): boolean {
  const ka = Object.keys(a) as K[];
  const kb = Object.keys(b) as K[];
  return ka.length === kb.length && ka.every((k) => sameRect(a[k], b[k]));
}

export function counts(tab: Tab): string {
  const all = leaves(tab.root);
  return `${all.length}/${all.filter((b) => b.folded).length}`;
}

/** The block a tab makes active when it has no better one: its first shown block. */
export function firstShown(root: LayoutNode): number {
  return (shownLeaves(root)[0] ?? leaves(root)[0]!).id;
}

/** The block a tab's settling protects: the active block when it is there, else the one it had last. */
export function activeIn(s: AppFields, tab: Tab): number {
  if (find(tab.root, s.activeBlock)) return s.activeBlock;
  const last = s.lastBlock[tab.id];
  return last !== undefined && find(tab.root, last) ? last : -1;
}

export const activeTabOf = (s: AppFields): Tab | undefined => s.tabs.find((t) => t.id === s.activeTab);

export const counted = (prev: CountedRequest | null, block: number | null, details: Record<string, unknown> = {}): CountedRequest => ({
  ...details,
  at: (prev?.at ?? 0) + 1,
  block,
});

/** The folder a new block opened from block `from` starts in. */
export const inherited = (s: AppFields, from: number, newId: number, cwd = s.cwd): Record<number, string> => {
  if (!s.restoreCwd) return cwd;
  const tab = tabOf(s.tabs, from);
  const block = tab && find(tab.root, from);
  if (!block || block.host !== undefined) return cwd;
  const folder = s.opensIn[from] ?? s.cwd[from];
  return folder === undefined ? cwd : { ...cwd, [newId]: folder };
};

/** The tab an opening acts in: the acting block's tab, or the active tab. */
export const actingTab = (s: AppFields): Tab | undefined =>
  (s.actingBlock !== null ? tabOf(s.tabs, s.actingBlock) : undefined) ?? activeTabOf(s);

/** A tab's emptied tree: removed, or a fresh terminal when pinned. */
export const emptied = (tabs: Tab[], tab: Tab, freshId: number): { tabs: Tab[]; used: boolean } =>
  tab.pinned
    ? { tabs: withRoot(tabs, tab.id, newBlock(freshId)), used: true }
    : { tabs: tabs.filter((t) => t.id !== tab.id), used: false };
