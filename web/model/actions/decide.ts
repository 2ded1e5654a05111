// What a block of a director's team may ask the window to do, and the
// context in which an allowed command runs. A refusal is the sentence the
// log and the command's answer carry; nothing means allowed here.

import { teamListed } from "./actionId";

export interface InboxCommand {
  cmd: string;
  name?: unknown;
  id?: unknown;
  hosted?: unknown;
}

type CommandClass = "listed" | "own terminal" | "director's panel" | "director's read" | "read" | "team" | "own note" | "own launch" | "run" | "no";

const CLASSES: Record<string, CommandClass> = {
  action: "listed",
  send: "own terminal",
  type: "own terminal",
  key: "own terminal",
  press: "director's panel",
  loghost: "director's read",
  ui: "read",
  shot: "read",
  paint: "read",
  reread: "no",
  team: "team",
  note: "own note",
  started: "own launch",
  run: "run",
  focus: "no",
  click: "no",
  drag: "no",
  point: "no",
  carry: "no",
  button: "no",
};

const HOSTED_NEVER = new Set(["run", "button", "press", "focus", "point", "click", "drag", "carry", "reread", "ui", "shot", "paint"]);
const READS_WINDOW = new Set(["ui", "shot", "paint"]);

export const NOT_LISTED = "a block of a team: not on the list of what a team's block may do; ask the person";

export function classOf(cmd: string): CommandClass {
  return Object.hasOwn(CLASSES, cmd) ? CLASSES[cmd]! : "no";
}

const isHosted = (c: InboxCommand): boolean => typeof c.hosted === "string" && c.hosted !== "";
const nameOf = (c: InboxCommand): string | null => (typeof c.name === "string" ? c.name : null);

/** A press of one of the Director panel's merge buttons. */
export function mergePress(c: InboxCommand): boolean {
  const name = nameOf(c);
  if (c.cmd !== "press" || name === null || !name.startsWith("director.team.merge.")) return false;
  const rest = [...name.slice("director.team.merge.".length)];
  return rest.length >= 1 && rest.length <= 64 && !rest.some((ch) => ch.charCodeAt(0) < 32 || ch.charCodeAt(0) === 127);
}

/** How a command is named in a refusal. */
export function whatOf(c: InboxCommand): string {
  const name = nameOf(c);
  if (c.cmd === "action") return `do ${name ?? ""}`;
  if (c.cmd === "button") return `button ${typeof c.id === "string" ? c.id : ""}`;
  return name !== null ? `${c.cmd} ${name}` : c.cmd;
}

export function decide(c: InboxCommand, sender: number, senderIsDirector: boolean): string | null {
  const hosted = isHosted(c);
  if (hosted && HOSTED_NEVER.has(c.cmd) && !(mergePress(c) && senderIsDirector)) {
    return READS_WINDOW.has(c.cmd)
      ? `${c.cmd} from block ${sender}, a member on another Mac: it would read this Mac's window; refused`
      : `${c.cmd} from block ${sender}, a member on another Mac: it would act on this Mac; refused`;
  }
  const name = nameOf(c) ?? "";
  if (hosted && c.cmd === "action") {
    const low = name.toLowerCase();
    if (low.startsWith("file.") || (low.startsWith("web.open:") && !low.startsWith("web.open:http://") && !low.startsWith("web.open:https://"))) {
      const colon = name.indexOf(":");
      return `do ${colon < 0 ? name : name.slice(0, colon)} from block ${sender}, a member on another Mac: its paths are that Mac's, never this one's; refused`;
    }
  }
  const cls = classOf(c.cmd);
  const base = `${whatOf(c)} from block ${sender}, ${NOT_LISTED}`;
  if (cls === "director's panel" && !senderIsDirector)
    return `${base}: a member presses nothing, in the window or on a panel; only a director presses its Director panel's buttons`;
  if (cls === "director's read" && !senderIsDirector) return `${base}: a member reads no log of the window's; only a director reads the workshop's copy`;
  if (cls === "no" || (c.cmd === "action" && !teamListed(name))) return base;
  return null;
}

/** A hosted command whose sender is on no team any more: judged as a member's, and refused even when allowed. */
export function decideOrphan(c: InboxCommand, sender: number): string {
  return decide(c, sender, false) ?? `${c.cmd} from block ${sender}, a member on another Mac that is on no team any more: refused`;
}

// ---- the team-sender context: one value for the page's one thread ----

export interface TeamSender {
  sender: number;
  refusals: string[];
}

let current: TeamSender | null = null;

export function teamSender(): TeamSender | null {
  return current;
}

/** Runs `fn` as the team block `sender`; the context is put back afterwards, also on failure, and nests. */
export function asTeamSender<T>(sender: number, fn: (ctx: TeamSender) => T): T {
  const outer = current;
  const ctx: TeamSender = { sender, refusals: [] };
  current = ctx;
  try {
    return fn(ctx);
  } finally {
    current = outer;
  }
}

/**
 * The settings-write guard: while a team's block acts, a write of the
 * person's settings is not made. Returns the sentence (logged and added to
 * the refusals) or null when the write may go on.
 */
export function settingsWriteRefused(what: string): string | null {
  if (!current) return null;
  const text = `from block ${current.sender}, a block of a team: ${what} is not written; the person's settings are the person's`;
  current.refusals.push(text);
  return text;
}

/** A note kept only for convenience is skipped while a team's block acts; not a refusal. */
export function settingsNoteSkipped(): string | null {
  return current ? `from block ${current.sender}, a block of a team: a note in settings.json is not noted; the action went on` : null;
}
