// The rows of the window's context menus, built afresh at every draw from the
// store and the configuration, where a menu stands, and what pressing a row
// does. Pure: the menu host draws what these return.

import { isShown, chosenGroup, isSeparator, type Groups } from "./buttons";
import { canFold, find, leaves, tabOf } from "./tree";
import { othersToClose, rightToClose } from "./tabs";
import type { Agents, BlockNode, HistoryEntry, Tab, TabColour } from "./types";
import { blockAgent, isAgentBlock, isTabColour, TAB_STATUSES, viewKind } from "./views";
import { agentHere, quickMenuSection, type QuickLists } from "./quick";
import { displayKey, keyShownFor, type KeysFile } from "./actions/keyString";
import { resumable } from "./actions/sleep";

export type MenuRow =
  | { kind: "line" }
  | { kind: "head"; label: string; named?: boolean; why?: string; values?: unknown[] }
  | {
      kind: "item";
      action: string;
      label: string;
      icon: string;
      /** Placeholders filled at draw time after translation. */
      values?: unknown[];
      /** The values are texts of the interface, translated too (a section's or a side's name), not names. */
      textValues?: boolean;
      ready?: boolean;
      why?: string;
      hint?: string;
      note?: string;
      checked?: boolean;
      more?: boolean;
      /** The key chord bound to this row's action, as the keys layer shows it. */
      chord?: string;
    }
  | { kind: "colours"; n: number; current: TabColour | null };

export interface MenuInput {
  view: string;
  id: number;
  tabs: readonly Tab[];
  activeTab: number;
  titles: readonly string[];
  history: readonly HistoryEntry[];
  agents: Agents;
  unsaved: Record<number, boolean>;
  settings: Record<string, unknown>;
  buttons: Record<string, unknown>;
  /** Whether the page (chrome menu) or the block (block menu) has a text selection. */
  selection: boolean;
  /** The sub-menu shown in place: "status", "side", "shape" or none. */
  sub: string | null;
  /** The quick commands of the block's working folder, as cached. */
  quick?: QuickLists;
  /** keys.json, for the chord shown beside a row. */
  keys?: KeysFile | null;
  /** The core's answer on the block agent's session, once it came. */
  session?: SessionReading | null;
  /** How full the block agent's context is, in per cent; null until it is read. */
  context?: number | null;
  /** Whether the block agent's turn is busy. */
  busy?: boolean;
  /** The board's picked rows: how many, and in how many distinct tabs. */
  picked?: { count: number; tabs: number };
}

/** What `agent_session` answered for a block. */
export type SessionReading = { state: "found"; id: string } | { state: "none" } | { state: "unsupported" };

/** The core's answer as a reading; null when it is not of that shape, so the menu stays as it was. */
export function sessionReading(v: unknown): SessionReading | null {
  if (!v || typeof v !== "object") return null;
  const a = v as Record<string, unknown>;
  if (a.state === "found") return typeof a.id === "string" && a.id !== "" ? { state: "found", id: a.id } : null;
  if (a.state === "none" || a.state === "unsupported") return { state: a.state };
  return null;
}

const line: MenuRow = { kind: "line" };
const item = (action: string, label: string, icon: string, more: Partial<Extract<MenuRow, { kind: "item" }>> = {}): MenuRow => ({
  kind: "item",
  action,
  label,
  icon,
  ...more,
});
const off = (why: string | false | undefined): { why?: string } => (why ? { why } : {});
const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** Menu views that are not a block's own. */
export const NAMED_MENUS = ["tab", "tab-add", "chrome", "dock", "gauges", "board-row", "board-away", "board-away-asleep", "board-selection"];
export const isBlockMenu = (view: string, id: number): boolean =>
  id > 0 && !NAMED_MENUS.includes(view) && !view.startsWith("dock-button:");

