// What a block shows: view strings, their kinds, the widths they want and the
// side they open on; which blocks run an agent; tab colours and statuses; and
// turning a typed address into a page address.

import type { Agents, BlockNode, Edge, Place, TabColour, TabStatus } from "./types";

/**
 * The text before the first colon, or the whole view; an absent view is a
 * terminal, and so is a damaged one (not text), so the store's own actions
 * keep working around a record that only its view cannot draw.
 */
export function viewKind(view: string | undefined): string {
  const v = typeof view === "string" ? view : "terminal";
  const colon = v.indexOf(":");
  return colon < 0 ? v : v.slice(0, colon);
}

export function viewOf(block: BlockNode): string {
  return block.view ?? "terminal";
}

const DEFAULT_SHARES: Record<string, number> = {
  terminal: 0.6667,
  agent: 0.3333,
  ssh: 0.5,
  run: 0.4,
  editor: 0.3548,
  read: 0.5,
  picture: 0.4595,
  diff: 0.5,
  web: 0.4595,
  search: 0.35,
  guide: 0.5,
  plugin: 0.5,
  files: 0.1461,
  monitor: 0.294,
  plugins: 0.35,
  settings: 0.1938,
  board: 0.3333,
};

export function defaultShare(kind: string): number {
  return DEFAULT_SHARES[kind] ?? 0.5;
}

export const DOCK_KINDS: readonly string[] = ["monitor", "plugins", "settings", "board"];
const SIDE_KINDS = new Set([...DOCK_KINDS, "files", "agent", "editor", "read", "picture", "diff"]);
const DOCUMENT_KINDS = new Set(["picture", "read", "diff"]);

export const isDockKind = (kind: string): boolean => DOCK_KINDS.includes(kind);
export const isSideKind = (kind: string): boolean => SIDE_KINDS.has(kind);
export const isDocumentKind = (kind: string): boolean => DOCUMENT_KINDS.has(kind);

/** A shell runs in blocks of these views, so they are the ones a tab puts to sleep. */
export function isShellView(view: string | undefined): boolean {
  const kind = viewKind(view);
  return kind === "terminal" || kind === "ssh" || (view ?? "").startsWith("agent:");
}

export function isPlainTerminalView(view: string | undefined): boolean {
  return view === undefined || view === "terminal";
}

const PLATFORM_WORDS = ["aarch64", "arm64", "x86_64", "i686", "armv7", "riscv64"];

/** Whether a process name is one of an agent's program names, or a platform build of it. */
export function programMatches(program: string, name: string): boolean {
  let p = program.toLowerCase();
  if (p.endsWith(".exe")) p = p.slice(0, -4);
  const n = name.toLowerCase();
  if (n === "") return false;
  if (p === n) return true;
  if (!p.startsWith(n + "-")) return false;
  const parts = p.slice(n.length + 1).split("-");
  return parts.length >= 3 && parts.every((part) => part !== "") && PLATFORM_WORDS.includes(parts[0]!);
}

/** The agent whose program runs among these names: tree names first, then the running program. */
export function agentOfPrograms(names: readonly string[], agents: Agents): string | null {
  for (const name of names) {
    if (!name) continue;
    for (const [key, definition] of Object.entries(agents)) {
      const detect = Array.isArray(definition?.detect) ? definition.detect : [];
      if (detect.some((d) => typeof d === "string" && programMatches(name, d))) return key;
    }
  }
  return null;
}

/**
 * The agent key a block runs: its "agent:" view's key, or, for a terminal, the
 * agent whose program runs below its shell. Null for a block without an agent.
 */
export function blockAgent(block: BlockNode, agents: Agents): string | null {
  // A damaged record's view (not text) counts as a terminal's.
  const view = typeof block.view === "string" ? block.view : undefined;
  if (view !== undefined && view.startsWith("agent:")) return view.slice("agent:".length);
  if (!isPlainTerminalView(view)) return null;
  // The tree is what runs now; the running program only speaks for a block
  // whose tree has not been reported.
  const names = block.tree.length > 0 ? block.tree : block.running ? [block.running] : [];
  return agentOfPrograms(names, agents);
}

export function isAgentBlock(block: BlockNode, agents: Agents): boolean {
  return blockAgent(block, agents) !== null;
}

/** "agent" for a block that runs an agent, else its view kind. */
export function widthKind(block: BlockNode, agents: Agents): string {
  return isAgentBlock(block, agents) ? "agent" : viewKind(block.view);
}

/** The least width in pixels a view of this width kind is drawn at. */
export function minWidth(kind: string): number {
  if (kind === "agent") return 280;
  if (kind === "terminal") return 150;
  if (isDockKind(kind)) return 220;
  return 160;
}

