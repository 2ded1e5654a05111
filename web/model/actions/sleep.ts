// Sleeping tabs, as pure steps over the tab list: which blocks keep a shell,
// what a tab holds while asleep, and the folder a block wakes in.

import { leaves } from "../tree";
import type { BlockNode, LayoutNode, SleepRecord, Tab } from "../types";
import { isShellView } from "../views";

/** The blocks of a tree that run a shell (terminal, agent and ssh views), in tree order. */
export function shellBlocks(root: LayoutNode): BlockNode[] {
  return leaves(root).filter((b) => isShellView(b.view));
}

export function canSleep(tab: Tab): boolean {
  return !tab.asleep && shellBlocks(tab.root).length > 0;
}

/** The asleep entries whose block is still in the tab. */
export function heldIn(tab: Tab): Array<[number, SleepRecord]> {
  if (!tab.asleep) return [];
  const ids = new Set(leaves(tab.root).map((b) => b.id));
  return Object.entries(tab.asleep)
    .map(([k, r]) => [Number(k), r] as [number, SleepRecord])
    .filter(([id]) => ids.has(id));
}

export const validSession = (id: unknown): id is string => typeof id === "string" && /^[A-Za-z0-9_-]{1,128}$/.test(id);

export function canResume(r: SleepRecord, agents?: Record<string, { resume?: unknown }>): boolean {
  if (!r.resume || !r.agent || !validSession(r.session)) return false;
  if (!agents) return true;
  const spec = agents[r.agent];
  return !!spec && typeof spec.resume === "string" && spec.resume !== "";
}

export function resumable(tab: Tab, agents?: Record<string, { resume?: unknown }>): Array<[number, SleepRecord]> {
  return heldIn(tab).filter(([, r]) => canResume(r, agents));
}

function quiet(root: LayoutNode, ids: ReadonlySet<number>): LayoutNode {
  if (root.kind === "block") return ids.has(root.id) ? { ...root, running: null, tree: [] } : root;
  return { ...root, children: root.children.map((c) => quiet(c, ids)) };
}

/** The tab asleep: its records kept, its slept blocks running nothing, its signal cleared. */
export function asleepNow(tab: Tab, records: Record<number, SleepRecord>): Tab {
  const ids = new Set(Object.keys(records).map(Number));
  return { ...tab, root: quiet(tab.root, ids), asleep: records, signal: null, signalFrom: null };
}

/** The tab awake again: only its asleep member goes. */
export function wokenNow(tab: Tab): Tab {
  const { asleep: _gone, ...rest } = tab;
  return rest;
}

/** The parents of a folder from itself up to "/", trailing slashes removed first. */
export function folderAndParents(folder: string): string[] {
  let f = folder.replace(/\/+$/, "");
  if (f === "") return ["/"];
  const out: string[] = [];
  while (f !== "") {
    out.push(f);
    const slash = f.lastIndexOf("/");
    if (slash <= 0) break;
    f = f.slice(0, slash);
  }
  out.push("/");
  return [...new Set(out)];
}

/** The title a tab takes from its agent's task: the first line, blanks made single, cut at 24 characters. */
export function taskTitle(text: string): string | null {
  const line = text.split("\n").map((l) => l.replace(/\s+/g, " ").trim()).find((l) => l !== "");
  if (!line) return null;
  if (/^(\[Image #\d+\]\s*)+$/.test(line)) return null;
  const chars = [...line];
  if (chars.length <= 24) return line;
  const head = chars.slice(0, 24).join("");
  const blank = head.lastIndexOf(" ");
  const cut = blank > 12 ? head.slice(0, blank) : head;
  return cut.trim() + "…";
}

/**
 * Tab titles by their agent's task. A tab with a default title ("T" and
 * digits) or one named "task" takes the first line of its oldest question
 * while the setting is on and an agent runs there; otherwise a "task" tab
 * goes back to the first free default title. The same list when nothing changes.
 */
export function taskNames(
  tabs: Tab[],
  history: readonly { block: number; asked?: string; at: number }[],
  runsAgent: (b: BlockNode, tab: Tab) => boolean,
  on: boolean,
): Tab[] {
  let changed = false;
  const out = tabs.map((tab) => {
    const isDefault = /^T\d+$/.test(tab.title);
    if (!isDefault && tab.named !== "task") return tab;
    const blocks = leaves(tab.root);
    const running = blocks.some((b) => runsAgent(b, tab));
    if (!on || !running) {
      if (tab.named !== "task") return tab;
      const used = new Set(tabs.filter((t) => t !== tab).map((t) => t.title));
      let k = 1;
      while (used.has(`T${k}`)) k++;
      changed = true;
      const { named: _gone, ...rest } = tab;
      return { ...rest, title: `T${k}` };
    }
    if (tab.named === "task") return tab;
    const ids = new Set(blocks.map((b) => b.id));
    const asked = history
      .filter((h) => ids.has(h.block) && typeof h.asked === "string")
      .sort((a, b) => a.at - b.at)
      .map((h) => taskTitle(h.asked!))
      .find((t) => t !== null);
    if (!asked || asked === tab.title) return tab;
    changed = true;
    return { ...tab, title: asked, named: "task" as const };
  });
  return changed ? out : tabs;
}
