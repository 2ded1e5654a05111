// The board's window memory (picked rows, the anchor, the last bulk report),
// going to a row, and the `board.*` actions with their bulk operations.
import type { PageRuntime } from "../shell/runtime";
import { tabOf } from "../../model/tree";
import { requestBlocksClose } from "../../model/closing";
import { tabAsks } from "../../model/closing";
import { orderRows, otherRows, ownRows, pickList, rowKey, type BoardRow, type Picking } from "../../model/actions/board";
import { canSleep, shellBlocks } from "../../model/actions/sleep";
import { sleepAsking } from "./tabs";

type Page = PageRuntime;

export interface BulkReport {
  of: string;
  missed: Array<{ name: string; why: string }>;
}

interface BoardMemory extends Picking {
  report: BulkReport | null;
}

let memory: BoardMemory = { picked: [], anchor: null, report: null };
const listeners = new Set<() => void>();

export function boardMemory(): BoardMemory {
  return memory;
}

export function subscribeBoard(fn: () => void): () => void {
  listeners.add(fn);
  return () => listeners.delete(fn);
}

export function setPicking(p: Picking): void {
  memory = { ...p, report: null };
  for (const fn of [...listeners]) fn();
}

function setReport(report: BulkReport | null): void {
  memory = { picked: [], anchor: null, report };
  for (const fn of [...listeners]) fn();
}

const refuse = (page: Page, name: string, text: string): void => page.log(`${name}: ${text}`);

/** The rows of the board: this window's, then the other windows', ordered and grouped. */
export function boardRows(page: Page): BoardRow[] {
  const s = page.store.getState();
  const t = (x: string) => page.lang.t(x);
  const own = ownRows({ tabs: s.tabs, activeBlock: s.activeBlock, agents: s.agents, cwd: s.cwd, history: s.history, busy: () => false, t });
  return orderRows([...own, ...otherRows(page.otherStates ?? [], s.agents)]);
}

/** Goes to a row: another window is shown, a block of this window selected. */
export async function goToRow(page: Page, row: Pick<BoardRow, "window" | "block">): Promise<boolean> {
  if (row.window !== null) {
    try {
      await page.call("window_show", { name: row.window === "main" ? null : row.window });
      return true;
    } catch {
      page.log(`board row: window ${row.window} is gone`);
      return false;
    }
  }
  const s = page.store.getState();
  const tab = tabOf(s.tabs, row.block);
  if (!tab) {
    page.log(`board row: block ${row.block} is gone`);
    return false;
  }
  s.selectTab(tab.id);
  page.store.getState().selectBlock(row.block);
  return true;
}

function blockOf(page: Page, family: string, text: string): number | null {
  const n = /^\d+$/.test(text) ? Number(text) : NaN;
  if (!Number.isInteger(n) || !tabOf(page.store.getState().tabs, n)) {
    refuse(page, family, `there is no block ${text} in this window`);
    return null;
  }
  return n;
}

export function boardAction(page: Page, name: string): void {
  const s = page.store.getState();
  const m = /^board\.([a-z-]+)(?::(.*))?$/.exec(name);
  if (!m) return refuse(page, name, "no action by that name");
  const [, verb, arg] = m;
  const family = `board.${verb}`;
  switch (verb) {
    case "menu":
    case "note-field":
    case "unread":
    case "read": {
      const id = blockOf(page, family, arg ?? "");
      if (id === null) return;
      if (verb === "read") return s.markRead([id]);
      if (verb === "unread") {
        if (!s.history.some((h) => h.block === id)) return refuse(page, family, "nothing has finished here yet");
        return s.markUnread([id]);
      }
      if (verb === "note-field") return void window.dispatchEvent(new CustomEvent("sorvin-board-note", { detail: { block: id } }));
      const el = typeof document !== "undefined" ? document.querySelector(`.board-row[data-block="${id}"]`) : null;
      const r = el?.getBoundingClientRect();
      const key = `:${id}`;
      const many = memory.picked.length >= 2 && memory.picked.includes(key);
      if (!many) setPicking({ picked: [key], anchor: key });
      s.openBlockMenu({ id, view: many ? "board-selection" : "board-row", x: r ? r.left : 120, y: r ? r.bottom + 2 : 120 });
      return;
    }
    case "note": {
      const rest = arg ?? "";
      const colon = rest.indexOf(":");
      const id = blockOf(page, family, colon < 0 ? rest : rest.slice(0, colon));
      if (id === null) return;
      return s.setBlockNote(id, colon < 0 ? "" : rest.slice(colon + 1));
    }
    case "select":
      return setPicking(pickList(arg ?? ""));
    case "close-selected":
    case "read-selected":
    case "unread-selected":
    case "sleep-selected":
      return bulk(page, name, verb.replace("-selected", "") as "close" | "read" | "unread" | "sleep");
  }
  refuse(page, name, "no action by that name");
}

