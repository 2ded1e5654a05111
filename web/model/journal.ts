// What happens in the window, reported to two places: the journal, small
// events the core appends for the command-line tool and the agents; and the
// layout log, a guard line in the app log whenever a block leaves the layout
// without a close noted for it, so a lost block can be traced.

import type { AppState, AppStore } from "./store";
import { describe, leaves } from "./tree";
import type { Tab } from "./types";

/** Sends one journal event to the core (`event_append`). */
export type AppendEvent = (kind: string, body: Record<string, unknown>) => unknown;
/** Sends one line to the app log through the core (`log_front`). */
export type LogFront = (message: string) => unknown;

interface Snapshot {
  tabs: Map<number, { title: string; signal: string | null }>;
  blocks: Map<number, { tab: number; view: string; running: string | null }>;
  folders: Map<number, string>;
}

function snapshot(s: AppState): Snapshot {
  const tabs = new Map<number, { title: string; signal: string | null }>();
  const blocks = new Map<number, { tab: number; view: string; running: string | null }>();
  for (const t of s.tabs) {
    tabs.set(t.id, { title: t.title, signal: t.signal });
    for (const b of leaves(t.root)) {
      blocks.set(b.id, { tab: t.id, view: b.view ?? "terminal", running: b.running || null });
    }
  }
  const folders = new Map<number, string>();
  for (const [k, v] of Object.entries(s.cwd)) folders.set(Number(k), v);
  return { tabs, blocks, folders };
}

/** Failures of the journal and the log are not the person's concern. */
function quietly(send: () => unknown): void {
  try {
    const out = send();
    if (out instanceof Promise) out.catch(() => {});
  } catch {
    // ignored
  }
}

/** The events that tell how the window went from one snapshot to the next, in order. */
function events(
  old: Snapshot,
  now: Snapshot,
  reasonOf: (block: number) => string | undefined,
): Array<[string, Record<string, unknown>]> {
  const out: Array<[string, Record<string, unknown>]> = [];
  for (const [id, tab] of now.tabs) {
    const was = old.tabs.get(id);
    if (!was) out.push(["tab.open", { tab: id, title: tab.title }]);
    else if (was.signal !== tab.signal && tab.signal !== null)
      out.push(["signal", { tab: id, title: tab.title, signal: tab.signal }]);
  }
  for (const [id, tab] of old.tabs) if (!now.tabs.has(id)) out.push(["tab.close", { tab: id, title: tab.title }]);
  for (const [id, block] of now.blocks) {
    const was = old.blocks.get(id);
    if (!was) {
      out.push(["block.open", { block: id, tab: block.tab, view: block.view }]);
      continue;
    }
    if (was.running === block.running) continue;
    if (block.running === null) out.push(["block.finish", { block: id, tab: block.tab, program: was.running }]);
    else if (was.running === null) out.push(["block.start", { block: id, tab: block.tab, program: block.running }]);
    else out.push(["block.start", { block: id, tab: block.tab, program: block.running, after: was.running }]);
  }
  for (const [id, block] of old.blocks) {
    if (now.blocks.has(id)) continue;
    const by = reasonOf(id) ?? (now.tabs.has(block.tab) ? "unknown" : "tab");
    out.push(["block.close", { block: id, tab: block.tab, view: block.view, by }]);
  }
  for (const [id, folder] of now.folders) {
    const was = old.folders.get(id);
    if (was !== undefined && was !== folder && now.blocks.has(id)) out.push(["block.cwd", { block: id, cwd: folder }]);
  }
  return out;
}

/** A layout as the log writes it: each tab's "T", id and compact tree. */
export function layoutText(tabs: readonly Tab[]): string {
  return tabs.map((t) => `T${t.id} ${describe(t.root)}`).join(" | ");
}

/** The layout log's lines for a change of the tabs; takes the reasons it reads. */
export function layoutLines(prev: readonly Tab[], next: readonly Tab[], reasons: Map<number, string>): string[] {
  const present = new Set(next.flatMap((t) => leaves(t.root).map((b) => b.id)));
  const gone = prev.flatMap((t) => leaves(t.root).map((b) => b.id)).filter((id) => !present.has(id));
  if (gone.length === 0) return [];
  const unclosed: number[] = [];
  const named: Array<[number, string]> = [];
  for (const id of gone) {
    const reason = reasons.get(id);
    reasons.delete(id);
    if (reason === undefined) unclosed.push(id);
    else if (reason !== "") named.push([id, reason]);
  }
  const after = layoutText(next);
  const lines: string[] = [];
  if (unclosed.length > 0) {
    lines.push(
      `[layout] block ${unclosed.join(",")} left the layout without a close — before: ${layoutText(prev)} — after: ${after}`,
    );
  }
  for (const [id, reason] of named) lines.push(`[layout] block ${id} ${reason} — after: ${after}`);
  return lines;
}

/** Watch the store for the life of the page; returns the function that stops watching. */
export function watchWindow(store: AppStore, append: AppendEvent, logFront: LogFront): () => void {
  let last = snapshot(store.getState());
  // A damaged record breaks the view that draws it, never the journal or the
  // listeners after it: a change that cannot be read is left out.
  return store.subscribe((state, prev) =>
    quietly(() => {
      if (state.tabs !== prev.tabs) {
        for (const line of layoutLines(prev.tabs, state.tabs, store.beside.layoutReasons)) quietly(() => logFront(line));
      }
      if (state.tabs === prev.tabs && state.cwd === prev.cwd) return;
      const now = snapshot(state);
      const reasonOf = (id: number): string | undefined => {
        const reason = store.beside.journalReasons.get(id);
        store.beside.journalReasons.delete(id);
        return reason;
      };
      for (const [kind, body] of events(last, now, reasonOf)) quietly(() => append(kind, body));
      last = now;
    }),
  );
}

export interface SurveyedPlugin {
  id: string;
  opis: Record<string, unknown> | null;
  refused?: { kind: string; [key: string]: unknown };
  [key: string]: unknown;
}

const REFUSALS: Record<string, string> = {
  "not-sealed": "This plugin was not installed completely.",
  "no-opis": "This plugin does not say what it is.",
  "bad-opis": "This plugin does not say what it is.",
  "id-mismatch": "This plugin does not match the folder it is in.",
  surface: "This plugin was built for a different version of the window.",
  "too-old": "This plugin needs a newer sorvin.",
  "no-entry": "This plugin is missing the file it runs.",
};

/** The sentence shown for a plug-in the core refused to load. */
export function refusalSentence(kind: string): string | undefined {
  return REFUSALS[kind];
}

/** Journal every refused plug-in of a survey and keep the ones with a manifest. */
export function surveyed(plugins: readonly SurveyedPlugin[], append: AppendEvent): SurveyedPlugin[] {
  for (const p of plugins) {
    if (!p.refused) continue;
    const { kind } = p.refused;
    quietly(() => append("plugin.refused", { ...p.refused, plugin: p.id, why: refusalSentence(kind) ?? kind }));
  }
  return plugins.filter((p) => p.opis !== null && p.opis !== undefined);
}
