// What a window keeps through the core: which window this page is, whether a
// saved session comes back, and the bodies of the session and window state.

import { leaves } from "./tree";
import type { SessionBody } from "./restore";
import type { AppFields } from "./store";
import { tabRecord } from "./tabs";
import type { LayoutNode, Tab } from "./types";
import { viewKind } from "./views";

export interface WindowKind {
  /** The workspace's name; "" for the main window and a page window. */
  ws: string;
  /** The page pair of a page window; both null otherwise. */
  page: string | null;
  home: string | null;
}

/** The window kind, read from the page address's query. */
export function windowKind(search: string): WindowKind {
  const q = new URLSearchParams(search);
  const page = q.get("page");
  const home = q.get("home");
  if (page !== null && home !== null) return { ws: "", page, home };
  return { ws: q.get("ws") ?? "", page: null, home: null };
}

export const isPageWindow = (k: WindowKind): boolean => k.page !== null;

/** The name every window file command takes: the workspace, or null for the main window. */
export const windowName = (k: WindowKind): string | null => (k.ws === "" ? null : k.ws);

/** A workspace window's label: "ws-" and the base-36 FNV-1a hash of the name's code points. */
export function workspaceLabel(name: string): string {
  let h = 0x811c9dc5;
  for (const ch of name) {
    h ^= ch.codePointAt(0)!;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return "ws-" + h.toString(36);
}

/** The store files of a window, as "sorvin-desk-store-back" names them. */
export function storeFiles(name: string | null): string[] {
  return name === null ? ["session.json", "history.json"] : [`workspaces/${name}.json`, `workspaces/${name}-history.json`];
}

export interface RestorePlan {
  restore: boolean;
  overrides: Record<string, unknown>;
}

function blockIds(session: SessionBody): Set<number> {
  const ids = new Set<number>();
  for (const t of Array.isArray(session.tabs) ? session.tabs : []) {
    if (t && t.root) for (const b of leaves(t.root)) ids.add(b.id);
  }
  return ids;
}

function objectOr(v: unknown): Record<string, unknown> {
  return v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

/** Whether the saved layout comes back at this start. */
export function restorePlan(
  settings: Record<string, unknown>,
  session: SessionBody | null,
  redraw: boolean,
  alive: readonly number[],
): RestorePlan {
  if (!session) return { restore: false, overrides: {} };
  const overrides = objectOr(session.overrides);
  const ids = blockIds(session);
  const restore =
    redraw ||
    alive.some((id) => ids.has(id)) ||
    (typeof session.opening === "string" && session.opening !== "") ||
    objectOr(settings.window).restoreSession !== false;
  return { restore, overrides };
}

/** The keepers to keep after a restore, and whether the core must end the others. */
export function keepersToKeep(alive: readonly number[], tabs: readonly Tab[] | null): { keep: number[]; sweep: boolean } {
  const present = new Set<number>();
  for (const t of tabs ?? []) for (const b of leaves(t.root)) present.add(b.id);
  const keep = alive.filter((id) => present.has(id));
  return { keep, sweep: keep.length < alive.length };
}

const MERGED_SECTIONS = ["term", "shell", "window", "signals", "files"];

/** The settings with a window's overrides laid over them: some sections key by key, every other key whole. */
export function mergeOverrides(settings: Record<string, unknown>, overrides: Record<string, unknown>): Record<string, unknown> {
  if (Object.keys(overrides).length === 0) return settings;
  const out: Record<string, unknown> = { ...settings };
  for (const [k, v] of Object.entries(overrides)) {
    out[k] = MERGED_SECTIONS.includes(k) ? { ...objectOr(settings[k]), ...objectOr(v) } : v;
  }
  return out;
}

/** The page's own defaults under the settings read, one section deep. */
export function withDefaults(settings: unknown, defaults: Record<string, unknown>): Record<string, unknown> {
  const given = objectOr(settings);
  const out: Record<string, unknown> = { ...defaults };
  for (const [k, v] of Object.entries(given)) {
    const d = defaults[k];
    out[k] =
      d && typeof d === "object" && !Array.isArray(d) && v && typeof v === "object" && !Array.isArray(v)
        ? { ...(d as object), ...(v as object) }
        : v;
  }
  return out;
}

/** The session body of a window: its tabs without blocks hosted for another window. */
export function sessionBody(
  s: AppFields,
  extra: { overrides: Record<string, unknown>; team: unknown; hostedElsewhere?: (id: number) => boolean },
): SessionBody {
  const away = extra.hostedElsewhere ?? (() => false);
  const tabs: Tab[] = [];
  for (const t of s.tabs) {
    const root = withoutBlocks(t.root, away);
    if (root) tabs.push({ ...t, root });
  }
  const activeTab = tabs.find((t) => t.id === s.activeTab) ?? tabs[0];
  const activeBlock =
    activeTab && leaves(activeTab.root).some((b) => b.id === s.activeBlock)
      ? s.activeBlock
      : activeTab
        ? leaves(activeTab.root)[0]!.id
        : s.activeBlock;
  return {
    tabs: tabs.map((t) => tabRecord(t) as Tab),
    activeTab: activeTab?.id ?? s.activeTab,
    activeBlock,
    nextId: s.nextId,
    cwd: s.cwd,
    copies: s.copies,
    team: extra.team ?? null,
    overrides: extra.overrides,
    hiddenForFile: s.hiddenForFile,
    fileDir: s.fileDir,
  };
}

function withoutBlocks(node: LayoutNode, away: (id: number) => boolean): LayoutNode | null {
  if (node.kind === "block") return away(node.id) ? null : node;
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  node.children.forEach((c, i) => {
    const kept = withoutBlocks(c, away);
    if (kept) {
      children.push(kept);
      sizes.push(node.sizes[i] ?? 1);
    }
  });
  if (children.length === 0) return null;
  if (children.length === 1) return children[0]!;
  return children.length === node.children.length ? node : { ...node, children, sizes };
}

/** The parts of a window's state that other Parts gather; empty until their owners fill them. */
export interface StateExtras {
  drawn: number;
  settings: Record<string, unknown>;
  dock: string;
  changesOpen: boolean;
  profileAsk: boolean;
  team?: unknown;
  agents?: unknown;
  agentStatus?: unknown;
  dockBadge?: number;
  dockLabel?: string;
}

const STORE_KEYS = [
  "activeTab",
  "activeBlock",
  "zoom",
  "settingsSection",
  "agentModel",
  "agentBusy",
  "integration",
  "fileQuery",
  "fileFound",
  "blockMenu",
  "closing",
  "fileDir",
  "floatSettings",
  "commands",
  "history",
  "finding",
  "agentRestart",
  "agentFolder",
  "listening",
  "voiceBuffers",
  "voiceProblem",
  "hearing",
  "tiles",
  "dockButtons",
] as const;

/** The window's full picture, as other windows, the command-line tool and team work read it. */
export function windowStateBody(s: AppFields & { agentMenu?: unknown; agentMissing?: unknown; lastDrop?: unknown }, x: StateExtras): Record<string, unknown> {
  const tabs = s.tabs.map((t) => ({
    id: t.id,
    title: t.title,
    shown: t.title,
    named: t.named ?? null,
    ...(t.status !== undefined ? { status: t.status } : {}),
    colour: t.colour ?? null,
    pinned: t.pinned === true,
    asleep: t.asleep ?? null,
    signal: t.signal,
    ...(t.signalFrom !== undefined && t.signalFrom !== null ? { signalFrom: t.signalFrom } : {}),
    blocks: leaves(t.root).map((b) => ({
      id: b.id,
      name: viewKind(String(b.view ?? "terminal")),
      ...(b.note !== undefined ? { note: b.note } : {}),
      running: b.running,
      agent: null,
      tree: b.tree,
      view: String(b.view ?? "terminal"),
      folded: b.folded === true,
      cwd: s.cwd[b.id] ?? null,
      prompts: [],
      ports: [],
      copy: s.copies[b.id] ?? null,
      stamps: [],
    })),
    layout: t.root,
  }));
  const out: Record<string, unknown> = { tabs };
  for (const k of STORE_KEYS) out[k] = s[k] ?? null;
  out.agentMenu = s.agentMenu ?? null;
  out.agentMissing = s.agentMissing ?? null;
  out.lastDrop = s.lastDrop ?? null;
  const settings = x.settings;
  out.drawn = Math.round(x.drawn);
  out.agentStatus = x.agentStatus ?? null;
  out.agents = x.agents ?? {};
  out.lastLines = {};
  out.team = x.team ?? null;
  out.asks = [];
  out.runs = [];
  out.answers = [];
  out.besideOff = [];
  out.teamBlocks = [];
  out.dockBadge = x.dockBadge ?? 0;
  out.dockLabel = x.dockLabel ?? "";
  out.quiet = false;
  out.filesCut = null;
  out.reviewNotes = [];
  out.changesOpen = x.changesOpen;
  out.profileAsk = x.profileAsk;
  out.profile = typeof settings.profile === "string" ? settings.profile : "";
  out.theme = settings.theme ?? null;
  out.skin = settings.skin ?? null;
  out.look = settings.look ?? null;
  out.dock = x.dock;
  out.webRemembered = objectOr(objectOr(settings.web).open);
  return out;
}

/** Writes a window's state, skipping a body whose text is the one written last; a failed write forgets it. */
export class StateWriter {
  private last = new Map<string, { text: string; body: unknown }>();

  constructor(private write: (name: string | null, body: unknown) => Promise<unknown>) {}

  private key = (name: string | null): string => name ?? "\u0000main";

  async put(name: string | null, body: unknown): Promise<boolean> {
    const text = JSON.stringify(body);
    const k = this.key(name);
    if (this.last.get(k)?.text === text) return false;
    this.last.set(k, { text, body });
    try {
      await this.write(name, body);
    } catch {
      if (this.last.get(k)?.text === text) this.last.delete(k);
    }
    return true;
  }

  /** The state file was removed: write every kept body again. */
  async rewriteAll(): Promise<void> {
    const kept = [...this.last.entries()];
    for (const [k, { body }] of kept) {
      try {
        await this.write(k === "\u0000main" ? null : k, body);
      } catch {
        this.last.delete(k);
      }
    }
  }
}

const PATH_VIEWS = ["editor", "read", "picture", "diff"];

/** The folders and file paths a session names, for checking which exist on this machine. */
export function sessionPaths(session: SessionBody): string[] {
  const out = new Set<string>();
  for (const folder of Object.values(session.cwd ?? {})) if (typeof folder === "string" && folder) out.add(folder);
  for (const t of Array.isArray(session.tabs) ? session.tabs : []) {
    for (const b of leaves(t.root)) {
      const kind = viewKind(String(b.view ?? "terminal"));
      if (PATH_VIEWS.includes(kind)) out.add(String(b.view).slice(kind.length + 1));
    }
  }
  return [...out];
}

/** A session from another machine brought home: missing folders become the home folder, missing files plain terminals. */
export function moveHome(session: SessionBody, exists: (path: string) => boolean, home: string): { session: SessionBody; moved: number } {
  let moved = 0;
  const cwd: Record<number, string> = {};
  for (const [id, folder] of Object.entries(session.cwd ?? {})) {
    if (exists(folder)) cwd[Number(id)] = folder;
    else {
      cwd[Number(id)] = home;
      moved++;
    }
  }
  const fix = (n: LayoutNode): LayoutNode => {
    if (n.kind === "split") return { ...n, children: n.children.map(fix) };
    const kind = viewKind(String(n.view ?? "terminal"));
    if (!PATH_VIEWS.includes(kind) || exists(String(n.view).slice(kind.length + 1))) return n;
    moved++;
    return { ...n, view: "terminal" };
  };
  const tabs = Array.isArray(session.tabs) ? session.tabs.map((t) => ({ ...t, root: fix(t.root) })) : session.tabs;
  return { session: { ...session, tabs, cwd }, moved };
}

/** The session that opens one file as a window of its own, and that window's name. */
export function fileWindowSession(path: string): { name: string; body: SessionBody } {
  const name = path.split("/").filter(Boolean).pop() || "file";
  return {
    name,
    body: {
      tabs: [{ id: 1, title: "T1", root: { kind: "block", id: 1, view: "editor:" + path, running: null, tree: [] }, signal: null }],
      activeTab: 1,
      activeBlock: 1,
      nextId: 2,
      cwd: {},
      opening: path,
    },
  };
}
