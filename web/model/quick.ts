// Quick commands as the window keeps and shows them: the lists the core
// answers, cached per folder with one global list shared by all folders; the
// block menu's section; what the panel refuses before calling the core; and
// what running an entry types. Texts are the language tables' keys.

import type { Agents, BlockNode } from "./types";
import { agentOfPrograms } from "./views";

export type QuickKind = "command" | "prompt";

export interface QuickCommand {
  id: string;
  label: string;
  kind: QuickKind;
  text: string;
  enter: boolean;
}

export interface QuickLists {
  global: QuickCommand[];
  project: QuickCommand[];
  root: string | null;
  name: string | null;
}

export interface QuickCache {
  byFolder: Record<string, Omit<QuickLists, "global">>;
  global: QuickCommand[];
}

export const emptyQuickCache: QuickCache = { byFolder: {}, global: [] };

/** An answer of quick_read, quick_add or quick_remove replaces its folder's lists and the global list everywhere. */
export function quickCacheTake(cache: QuickCache, folder: string | null, answer: QuickLists): QuickCache {
  const { global, ...project } = answer;
  const byFolder = folder === null ? cache.byFolder : { ...cache.byFolder, [folder]: project };
  return { byFolder, global };
}

/** The lists a folder shows from the cache; nothing known yet for the folder gives an empty project. */
export function quickListsOf(cache: QuickCache, folder: string | null): QuickLists {
  const project = folder === null ? undefined : cache.byFolder[folder];
  return { global: cache.global, project: project?.project ?? [], root: project?.root ?? null, name: project?.name ?? null };
}

/** The entry with this id, the project's list first. */
export function quickFind(lists: QuickLists, id: string): QuickCommand | undefined {
  return lists.project.find((c) => c.id === id) ?? lists.global.find((c) => c.id === id);
}

/** Where a block's agent stands, for prompts. */
export type AgentHere = "running" | "stopped" | "none";

/**
 * An agent's block whose agent program has ended is "stopped"; a terminal
 * running an agent program is "running"; anything else has none.
 */
export function agentHere(block: BlockNode, agents: Agents): AgentHere {
  const names = block.tree.length > 0 ? block.tree : block.running ? [block.running] : [];
  const live = agentOfPrograms(names, agents) !== null;
  if (typeof block.view === "string" && block.view.startsWith("agent:")) return live ? "running" : "stopped";
  return live ? "running" : "none";
}

const entryOf = (v: unknown): QuickCommand | null => {
  if (!v || typeof v !== "object") return null;
  const e = v as Record<string, unknown>;
  if (typeof e.id !== "string" || typeof e.label !== "string" || typeof e.text !== "string") return null;
  if (e.kind !== "command" && e.kind !== "prompt") return null;
  return { id: e.id, label: e.label, kind: e.kind, text: e.text, enter: e.enter !== false };
};

/** The core's answer as lists; null when it is not of that shape, so that the cache stays as it was. */
export function quickAnswer(v: unknown): QuickLists | null {
  if (!v || typeof v !== "object") return null;
  const a = v as Record<string, unknown>;
  if (!Array.isArray(a.global) || !Array.isArray(a.project)) return null;
  const list = (xs: unknown[]) => xs.map(entryOf).filter((e): e is QuickCommand => e !== null);
  return {
    global: list(a.global),
    project: list(a.project),
    root: typeof a.root === "string" ? a.root : null,
    name: typeof a.name === "string" ? a.name : null,
  };
}

export type QuickScope = "project" | "global";

/** The panel's "Kept for" choices: the project only when the folder has one, and it comes first. */
export function quickScopes(lists: QuickLists): QuickScope[] {
  return lists.root !== null ? ["project", "global"] : ["global"];
}

/** The panel's "Saved" rows: the project's entries, then the global ones, each with the list it is removed from. */
export function quickSaved(lists: QuickLists): Array<{ scope: QuickScope; entry: QuickCommand }> {
  return [
    ...lists.project.map((entry) => ({ scope: "project" as const, entry })),
    ...lists.global.map((entry) => ({ scope: "global" as const, entry })),
  ];
}

export type QuickMenuItem =
  | { kind: "heading"; text: string; translate: boolean }
  | { kind: "entry"; action: string; label: string; hint: string; icon: "chat" | "terminal"; note?: string; unavailable?: string }
  | { kind: "empty"; text: string; reason: string }
  | { kind: "add"; action: "quick.add"; text: string }
  | { kind: "separator" };

const lineBreak = /[\r\n]/;

function entryItem(c: QuickCommand, agent: AgentHere): QuickMenuItem {
  const item: QuickMenuItem = {
    kind: "entry",
    action: `quick.run:${c.id}`,
    label: c.label,
    hint: c.text,
    icon: c.kind === "prompt" ? "chat" : "terminal",
  };
  if (c.kind === "command" && !c.enter) {
    item.note = "Insert";
    if (lineBreak.test(c.text)) item.unavailable = "A line break in it would run part of it, so it cannot only be inserted";
  }
  if (c.kind === "prompt" && agent !== "running")
    item.unavailable = agent === "none" ? "There is no agent in this block" : "the agent is not running in its block; start it to send";
  return item;
}

/** The block menu's "Quick commands" section. */
export function quickMenuSection(lists: QuickLists, agent: AgentHere): QuickMenuItem[] {
  const out: QuickMenuItem[] = [{ kind: "heading", text: "Quick commands", translate: true }];
  if (lists.project.length && lists.name !== null) {
    out.push({ kind: "heading", text: lists.name, translate: false });
    for (const c of lists.project) out.push(entryItem(c, agent));
  }
  if (lists.global.length) {
    out.push({ kind: "heading", text: "Global", translate: true });
    for (const c of lists.global) out.push(entryItem(c, agent));
  }
  if (!lists.project.length && !lists.global.length) out.push({ kind: "empty", text: "No quick commands", reason: "None saved yet" });
  out.push({ kind: "add", action: "quick.add", text: "Add…" }, { kind: "separator" });
  return out;
}

/** The panel's "Add": the failure text, or the command to send to quick_add. */
export function quickAddRequest(
  label: string,
  line: string,
  kind: QuickKind,
  enter: boolean,
): { error: string } | { command: Omit<QuickCommand, "id"> } {
  if (!label.trim() || !line.trim()) return { error: "A label and a line are both needed." };
  return { command: { label, kind, text: line, enter: kind === "command" ? enter : true } };
}

/** The action quick.run:<id>[@<block>] split into its id and block number. */
export function quickRunTarget(arg: string): { id: string; block: number | null } {
  const at = arg.indexOf("@");
  if (at < 0) return { id: arg, block: null };
  const n = Number(arg.slice(at + 1));
  return { id: arg.slice(0, at), block: Number.isInteger(n) && n >= 0 ? n : null };
}

export type QuickRunStep =
  | { kind: "ask"; text: string }
  | { kind: "type"; data: string }
  | { kind: "refuse"; log: string };

/** What running an entry does: a prompt is asked of the agent, a command typed (with CR when it wants Enter). */
export function quickRunStep(c: QuickCommand): QuickRunStep {
  if (c.kind === "prompt") return { kind: "ask", text: c.text };
  if (!c.enter && lineBreak.test(c.text))
    return { kind: "refuse", log: `quick.run: ${c.id} is only to be inserted but holds a line break, which would run part of it` };
  return { kind: "type", data: c.enter ? `${c.text}\r` : c.text };
}
