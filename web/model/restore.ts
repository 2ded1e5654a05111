// Bringing a saved session into the store: retired plug-ins' blocks dropped,
// old view forms brought up to date, titles and ids made consistent.

import { ensureShown, find, leaves, mapAll, remove, newBlock } from "./tree";
import { pinOrder } from "./tabs";
import type { LayoutNode, SleepRecord, Tab } from "./types";
import { cleanRestoredAddress, isShellView } from "./views";

export interface SessionBody {
  tabs?: Tab[];
  activeTab?: number;
  activeBlock?: number;
  nextId?: number;
  cwd?: Record<number, string>;
  copies?: Record<number, unknown>;
  fileDir?: string | null;
  [key: string]: unknown;
}

export interface RestoredFields {
  tabs: Tab[];
  activeTab: number;
  activeBlock: number;
  nextId: number;
  cwd: Record<number, string>;
  copies: Record<number, unknown>;
  fileDir?: string | null;
  fileDirAsked?: boolean;
}

function retired(view: string | undefined): boolean {
  const v = view ?? "";
  return /^plugin:(design|swarm)$/i.test(v) || v.startsWith("design:") || /^web:sorvin-design:/i.test(v);
}

function upToDate(view: string | undefined): string | undefined {
  if (view === undefined) return view;
  if (view.startsWith("chat:")) return "agent:" + view.slice("chat:".length);
  if (view.startsWith("run:")) return "terminal";
  if (view.startsWith("web:")) {
    const address = view.slice("web:".length);
    const clean = cleanRestoredAddress(address);
    return clean === address ? view : "web:" + clean;
  }
  return view;
}

/** The store fields a saved session gives, or null when it has no tabs. */
export function applySession(session: SessionBody): RestoredFields | null {
  if (!Array.isArray(session.tabs) || session.tabs.length === 0) return null;
  const cwd = session.cwd ?? {};
  let tabs: Tab[] = [];
  for (const saved of session.tabs) {
    const gone = leaves(saved.root).filter((b) => retired(b.view));
    let root: LayoutNode | null = saved.root;
    for (const b of gone) root = root ? remove(root, b.id) : null;
    if (!root) {
      if (!saved.pinned) continue;
      root = newBlock(gone[0]!.id);
    }
    root = ensureShown(root);
    const wasShell = new Set(leaves(root).filter((b) => isShellView(b.view)).map((b) => b.id));
    root = mapAll(root, (b) => {
      const view = upToDate(b.view);
      return view === b.view ? b : { ...b, view };
    });
    let tab: Tab = { ...saved, root };
    if (saved.asleep) {
      const asleep: Record<number, SleepRecord> = { ...saved.asleep };
      for (const b of leaves(root)) {
        if (isShellView(b.view) && !wasShell.has(b.id)) {
          asleep[b.id] = { agent: null, session: null, resume: null, folder: cwd[b.id] ?? null };
        }
      }
      tab = { ...tab, asleep };
    }
    tabs.push(tab);
  }
  if (tabs.length === 0) return null;
  tabs = tabs.map((t, i) => {
    const title = /^Терминал( \d+)?$/.test(t.title) ? `T${i + 1}` : t.title;
    const { signalFrom: _gone, ...rest } = t;
    return { ...rest, title, signal: null };
  });
  tabs = pinOrder(tabs);
  const activeTab = tabs.find((t) => t.id === session.activeTab) ?? tabs[0]!;
  const wanted = session.activeBlock;
  const activeBlock =
    wanted !== undefined && find(activeTab.root, wanted)
      ? wanted
      : (leaves(activeTab.root).find((b) => !b.folded) ?? leaves(activeTab.root)[0]!).id;
  let largest = typeof session.nextId === "number" ? session.nextId : 1;
  for (const t of tabs) {
    largest = Math.max(largest, t.id);
    for (const b of leaves(t.root)) largest = Math.max(largest, b.id);
  }
  const out: RestoredFields = {
    tabs,
    activeTab: activeTab.id,
    activeBlock,
    nextId: largest + 1,
    cwd: { ...cwd },
    copies: { ...(session.copies ?? {}) },
  };
  if (session.fileDir) {
    out.fileDir = session.fileDir;
    out.fileDirAsked = true;
  }
  return out;
}
