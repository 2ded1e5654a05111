// Closing a block or a tab can lose work: a program still running, an agent,
// an unsaved editor. These rules decide which closes go ahead at once and
// which first raise the close question, and carry out the answer.

import type { AppStore } from "./store";
import { find, leaves, tabOf } from "./tree";
import type { Agents, BlockNode, CloseRequest, LayoutNode, Tab } from "./types";
import { blockAgent, isPlainTerminalView, isShellName, programName, viewKind } from "./views";

export type CloseScope = "block" | "blocks" | "tab" | "tabs";

/** The name of what runs in a block, or null when only its shell does. */
export function whatRuns(block: BlockNode, agents: Agents): string | null {
  let programs = block.tree.filter((n) => n !== "");
  if (programs.length === 0 && block.running && !isShellName(block.running)) programs = [block.running];
  if (programs.length === 0) return null;
  const agent = blockAgent(block, agents);
  if (agent !== null) return agents[agent]?.label || agent;
  return programName(programs.find((p) => !isShellName(p)) ?? programs[0]!);
}

function blockIn(tabs: readonly Tab[], id: number): BlockNode | undefined {
  const tab = tabOf(tabs, id);
  return tab && find(tab.root, id);
}

export function blockAsks(id: number, tabs: readonly Tab[], agents: Agents, unsaved: Record<number, boolean>): boolean {
  const block = blockIn(tabs, id);
  if (!block) return false;
  return unsaved[id] === true || whatRuns(block, agents) !== null;
}

export function tabAsks(id: number, tabs: readonly Tab[], agents: Agents, unsaved: Record<number, boolean>): boolean {
  const tab = tabs.find((t) => t.id === id);
  return !!tab && leaves(tab.root).some((b) => blockAsks(b.id, tabs, agents, unsaved));
}

/** The only block of a pinned tab, while other tabs exist, closes as its tab. */
function pinnedAlone(id: number, tabs: readonly Tab[]): Tab | undefined {
  const tab = tabOf(tabs, id);
  if (!tab || !tab.pinned || tabs.length < 2) return undefined;
  return leaves(tab.root).length === 1 ? tab : undefined;
}

export type CloseReason = "cross" | "action" | "board" | "question" | string;

export function requestBlockClose(store: AppStore, id: number, reason: CloseReason): void {
  const s = store.getState();
  if (blockAsks(id, s.tabs, s.agents, s.unsaved)) {
    s.askClosing({ kind: "block", id });
    return;
  }
  const pinned = pinnedAlone(id, s.tabs);
  if (pinned) {
    s.askClosing({ kind: "tab", id: pinned.id });
    return;
  }
  store.beside.journalReasons.set(id, reason);
  s.closeBlock(id);
}

export function requestBlocksClose(store: AppStore, ids: number[], reason: CloseReason): void {
  const s = store.getState();
  if (ids.length === 0) return;
  if (ids.some((id) => blockAsks(id, s.tabs, s.agents, s.unsaved) || pinnedAlone(id, s.tabs))) {
    s.askClosing({ kind: "blocks", id: ids[0]!, ids });
    return;
  }
  for (const id of ids) store.beside.journalReasons.set(id, reason);
  s.closeBlocks(ids);
}

export function requestTabClose(store: AppStore, id: number): void {
  const s = store.getState();
  const tab = s.tabs.find((t) => t.id === id);
  if (!tab) return;
  if (tab.pinned || tabAsks(id, s.tabs, s.agents, s.unsaved)) {
    s.askClosing({ kind: "tab", id });
    return;
  }
  s.closeTab(id);
}

export function requestTabsClose(store: AppStore, ids: number[]): void {
  const s = store.getState();
  if (ids.length === 0) return;
  if (ids.some((id) => tabAsks(id, s.tabs, s.agents, s.unsaved))) {
    s.askClosing({ kind: "tabs", id: ids[0]!, ids });
    return;
  }
  s.closeTabs(ids);
}

export function requestClose(store: AppStore, scope: "block" | "tab", id: number): void {
  if (scope === "block") requestBlockClose(store, id, "action");
  else requestTabClose(store, id);
}

export interface CloseAnswerDeps {
  /** Puts a tab to sleep with the given shell blocks; the tab actions own it. */
  sleepTab?: (tabId: number, shells: number[]) => void;
}

/** Carry out the person's answer to the pending close question. */
export function answerClose(store: AppStore, yes: boolean, deps: CloseAnswerDeps = {}): void {
  const s = store.getState();
  const request = s.closing;
  s.askClosing(null);
  if (!request || !yes) return;
  if (request.sleep) {
    deps.sleepTab?.(request.id, request.shells ?? []);
    return;
  }
  switch (request.kind) {
    case "block":
      store.beside.journalReasons.set(request.id, "question");
      s.closeBlock(request.id);
      return;
    case "tabs":
      s.closeTabs(request.ids ?? [request.id]);
      return;
    case "tab":
      s.closeTab(request.id);
      return;
    case "blocks":
      closeConfirmedBlocks(store, request.ids ?? [request.id]);
      return;
  }
}

