// The agents board's rows: one per block that runs or slept with an agent,
// in every open window; their titles, standing, order and grouping; and the
// picking of several rows. Plain data in, plain data out.

import { leaves } from "../tree";
import type { Agents, BlockNode, HistoryEntry, Tab } from "../types";
import { blockAgent, pageShortName } from "../views";

export type Standing = "waiting" | "working" | "idle" | "asleep";

export interface TeamEntry {
  name: string;
  role: string;
  director: number | null;
}

export interface BoardRow {
  team?: TeamEntry;
  window: string | null;
  tab: string;
  block: number;
  agent: string;
  standing: Standing;
  since: number | null;
  asked: string;
  unread: boolean;
  status?: string;
  note?: string;
  resumable?: boolean;
}

export const rowKey = (r: Pick<BoardRow, "window" | "block">): string => `${r.window ?? ""}:${r.block}`;

const lastPart = (path: string): string => path.replace(/\/+$/, "").split("/").pop() ?? "";

/** A block's display title; `t` translates the shown words. */
export function blockTitle(block: BlockNode, agents: Agents, t: (s: string) => string = (s) => s): string {
  // A damaged record (a view that is not text) is named as a terminal, so that one bad block never breaks the tabs bar.
  const view = typeof block.view === "string" ? block.view : "terminal";
  const colon = view.indexOf(":");
  const kind = colon < 0 ? view : view.slice(0, colon);
  const arg = colon < 0 ? "" : view.slice(colon + 1);
  const agentLabel = (): string | null => {
    const key = blockAgent(block, agents);
    return key ? (agents[key]?.label ?? key) : null;
  };
  switch (kind) {
    case "editor":
    case "picture":
    case "read":
      return lastPart(arg) || t("file");
    case "guide":
      return t("How to use sorvin");
    case "diff":
      return `${lastPart(arg) || t("file")} · ${t("changes")}`;
    case "run": {
      const c = arg.indexOf(":");
      return c >= 0 && arg.slice(c + 1) !== "" ? arg.slice(c + 1) : t("run");
    }
    case "ssh":
      return `ssh ${arg}`;
    case "search":
      return arg === "" ? t("Find across the work") : arg;
    case "web":
      return arg === "" ? t("Page") : pageShortName(arg);
    case "agent": {
      if (colon < 0) return t("Agent");
      const spec = agents[arg];
      return spec?.label ?? block.running ?? arg;
    }
    case "files":
      return t("Files");
    case "monitor":
      return t("Monitor");
    case "board":
      return t("Agents board");
    case "plugins":
      return t("Plugins");
    case "settings":
      return t("Settings");
    case "plugin":
      return arg;
  }
  return agentLabel() ?? block.running ?? t("terminal");
}

export const defaultTitle = (title: string): boolean => /^T\d+$/.test(title);

/** A tab's display title: its own, or its representative block's with the folder. */
export function tabTitle(tab: Tab, activeBlock: number, agents: Agents, cwd: Record<number, string>, t?: (s: string) => string): string {
  if (!defaultTitle(tab.title)) return tab.title;
  const blocks = leaves(tab.root);
  const runs = (b: BlockNode) => blockAgent(b, agents) !== null || !!tab.asleep?.[b.id]?.agent;
  const active = blocks.find((b) => b.id === activeBlock);
  const rep = (active && runs(active) ? active : undefined) ?? blocks.find(runs) ?? active ?? blocks[0]!;
  const title = blockTitle(rep, agents, t);
  const folder = cwd[rep.id] ? lastPart(cwd[rep.id]!) : "";
  return folder && folder !== title ? `${title} · ${folder}` : title;
}

/** Equal titles shown together get " 2", " 3" and so on. */
export function unique(titles: string[]): string[] {
  const seen = new Map<string, number>();
  return titles.map((x) => {
    const n = (seen.get(x) ?? 0) + 1;
    seen.set(x, n);
    return n === 1 ? x : `${x} ${n}`;
  });
}