const SECTION_MENU: Record<string, [string, string]> = {
  themes: ["Colours and look", "palette"],
  window: ["Window and panels", "window"],
  agents: ["Agents", "agent"],
  terminal: ["Terminal", "terminal"],
};
const settingsHere = (section: string): MenuRow => {
  const [name, icon] = SECTION_MENU[section]!;
  return item(`settings.here:${section}`, "Settings: {0}", icon, { values: [name], textValues: true });
};

const SHELL_KINDS = new Set(["terminal", "agent", "ssh"]);

function readRow(prefix: string, key: string | number, ids: readonly number[], history: readonly HistoryEntry[], emptyWhy: string): MenuRow {
  if (ids.length === 0) return item(`${prefix}.unread:${key}`, "Mark unread", "bell", off(emptyWhy));
  const mine = history.filter((h) => ids.includes(h.block));
  if (mine.some((h) => !h.read)) return item(`${prefix}.read:${key}`, "Mark read", "eye");
  return item(`${prefix}.unread:${key}`, "Mark unread", "bell", off(mine.length === 0 && "Nothing has finished here yet"));
}

function sleepRows(tab: Tab, n: number, agents: Agents): MenuRow[] {
  if (!tab.asleep) {
    const shell = leaves(tab.root).some((b) => SHELL_KINDS.has(viewKind(b.view)));
    return [item(`tab.sleep:${n}`, "Sleep this tab", "moon", off(!shell && "Nothing in this tab has a shell to put to sleep"))];
  }
  const wake = item(`tab.wake:${n}`, "Wake this tab", "play");
  const can = resumable(tab, agents).length;
  if (can === 0) return [wake];
  return [wake, item(`tab.resume:${n}`, can === 1 ? "Resume the conversation" : "Resume the conversations", "resume")];
}

function tabMenu(m: MenuInput): MenuRow[] {
  const at = m.tabs.findIndex((t) => t.id === m.id);
  const tab = m.tabs[at];
  if (!tab) return [];
  const n = at + 1;
  if (m.sub === "status") return statusRows(tab, n, m.titles[at] ?? tab.title);
  const agentBlocks = leaves(tab.root).filter((b) => isAgentBlock(b, m.agents)).map((b) => b.id);
  const noAgent = agentBlocks.length === 0 && "There is no agent in this tab";
  const others = m.tabs.filter((t) => t.id !== tab.id);
  const right = m.tabs.slice(at + 1);
  return [
    { kind: "head", label: m.titles[at] ?? tab.title, named: true },
    item(`tab.rename-field:${n}`, "Rename", "pencil"),
    { kind: "colours", n, current: isTabColour(tab.colour) ? tab.colour : null },
    tab.pinned ? item(`tab.pin:${n}`, "Unpin", "pin-off") : item(`tab.pin:${n}`, "Pin", "pin"),
    item("tab.sub:status", "Move to status", "list", { more: true, ...off(noAgent) }),
    readRow("tab", n, agentBlocks, m.history, "There is no agent in this tab"),
    ...sleepRows(tab, n, m.agents),
    line,
    item(`tab.close:${n}`, "Close", "close", off(m.tabs.length === 1 && "This is the window's only tab")),
    item(
      `tab.close-others:${n}`,
      "Close others",
      "close-box",
      off(othersToClose(m.tabs, tab.id).length === 0 && (others.length === 0 ? "There are no other tabs" : "The other tabs are pinned")),
    ),
    item(
      `tab.close-right:${n}`,
      "Close to the right",
      "close-right",
      off(rightToClose(m.tabs, tab.id).length === 0 && (right.length === 0 ? "There are no tabs to the right" : "The tabs to the right are pinned")),
    ),
  ];
}

function statusRows(tab: Tab, n: number, title: string): MenuRow[] {
  return [
    { kind: "head", label: title, named: true },
    ...Object.entries(TAB_STATUSES).map(([status, label]) =>
      item(`tab.status:${n}:${status}`, label, "dot", { checked: tab.status === status }),
    ),
    line,
    item(`tab.status:${n}:none`, "No status", "close", { checked: !tab.status }),
  ];
}