/** The width of 60 terminal columns, where an agent can work. */
export function agentWorkingWidth(fontSize: number): number {
  const size = Number.isFinite(fontSize) && fontSize > 0 ? fontSize : 14;
  return Math.ceil(60 * size * 0.6) + 24;
}

export interface SideSettings {
  filesSide: Edge;
  dockSide: Edge;
  places: Record<string, Place>;
}

/** The side a view opens on, or a remembered position across the row. */
export function viewPlace(view: string, s: SideSettings): Place {
  const kind = viewKind(view);
  if (kind === "files") return s.filesSide;
  const place = s.places[kind];
  if (place !== undefined) return place;
  if (isDockKind(kind)) return s.dockSide;
  return "right";
}

export function placeSide(place: Place): Edge {
  if (typeof place === "number") return place < 0.5 ? "left" : "right";
  return place;
}

export const TAB_COLOURS: Readonly<Record<TabColour, string>> = {
  red: "#ef4444",
  orange: "#f97316",
  yellow: "#eab308",
  green: "#22c55e",
  teal: "#14b8a6",
  blue: "#3b82f6",
  violet: "#8b5cf6",
  pink: "#ec4899",
  grey: "#9ca3af",
};

export const TAB_STATUSES: Readonly<Record<TabStatus, string>> = {
  todo: "To do",
  progress: "In progress",
  review: "In review",
  done: "Done",
};

export function isTabColour(name: unknown): name is TabColour {
  return typeof name === "string" && Object.hasOwn(TAB_COLOURS, name);
}

export function isTabStatus(name: unknown): name is TabStatus {
  return typeof name === "string" && Object.hasOwn(TAB_STATUSES, name);
}

// The window shell serves the application's own pages under this scheme.
export const OWN_SCHEME = "sorvin";
const INTERNAL_SCHEMES = new Set(["sorvin-plugin", "ipc", "asset", OWN_SCHEME]);

const LOCAL_HOSTS = new Set(["localhost", "127.0.0.1", "[::1]"]);
const TYPED_HOST =
  /^((?:[a-z0-9](?:[a-z0-9-]*[a-z0-9])?\.)+[a-z]{2,}|localhost|127\.0\.0\.1|\[::1\])(?::\d+)?(?:[/?#]|$)/i;

function parses(address: string): boolean {
  try {
    new URL(address);
    return true;
  } catch {
    return false;
  }
}

/** The page address for what the person typed, or null when it does not look like one. */
export function pageAddress(typed: string): string | null {
  const text = typed.trim();
  if (text === "") return null;
  if (/^https?:\/\//i.test(text)) return parses(text) ? text : null;
  const m = TYPED_HOST.exec(text);
  if (!m) return null;
  const scheme = LOCAL_HOSTS.has(m[1]!.toLowerCase()) ? "http" : "https";
  const address = `${scheme}://${text}`;
  return parses(address) ? address : null;
}

/** Addresses of the window's own machinery, never shown as pages. */
export function isInternalAddress(address: string): boolean {
  let rest = address.trim();
  if (/^blob:/i.test(rest)) rest = rest.slice(5);
  const m = /^([a-z][a-z0-9+.-]*):/i.exec(rest);
  return m !== null && INTERNAL_SCHEMES.has(m[1]!.toLowerCase());
}

/** A restored page address without the query keys that start media by themselves. */
export function cleanRestoredAddress(address: string): string {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return address;
  }
  if (!url.searchParams.has("autoplay") && !url.searchParams.has("start_radio")) return address;
  url.searchParams.delete("autoplay");
  url.searchParams.delete("start_radio");
  return url.toString();
}

/** A page's short name: its host without a leading "www.". */
export function pageShortName(address: string): string {
  try {
    return new URL(address).host.replace(/^www\./, "");
  } catch {
    return address;
  }
}

/** A page's label with its path: host and path, without a trailing slash. */
export function pageLabel(address: string): string {
  try {
    const url = new URL(address);
    return (url.host + url.pathname).replace(/\/$/, "");
  } catch {
    return address;
  }
}

const SHELLS = new Set([
  "sh",
  "bash",
  "zsh",
  "fish",
  "dash",
  "ksh",
  "tcsh",
  "csh",
  "nu",
  "elvish",
  "xonsh",
  "pwsh",
  "powershell",
  "cmd",
  "login",
]);

/** A program's name as the window shows it: its last path part, no leading dash, lower case. */
export function programName(program: string): string {
  const last = program.split("/").filter((p) => p !== "").at(-1) ?? program;
  return last.replace(/^-/, "").toLowerCase();
}

export function isShellName(program: string): boolean {
  return SHELLS.has(programName(program));
}