export interface OwnInputs {
  tabs: readonly Tab[];
  activeBlock: number;
  agents: Agents;
  cwd: Record<number, string>;
  history: readonly HistoryEntry[];
  /** Whether a block's agent reports it is busy, and since when. */
  busy: (block: number) => number | null | false;
  t?: (s: string) => string;
}

/** This window's rows. */
export function ownRows(inp: OwnInputs): BoardRow[] {
  const out: BoardRow[] = [];
  for (const tab of inp.tabs) {
    const blocks = leaves(tab.root).filter((b) => blockAgent(b, inp.agents) !== null || !!tab.asleep?.[b.id]?.agent);
    if (blocks.length === 0) continue;
    const title = tabTitle(tab, inp.activeBlock, inp.agents, inp.cwd, inp.t);
    const names = unique(blocks.map((b) => blockTitle(b, inp.agents, inp.t)));
    blocks.forEach((b, i) => {
      const asleep = tab.asleep?.[b.id];
      const agent = asleep?.agent ?? blockAgent(b, inp.agents) ?? "";
      const mine = inp.history.filter((h) => h.block === b.id);
      const unread = mine.some((h) => !h.read);
      const busy = asleep ? false : inp.busy(b.id);
      const waitingSignal = tab.signal === "waiting" && (tab.signalFrom == null || tab.signalFrom === b.id);
      const standing: Standing = asleep ? "asleep" : busy !== false ? "working" : unread || waitingSignal ? "waiting" : "idle";
      const since = standing === "working" ? (busy || null) : standing === "waiting" ? (mine[0]?.at ?? null) : null;
      out.push({
        window: null,
        tab: blocks.length > 1 ? `${title} · ${names[i]}` : title,
        block: b.id,
        agent,
        standing,
        since,
        asked: mine.find((h) => typeof h.asked === "string" && h.asked !== "")?.asked ?? "",
        unread,
        ...(tab.status ? { status: tab.status } : {}),
        ...(b.note ? { note: b.note } : {}),
        ...(asleep ? { resumable: !!(asleep.session && asleep.resume) } : {}),
      });
    });
  }
  return out;
}

interface SavedBlock {
  id?: unknown;
  view?: unknown;
  running?: unknown;
  tree?: unknown;
  name?: unknown;
  note?: unknown;
}

/** Rows of the other open windows, from their saved states. */
export function otherRows(states: readonly unknown[], agents: Agents): BoardRow[] {
  const out: BoardRow[] = [];
  for (const e of states) {
    const entry = (e ?? {}) as { name?: unknown; open?: unknown; state?: Record<string, unknown> };
    if (entry.open === false || !entry.state) continue;
    const window = typeof entry.name === "string" ? entry.name : "main";
    const st = entry.state;
    const history = (Array.isArray(st.history) ? st.history : []) as HistoryEntry[];
    const status = (st.agentStatus ?? {}) as { busy?: unknown };
    for (const t of (Array.isArray(st.tabs) ? st.tabs : []) as Array<Record<string, unknown>>) {
      const asleepMap = (t.asleep ?? {}) as Record<string, { agent?: string | null; session?: string | null; resume?: string | null }>;
      const blocks = ((Array.isArray(t.blocks) ? t.blocks : []) as SavedBlock[]).filter((b) => typeof b.id === "number");
      const withAgent = blocks
        .map((b) => {
          const node: BlockNode = {
            kind: "block",
            id: b.id as number,
            view: typeof b.view === "string" ? b.view : undefined,
            running: typeof b.running === "string" ? b.running : null,
            tree: Array.isArray(b.tree) ? (b.tree as string[]) : [],
          };
          return { b, agent: asleepMap[String(b.id)]?.agent ?? blockAgent(node, agents) };
        })
        .filter((x) => x.agent);
      const title = String(t.shown ?? t.title ?? "");
      const names = unique(withAgent.map(({ b }) => (typeof b.name === "string" && b.name ? b.name : `block ${b.id}`)));
      withAgent.forEach(({ b, agent }, i) => {
        const id = b.id as number;
        const asleep = asleepMap[String(id)];
        const mine = history.filter((h) => h.block === id);
        const working = !asleep && st.activeBlock === id && status.busy === true;
        const unread = mine.some((h) => !h.read);
        out.push({
          window,
          tab: withAgent.length > 1 ? `${title} · ${names[i]}` : title,
          block: id,
          agent: agent!,
          standing: asleep ? "asleep" : working ? "working" : unread ? "waiting" : "idle",
          since: null,
          asked: mine.find((h) => h.asked)?.asked ?? "",
          unread,
          ...(typeof t.status === "string" ? { status: t.status } : {}),
          ...(typeof b.note === "string" && b.note ? { note: b.note } : {}),
          ...(asleep ? { resumable: !!(asleep.session && asleep.resume) } : {}),
        });
      });
    }
  }
  return out;
}