function chromeMenu(m: MenuInput): MenuRow[] {
  return [
    item("app.copy-selection", "Copy", "copy", off(!m.selection && "Nothing is selected")),
    line,
    item("app.commands", "Commands", "command"),
    item("tab.new", "New tab", "plus"),
    item("workspace.new", "New project…", "folder-plus"),
    line,
    settingsHere("themes"),
    settingsHere("window"),
    line,
    item("app.refresh", "Draw the interface again", "refresh"),
  ];
}

export const dockSide = (buttons: Record<string, unknown>): string =>
  ["left", "right", "top", "bottom"].includes(String(buttons.dock)) ? String(buttons.dock) : "right";
export const dockStyle = (buttons: Record<string, unknown>): string => (buttons.style === "tiles" ? "tiles" : "rows");

function dockMenu(m: MenuInput): MenuRow[] {
  const side = dockSide(m.buttons);
  const style = dockStyle(m.buttons);
  if (m.sub === "side") {
    return (
      [
        ["left", "panel-left"],
        ["right", "side"],
        ["top", "tab"],
        ["bottom", "panel-bottom"],
      ] as const
    ).map(([s, icon]) => item(`dock.side:${s}`, s, icon, { checked: side === s }));
  }
  if (m.sub === "shape") {
    return [
      item("dock.style:rows", "Icon beside the label", "list", { checked: style === "rows" }),
      item("dock.style:tiles", "Icon above the label", "space", { checked: style === "tiles" }),
    ];
  }
  return [
    item("dock.menu:side", "Side: {0}", "side", { values: [side], textValues: true, more: true }),
    item("dock.menu:shape", "Shape of the buttons", "shapes", { more: true }),
    line,
    item("dock.buttons", "Which buttons to show…", "eye"),
  ];
}

function dockButtonMenu(m: MenuInput, id: string): MenuRow[] {
  const groups = obj(m.buttons.groups) as Groups;
  const name = typeof m.buttons.group === "string" ? m.buttons.group : "default";
  const list = groups[chosenGroup(groups, name)] ?? [];
  const entry = list.find((e) => !isSeparator(e) && e.id === id);
  if (!entry || !isShown(groups, name, id)) return [];
  return [item(`dock.hide:${id}`, "Hide this button", "eye")];
}

function gaugesMenu(m: MenuInput): MenuRow[] {
  const bar = obj(m.settings.agentbar);
  return (
    [
      ["context", "context", "chart"],
      ["cache", "cache", "zap"],
      ["fiveHour", "5-hour limit", "clock"],
      ["weekly", "weekly limit", "clock"],
    ] as const
  ).map(([key, label, icon]) => item(`agentbar.toggle:${key}`, label, icon, { checked: bar[key] !== false }));
}

const OWN_ROWS = ["editor", "guide", "picture", "read", "web", "plugin", "design", "diff", "search", "plugins", "settings", "agent", "board", "files", "monitor"];

/** Views whose block menu opens with the quick commands: an agent's block, and the terminals (SSH and run blocks too). */
export function showsQuick(view: string): boolean {
  return view.startsWith("agent:") || !OWN_ROWS.includes(viewKind(view));
}

function quickRows(lists: QuickLists, block: Parameters<typeof agentHere>[0], agents: MenuInput["agents"]): MenuRow[] {
  return quickMenuSection(lists, agentHere(block, agents)).map((q): MenuRow => {
    switch (q.kind) {
      case "heading":
        return q.translate ? { kind: "head", label: q.text } : { kind: "head", label: q.text, named: true };
      case "empty":
        return { kind: "head", label: q.text, why: q.reason };
      case "add":
        return item(q.action, q.text, "plus");
      case "separator":
        return line;
      case "entry":
        return item(q.action, q.label, q.icon, {
          ready: true,
          hint: q.hint,
          ...(q.note ? { note: q.note } : {}),
          ...off(q.unavailable),
        });
    }
  });
}

