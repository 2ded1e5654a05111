// The grammar of an action's id: a family word, a dot and a name, an optional
// ":argument", and an optional "@<block>" that only the block-targetable names
// honour. Everything here is plain text work, so the dispatcher, the menus
// and the inbox reader all read an id the same way.

const RETIRED: Record<string, string> = {
  "settings.skins": "settings.themes",
  "settings.looks": "settings.themes",
  "settings.workspaces": "settings.window",
  "settings.monitor": "settings.window",
  "settings.shell": "settings.terminal",
  "settings.secrets": "settings.terminal",
  "settings.buttons": "settings.keys",
  "settings.faults": "settings.data",
};

const TARGETABLE = new Set([
  "block.copy",
  "block.paste",
  "block.close",
  "block.copy-text",
  "block.find",
  "block.select-output",
  "block.fold",
  "block.split",
  "block.split-down",
  "block.zoom",
  "block.copy-new",
  "file.save",
]);

/** Names that may carry "@<block>": the listed ones and `block.to-tab:<digits>`. */
export function blockTargetable(name: string): boolean {
  return TARGETABLE.has(name) || /^block\.to-tab:\d+$/.test(name);
}

/** The quick-command and session families carry a suffix their handlers split themselves. */
export function selfSuffixed(name: string): boolean {
  return (
    /^quick\.run:[A-Za-z0-9_-]+$/.test(name) ||
    name === "quick.add" ||
    name === "session.copy-id" ||
    name === "session.copy-resume" ||
    name === "session.copy-conversation"
  );
}

export function alias(id: string): string {
  return RETIRED[id] ?? id;
}

/** The "@<positive integer>" at the very end, split off; null when there is none. */
export function splitSuffix(id: string): { base: string; block: number | null } {
  const at = id.lastIndexOf("@");
  if (at < 0) return { base: id, block: null };
  const tail = id.slice(at + 1);
  if (!/^\d+$/.test(tail)) return { base: id, block: null };
  const n = Number(tail);
  if (!Number.isSafeInteger(n) || n <= 0) return { base: id, block: null };
  return { base: id.slice(0, at), block: n };
}

export interface ParsedAction {
  /** The id without an honoured suffix, aliases replaced. */
  name: string;
  /** The honoured block suffix, or null. */
  block: number | null;
}

/** Aliases first, then the block suffix where the name honours it. */
export function parseAction(id: string): ParsedAction {
  const plain = alias(id);
  const { base, block } = splitSuffix(plain);
  if (block !== null && blockTargetable(base)) return { name: base, block };
  return { name: plain, block: null };
}

/** The family word: the text before the first dot. */
export function familyOf(id: string): string {
  const dot = id.indexOf(".");
  return dot < 0 ? id : id.slice(0, dot);
}

/** The text after the first colon, or null when there is none. */
export function argumentOf(name: string): string | null {
  const colon = name.indexOf(":");
  return colon < 0 ? null : name.slice(colon + 1);
}

/** A block's menu item, or an inbox command from a block, with the block added where it acts on one. */
export function withBlock(id: string, block: number, from: "menu" | "sender"): string {
  if (splitSuffix(id).block !== null) return id;
  if (!blockTargetable(id) && !selfSuffixed(id)) return id;
  if (from === "sender") {
    // These keep acting where the window's focus is.
    if (["block.split", "block.split-down", "block.copy-new", "block.paste"].includes(id) || id.startsWith("quick.run:")) return id;
  }
  return `${id}@${block}`;
}

/** What a team's block may ask the window to do. */
export const TEAM_LISTED = ["file.view:", "file.read:", "file.open:", "file.diff:", "file.search:", "web.open:"];

export function teamListed(name: string): boolean {
  return TEAM_LISTED.some((p) => name.startsWith(p));
}

/** Actions that open a view or a window; collected instead of run while the hold is on. */
export const HELD_PREFIXES = [
  "file.view:",
  "file.read:",
  "file.open:",
  "file.diff:",
  "file.search",
  "web.open:",
  "web.new",
  "panel.",
  "help.guide",
  "workspace.new",
  "workspace.open:",
];

export function heldByPrefix(name: string): boolean {
  return HELD_PREFIXES.some((p) => name.startsWith(p));
}

/**
 * The id a use is counted under, or null when it is not counted: the head of
 * the name (before "@", ":" or white space); `agent.<x>` as itself for the
 * three known programs and `agent.other` for another plain key; a settings
 * section; or one of the listed ids.
 */
export function countedAs(name: string, listed: ReadonlySet<string>): string | null {
  const head = /^[^@:\s]*/.exec(name)![0];
  if (head.startsWith("agent.") && !listed.has(head)) {
    const x = head.slice(6);
    if (x === "claude" || x === "codex" || x === "gemini") return head;
    return /^[a-z0-9_-]+$/.test(x) ? "agent.other" : null;
  }
  if (/^settings\.[a-z-]{1,30}$/.test(head)) return head;
  return listed.has(head) ? head : null;
}

/**
 * A host that `ssh` takes as one and a shell types as it stands: an optional
 * "user@", then letters, digits, dots, dashes, underscores and the colons of
 * an IPv6 address; no blank, quote, shell character or leading "-".
 */
export function sshHostOk(host: string): boolean {
  return host.length <= 255 && /^(?:[A-Za-z0-9_][A-Za-z0-9_.-]*@)?[A-Za-z0-9_:][A-Za-z0-9_.:-]*$/.test(host);
}