const ORDER: Record<Standing, number> = { waiting: 0, working: 1, idle: 2, asleep: 3 };

/** Sorted by standing, then oldest `since` first; team members follow their director. */
export function orderRows(rows: readonly BoardRow[]): BoardRow[] {
  const sorted = rows
    .map((r, i) => ({ r, i }))
    .sort((a, b) => {
      const d = ORDER[a.r.standing] - ORDER[b.r.standing];
      if (d !== 0) return d;
      const sa = a.r.since, sb = b.r.since;
      if (sa !== null && sb !== null && sa !== sb) return sa - sb;
      if (sa === null && sb !== null) return 1;
      if (sa !== null && sb === null) return -1;
      return a.i - b.i;
    })
    .map((x) => x.r);
  const heads = new Map<string, BoardRow>();
  for (const r of sorted) if (r.team && r.team.director === null) heads.set(`${r.window ?? ""}:${r.block}`, r);
  const groupOf = (r: BoardRow): string | null => {
    if (!r.team) return null;
    if (r.team.director === null) return `${r.window ?? ""}:${r.block}`;
    const k = `${r.window ?? ""}:${r.team.director}`;
    return heads.has(k) ? k : null;
  };
  const out: BoardRow[] = [];
  const placed = new Set<BoardRow>();
  for (const r of sorted) {
    if (placed.has(r)) continue;
    const g = groupOf(r);
    if (g === null) {
      out.push(r);
      placed.add(r);
      continue;
    }
    const head = heads.get(g)!;
    out.push(head);
    placed.add(head);
    for (const m of sorted) {
      if (placed.has(m) || groupOf(m) !== g) continue;
      out.push(m);
      placed.add(m);
    }
  }
  return out;
}

// ---- picking ----

export interface Picking {
  picked: string[];
  anchor: string | null;
}

export function pickOne(key: string): Picking {
  return { picked: [key], anchor: key };
}

export function pickToggle(p: Picking, key: string): Picking {
  return { picked: p.picked.includes(key) ? p.picked.filter((k) => k !== key) : [...p.picked, key], anchor: key };
}

export function pickRange(p: Picking, shown: readonly string[], key: string): Picking {
  const from = p.anchor !== null && shown.includes(p.anchor) ? shown.indexOf(p.anchor) : shown.indexOf(key);
  const to = shown.indexOf(key);
  if (to < 0) return p;
  const [a, b] = from <= to ? [from, to] : [to, from];
  const add = shown.slice(a, b + 1).filter((k) => !p.picked.includes(k));
  return { picked: [...p.picked, ...add], anchor: p.anchor };
}

/** `board.select:<keys>`: comma-separated, trimmed, empty dropped, once each; a bare block is this window's. */
export function pickList(text: string): Picking {
  const keys: string[] = [];
  for (const part of text.split(",")) {
    const k = part.trim();
    if (k === "") continue;
    const key = k.includes(":") ? k : `:${k}`;
    if (!keys.includes(key)) keys.push(key);
  }
  return { picked: keys, anchor: keys[keys.length - 1] ?? null };
}