const HANDOFF_AT = 80;

/** The handoff's reason to stay off, the first that applies. */
function handoffWhy(m: MenuInput, block: BlockNode, agent: string): string | null {
  if (agentHere(block, m.agents) !== "running") return "There is no agent in this block";
  const spec = m.agents[agent];
  if (!spec || spec.record === undefined || spec.record === null || spec.record === false) return "This agent keeps no record to hand over";
  const startable = Object.values(m.agents).some(
    (a) => typeof a?.start === "string" && a.start !== "" && typeof a.says?.ready === "string" && a.says.ready !== "",
  );
  if (!startable) return "No agent could be started from here.";
  if (m.context === undefined || m.context === null || !Number.isFinite(m.context)) return "The context is not read yet";
  if (m.context < HANDOFF_AT) return "Offered once the context is four fifths full";
  if (m.busy) return "The agent is still answering; a handoff is built once it stops";
  return null;
}

/** Handing the conversation on and copying the agent's session; only for a block where an agent is detected. */
function sessionRows(m: MenuInput, block: BlockNode): MenuRow[] {
  const agent = blockAgent(block, m.agents);
  if (agent === null) return [];
  const state = m.session?.state;
  const copyWhy = state === "unsupported" ? "This agent keeps no session to copy" : state === "found" ? null : "No session yet";
  return [
    item(`agent.handoff:${block.id}`, "Continue in a new block…", "continue", off(handoffWhy(m, block, agent) ?? undefined)),
    item("session.copy-conversation", "Copy the conversation", "conversation", off(copyWhy ?? undefined)),
    item("session.copy-id", "Copy the session id", "hash", off(copyWhy ?? undefined)),
    item("session.copy-resume", "Copy the resume command", "resume", off(copyWhy ?? undefined)),
    line,
  ];
}

const AWAY = "This agent is in another window";

function boardAway(asleep: boolean): MenuRow[] {
  const why = { why: AWAY };
  return [
    item("tab.sub:status", "Move to status", "list", { more: true, ...why }),
    item("board.unread", "Mark unread", "bell", why),
    item("board.note-field", "Note…", "pencil", why),
    asleep ? item("tab.wake", "Wake this tab", "play", why) : item("tab.sleep", "Sleep this tab", "moon", why),
  ];
}

function boardRowMenu(m: MenuInput): MenuRow[] {
  const tab = tabOf(m.tabs, m.id);
  if (!tab) return boardAway(false);
  const at = m.tabs.indexOf(tab);
  const n = at + 1;
  const title = m.titles[at] ?? tab.title;
  if (m.sub === "status") return statusRows(tab, n, title);
  return [
    { kind: "head", label: title, named: true },
    item("tab.sub:status", "Move to status", "list", { more: true }),
    readRow("board", m.id, [m.id], m.history, ""),
    item(`board.note-field:${m.id}`, "Note…", "pencil"),
    ...sleepRows(tab, n, m.agents),
  ];
}

function boardSelectionMenu(m: MenuInput): MenuRow[] {
  const { count, tabs } = m.picked ?? { count: 0, tabs: 0 };
  const none = off(count === 0 && "No row of the board is picked");
  const sleep =
    tabs === 1
      ? item("board.sleep-selected", "Sleep their tab", "moon", none)
      : item("board.sleep-selected", "Sleep {0} tabs", "moon", { values: [tabs], ...none });
  return [
    { kind: "head", label: "{0} agents picked", values: [count] },
    item("board.close-selected", "Close {0} blocks", "close", { values: [count], ...none }),
    sleep,
    item("board.read-selected", "Mark {0} read", "eye", { values: [count], ...none }),
    item("board.unread-selected", "Mark {0} unread", "bell", { values: [count], ...none }),
  ];
}