function closeConfirmedBlocks(store: AppStore, ids: number[]): void {
  const s = store.getState();
  for (const id of ids) store.beside.journalReasons.set(id, "question");
  let blocks = ids;
  if (s.tabs.length >= 2 && !ids.some((id) => blockAsks(id, s.tabs, s.agents, s.unsaved))) {
    let pinnedTabs = s.tabs.filter((t) => {
      const all = leaves(t.root);
      return t.pinned && all.length === 1 && ids.includes(all[0]!.id);
    });
    // Closing them all would leave the window without a tab: the last one stays.
    if (pinnedTabs.length === s.tabs.length) pinnedTabs = pinnedTabs.slice(0, -1);
    if (pinnedTabs.length > 0) {
      const gone = new Set(pinnedTabs.flatMap((t) => leaves(t.root).map((b) => b.id)));
      s.closeTabs(pinnedTabs.map((t) => t.id));
      blocks = ids.filter((id) => !gone.has(id));
    }
  }
  store.getState().closeBlocks(blocks);
}

export type CloseState = "asks" | "ended" | "gone";

export interface CloseStateInput {
  tabs: readonly Tab[];
  agents: Agents;
  unsaved: Record<number, boolean>;
}

/** Where a pending request stands, for the dialog. */
export function closeState(request: CloseRequest, state: CloseStateInput): CloseState {
  const { tabs, agents, unsaved } = state;
  if (request.sleep || request.kind === "blocks") return "asks";
  if (request.kind === "block") {
    if (!blockIn(tabs, request.id)) return "gone";
    return blockAsks(request.id, tabs, agents, unsaved) ? "asks" : "ended";
  }
  const ids = request.kind === "tabs" ? (request.ids ?? [request.id]) : [request.id];
  const present = tabs.filter((t) => ids.includes(t.id));
  if (present.length === 0) return "gone";
  return present.some((t) => t.pinned || tabAsks(t.id, tabs, agents, unsaved)) ? "asks" : "ended";
}

export interface RunningThing {
  tab: string;
  block: number;
  what: string;
}

function scopeBlocks(scope: CloseScope, id: number, tabs: readonly Tab[], ids?: number[]): Array<{ tab: Tab; block: BlockNode }> {
  const out: Array<{ tab: Tab; block: BlockNode }> = [];
  const pick = (blockIds: number[]): void => {
    for (const b of blockIds) {
      const tab = tabOf(tabs, b);
      const block = tab && find(tab.root, b);
      if (tab && block) out.push({ tab, block });
    }
  };
  const wholeTabs = (tabIds: number[]): void => {
    for (const t of tabs) if (tabIds.includes(t.id)) for (const block of leaves(t.root)) out.push({ tab: t, block });
  };
  if (scope === "block") pick([id]);
  else if (scope === "blocks") pick(ids ?? [id]);
  else if (scope === "tab") wholeTabs([id]);
  else wholeTabs(ids ?? [id]);
  return out;
}

export function runningIn(
  scope: CloseScope,
  id: number,
  tabs: readonly Tab[],
  agents: Agents,
  ids?: number[],
): RunningThing[] {
  const out: RunningThing[] = [];
  for (const { tab, block } of scopeBlocks(scope, id, tabs, ids)) {
    const what = whatRuns(block, agents);
    if (what !== null) out.push({ tab: tab.title, block: block.id, what });
  }
  return out;
}

export interface UnsavedThing {
  block: number;
  name: string;
  page: boolean;
}

function hostOf(address: string): string {
  try {
    return new URL(address).host || address;
  } catch {
    return address;
  }
}

export function unsavedIn(
  scope: CloseScope,
  id: number,
  tabs: readonly Tab[],
  unsaved: Record<number, boolean>,
  ids?: number[],
  pageAddress: Record<number, string> = {},
): UnsavedThing[] {
  const out: UnsavedThing[] = [];
  for (const { block } of scopeBlocks(scope, id, tabs, ids)) {
    if (unsaved[block.id] !== true) continue;
    const view = block.view ?? "terminal";
    const kind = viewKind(view);
    const rest = view.slice(kind.length + 1);
    if (kind === "plugin" && scope === "block") out.push({ block: block.id, name: rest, page: true });
    else if (kind === "web") out.push({ block: block.id, name: hostOf(pageAddress[block.id] ?? rest), page: true });
    else if (kind === "editor") out.push({ block: block.id, name: rest.split("/").filter((p) => p !== "").at(-1) ?? rest, page: false });
  }
  return out;
}

export function allUnsaved(tabs: readonly Tab[], unsaved: Record<number, boolean>, pageAddress: Record<number, string> = {}): UnsavedThing[] {
  return unsavedIn(
    "tabs",
    tabs[0]?.id ?? 0,
    tabs,
    unsaved,
    tabs.map((t) => t.id),
    pageAddress,
  );
}

export function runningAll(tabs: readonly Tab[], agents: Agents): RunningThing[] {
  return runningIn(
    "tabs",
    tabs[0]?.id ?? 0,
    tabs,
    agents,
    tabs.map((t) => t.id),
  );
}

/** How many of each running thing, the most common first. */
export function runningCounts(list: readonly RunningThing[]): Array<{ what: string; count: number }> {
  const counts = new Map<string, number>();
  for (const r of list) counts.set(r.what, (counts.get(r.what) ?? 0) + 1);
  return [...counts.entries()]
    .map(([what, count]) => ({ what, count }))
    .sort((a, b) => b.count - a.count || (a.what < b.what ? -1 : a.what > b.what ? 1 : 0));
}

/** A tab's first agent block, else its first terminal block. */
export function firstAgentOrShell(root: LayoutNode, agents: Agents): BlockNode | null {
  const all = leaves(root);
  return all.find((b) => blockAgent(b, agents) !== null) ?? all.find((b) => isPlainTerminalView(b.view)) ?? null;
}
