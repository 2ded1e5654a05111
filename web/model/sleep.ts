// Sleeping tabs keep a record per shell block so that waking can resume each
// agent. Every change of the tab list passes through here before it is
// stored, so that a tab which is no longer fully asleep wakes properly: its
// blocks start a plain shell instead of waiting for a resume that will not come.

import { contains, leaves } from "./tree";
import type { LayoutNode, Tab } from "./types";
import { isShellView, viewKind } from "./views";

function asleepIds(tabs: readonly Tab[]): Set<number> {
  const out = new Set<number>();
  for (const t of tabs) if (t.asleep) for (const k of Object.keys(t.asleep)) out.add(Number(k));
  return out;
}

function plainTerminals(root: LayoutNode, ids: Set<number>): LayoutNode {
  if (root.kind === "block") {
    if (!ids.has(root.id)) return root;
    const kind = viewKind(root.view);
    return kind === "agent" || kind === "ssh" ? { ...root, view: "terminal" } : root;
  }
  let changed = false;
  const children = root.children.map((c) => {
    const next = plainTerminals(c, ids);
    if (next !== c) changed = true;
    return next;
  });
  return changed ? { ...root, children } : root;
}

/**
 * The tab list to store in place of next. Blocks that woke get the empty
 * start line in startLines (start the shell plainly), and agent and ssh views
 * among them become plain terminals.
 */
export function reconcileSleep(prev: readonly Tab[], next: Tab[], startLines: Map<number, string>): Tab[] {
  const before = asleepIds(prev);
  const wake = new Set<number>();
  let tabs = next;
  if (next.some((t) => t.asleep)) {
    let changed = false;
    tabs = next.map((t) => {
      if (!t.asleep) return t;
      const records = t.asleep;
      const blocks = leaves(t.root);
      const awake = blocks.some((b) => isShellView(b.view) && !Object.hasOwn(records, b.id));
      if (awake) {
        for (const b of blocks) if (Object.hasOwn(records, b.id) && !startLines.has(b.id)) wake.add(b.id);
        const { asleep: _gone, ...rest } = t;
        changed = true;
        return rest;
      }
      const ids = new Set(blocks.map((b) => b.id));
      const kept = Object.fromEntries(Object.entries(records).filter(([k]) => ids.has(Number(k))));
      if (Object.keys(kept).length === Object.keys(records).length) return t;
      changed = true;
      if (Object.keys(kept).length === 0) {
        const { asleep: _gone, ...rest } = t;
        return rest;
      }
      return { ...t, asleep: kept };
    });
    if (!changed) tabs = next;
  }
  const still = asleepIds(tabs);
  for (const id of before) {
    if (!still.has(id) && !startLines.has(id) && contains(tabs, id)) wake.add(id);
  }
  if (wake.size === 0) return tabs;
  for (const id of wake) startLines.set(id, "");
  let changed = tabs !== next;
  const out = tabs.map((t) => {
    const root = plainTerminals(t.root, wake);
    if (root === t.root) return t;
    changed = true;
    return { ...t, root };
  });
  return changed ? out : next;
}