function blockMenu(m: MenuInput): MenuRow[] {
  const tab = tabOf(m.tabs, m.id);
  const block = tab && find(tab.root, m.id);
  if (!tab || !block) return [];
  const moveRows: MenuRow[] = [];
  const elsewhere = m.tabs.map((t, i) => ({ t, i })).filter(({ t }) => t.id !== m.activeTab);
  if (elsewhere.length > 0) {
    moveRows.push(line);
    for (const { t, i } of elsewhere) moveRows.push(item(`block.to-tab:${i + 1}`, "Move to {0}", "move", { values: [t.title] }));
  }
  const close = item("block.close", "Close block", "close");
  if (tab.asleep && tab.asleep[block.id]) {
    const n = m.tabs.indexOf(tab) + 1;
    return [...sleepRows(tab, n, m.agents), line, settingsHere("themes"), line, close, ...moveRows];
  }
  const view = block.view ?? "terminal";
  const kind = viewKind(view);
  const quick = showsQuick(view) ? quickRows(m.quick ?? { global: [], project: [], root: null, name: null }, block, m.agents) : [];
  let own: MenuRow[];
  if (kind === "editor") own = [item("file.save", "Save file", "save", off(!m.unsaved[block.id] && "Nothing to save")), line];
  else if (["guide", "picture", "read", "web", "plugin", "design", "diff", "search", "plugins", "settings"].includes(kind)) own = [];
  else if (view.startsWith("agent:")) own = [...quick, ...sessionRows(m, block), settingsHere("agents"), line];
  else if (kind === "agent" || kind === "board") own = [settingsHere("agents"), line];
  else if (kind === "files") {
    own = [
      item("files.toggle-hidden", "Show hidden files", "eye", { checked: obj(m.settings.files).showHidden === true }),
      settingsHere("window"),
      line,
    ];
  } else if (kind === "monitor") own = [settingsHere("window"), line];
  else {
    own = [
      ...quick,
      ...sessionRows(m, block),
      item("block.copy", "Copy", "copy", off(!m.selection && "Nothing is selected")),
      item("block.paste", "Paste", "paste"),
      line,
      item("block.find", "Find in this block", "search"),
      item("block.select-output", "Select the last command’s output", "select"),
      item("block.copy-new", "New copy of the project", "copy-plus"),
      item("block.copy-text", "Copy block text", "file-text"),
      settingsHere("terminal"),
      line,
    ];
  }
  const common: MenuRow[] = [
    settingsHere("themes"),
    line,
    item("block.split", "Split right", "columns"),
    item("block.split-down", "Split down", "rows"),
    item("block.zoom", "Fill the window with this block", "maximize"),
    item("block.fold", "Fold the block away", "minimize", off(!canFold(tab.root, block.id) && "This is the only block on the tab")),
    line,
    close,
  ];
  return [...own, ...common, ...moveRows];
}

export function menuRows(m: MenuInput): MenuRow[] {
  return withChords(rowsOf(m), m);
}

/**
 * Each row shows the chord keys.json binds to exactly its action (the first in
 * the file's order); the front tab's "Close" row also shows the chord of
 * closing the tab in front, since that is what the chord would close.
 */
function withChords(rows: MenuRow[], m: MenuInput): MenuRow[] {
  if (!m.keys) return rows;
  const closeFront = m.view === "tab" && m.id === m.activeTab ? m.tabs.findIndex((x) => x.id === m.id) + 1 : 0;
  return rows.map((r) => {
    if (r.kind !== "item") return r;
    let bound = keyShownFor(m.keys, r.action);
    if (!bound && closeFront > 0 && r.action === `tab.close:${closeFront}`) bound = keyShownFor(m.keys, "tab.close");
    const chord = bound ? displayKey(bound) : "";
    return chord ? { ...r, chord } : r;
  });
}