function bulk(page: Page, name: string, op: "close" | "read" | "unread" | "sleep"): void {
  if (!page.config) return refuse(page, name, "the window has not read its settings yet");
  const rows = boardRows(page);
  const picked = rows.filter((r) => memory.picked.includes(rowKey(r)));
  if (picked.length === 0) return refuse(page, name, "no row of the board is picked");
  const missed: BulkReport["missed"] = [];
  const here = picked.filter((r) => {
    if (r.window === null) return true;
    missed.push({ name: `${r.window} · ${r.tab}`, why: page.lang.t("This agent is in another window") });
    return false;
  });
  const s = page.store.getState();
  const t = (x: string, ...v: unknown[]) => page.lang.t(x, ...v);
  let label = "";
  if (op === "close") {
    label = t("Close {0} blocks", picked.length);
    requestBlocksClose(page.store, here.map((r) => r.block), "board");
  } else if (op === "read") {
    label = t("Mark {0} read", picked.length);
    s.markRead(here.map((r) => r.block));
  } else if (op === "unread") {
    label = t("Mark {0} unread", picked.length);
    const finished = here.filter((r) => s.history.some((h) => h.block === r.block));
    for (const r of here) if (!finished.includes(r)) missed.push({ name: r.tab, why: t("Nothing has finished here yet") });
    s.markUnread(finished.map((r) => r.block));
  } else {
    const tabs = new Set<string>();
    for (const r of picked) tabs.add(r.window === null ? `:${tabOf(s.tabs, r.block)?.id}` : `${r.window}:${r.tab}`);
    label = tabs.size === 1 ? t("Sleep their tab") : t("Sleep {0} tabs", tabs.size);
    const ids: number[] = [];
    for (const r of here) {
      const tab = tabOf(s.tabs, r.block);
      if (!tab || ids.includes(tab.id)) continue;
      if (tab.asleep) missed.push({ name: r.tab, why: t("This tab is asleep") });
      else if (shellBlocks(tab.root).length === 0) missed.push({ name: r.tab, why: t("Nothing in this tab has a shell to put to sleep") });
      else ids.push(tab.id);
    }
    sleepMany(page, ids);
  }
  setReport(missed.length ? { of: label, missed } : null);
}

// Tabs whose sleep would end work wait here until no close question is open.
const queue: number[] = [];
let watching = false;

function sleepMany(page: Page, ids: number[]): void {
  for (const id of ids) {
    const s = page.store.getState();
    const tab = s.tabs.find((t) => t.id === id);
    if (tab && canSleep(tab) && tabAsks(id, s.tabs, s.agents, s.unsaved)) {
      if (!queue.includes(id)) queue.push(id);
    } else sleepAsking(page, id);
  }
  work(page);
}

function work(page: Page): void {
  while (queue.length > 0 && page.store.getState().closing === null) {
    sleepAsking(page, queue.shift()!);
  }
  if (queue.length > 0 && !watching) {
    watching = true;
    const off = page.watchStore((st, prev) => {
      if (prev.closing !== null && st.closing === null) {
        off();
        watching = false;
        work(page);
      }
    });
  }
}