function rowsOf(m: MenuInput): MenuRow[] {
  if (m.view === "tab") return tabMenu(m);
  if (m.view === "tab-add") return [item("tab.new", "New tab", "plus"), item("agent.director", "New tab with a director", "chat")];
  if (m.view === "chrome") return chromeMenu(m);
  if (m.view === "dock") return dockMenu(m);
  if (m.view.startsWith("dock-button:")) return dockButtonMenu(m, m.view.slice("dock-button:".length));
  if (m.view === "gauges") return gaugesMenu(m);
  if (m.view === "board-row") return boardRowMenu(m);
  if (m.view === "board-away") return boardAway(false);
  if (m.view === "board-away-asleep") return boardAway(true);
  if (m.view === "board-selection") return boardSelectionMenu(m);
  if (isBlockMenu(m.view, m.id)) return blockMenu(m);
  return [];
}

/** A row's label as drawn: a ready label as it stands, else translated with its values (a name stays as it is). */
export function rowLabel(row: Extract<MenuRow, { kind: "item" }>, t: (text: string, ...values: unknown[]) => string): string {
  if (row.ready) return row.label;
  const values = (row.values ?? []).map((v) => (row.textValues && typeof v === "string" ? t(v) : v));
  return t(row.label, ...values);
}

/** Where a menu of the given size stands: 8 pixels inside every window edge. */
export function placeMenu(x: number, y: number, width: number, height: number, winW: number, winH: number): { left: number; top: number } {
  const left = Math.max(8, Math.min(x, winW - 8 - width));
  const top = Math.max(8, Math.min(y, winH - 8 - height));
  return { left: Math.round(left), top: Math.round(top) };
}

/** The size a menu is taken to have until it was measured. */
export function guessSize(rows: readonly MenuRow[], winW: number): { width: number; height: number } {
  const height = rows.reduce((h, r) => h + (r.kind === "line" ? 9 : 26), 14);
  return { width: clampWidth(300, winW), height };
}

export const clampWidth = (w: number, winW: number): number => Math.max(232, Math.min(w, 440, winW - 16));

const TAB_VERB = /^tab\.(menu|rename-field|colour|pin|status|unread|read|sleep|wake|resume|close|close-others|close-right):\d+(:.*)?$/;
const BLOCK_ACTION =
  /^(block\.(copy|paste|close|copy-text|find|select-output|fold|split|split-down|zoom|copy-new)|block\.to-tab:\d+|file\.save|quick\.run:[A-Za-z0-9_-]*|quick\.add|session\.copy-(id|resume|conversation))$/;

export type Press =
  | { kind: "sub"; name: string }
  | { kind: "toggle"; action: string }
  | { kind: "float"; section: string }
  | { kind: "dispatch"; action: string }
  | { kind: "gone"; log: string };

/**
 * What pressing a row does. A tab action is renumbered to the tab's present
 * position, since tabs before it may have closed while the menu stood open.
 */
export function press(action: string, menu: { view: string; id: number }, tabs: readonly Tab[]): Press {
  const sub = /^(dock\.menu|tab\.sub):(.+)$/.exec(action);
  if (sub) return { kind: "sub", name: sub[2]! };
  if (action.startsWith("agentbar.toggle:")) return { kind: "toggle", action };
  if (action === "dock.buttons") return { kind: "float", section: "buttons" };
  if (action.startsWith("settings.here:")) return { kind: "float", section: action.slice("settings.here:".length) };
  let out = action;
  if ((menu.view === "tab" || menu.view === "board-row") && TAB_VERB.test(action)) {
    const tabId = menu.view === "tab" ? menu.id : tabOf(tabs, menu.id)?.id;
    const at = tabs.findIndex((t) => t.id === tabId);
    if (at < 0) return { kind: "gone", log: `${action}: its tab is gone` };
    out = action.replace(/^(tab\.[a-z-]+:)\d+/, `$1${at + 1}`);
  }
  if (menu.id > 0 && isBlockMenu(menu.view, menu.id) && BLOCK_ACTION.test(out)) out = `${out}@${menu.id}`;
  return { kind: "dispatch", action: out };
}
