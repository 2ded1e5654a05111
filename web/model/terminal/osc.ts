// Readers of the escape-sequence payloads the terminal view answers. Each
// takes the payload the terminal's parser hands over (after "ESC ] code ;")
// and says what it means; the view decides what to do with it.

export type PromptMark =
  | { kind: "launch"; key: string }
  | { kind: "prompt" }
  | { kind: "input" }
  | { kind: "output" }
  | { kind: "end"; code: number | null };

const INTEGER = /^[+-]?\d+$/;

function integer(text: string | undefined): number | null {
  if (text === undefined || !INTEGER.test(text.trim())) return null;
  const n = Number(text.trim());
  return Number.isSafeInteger(n) ? n : null;
}

/** OSC 133: prompt, input, output and end marks, and the launch mark. Null for a payload it does not know. */
export function parsePromptMark(payload: string): PromptMark | null {
  const launch = /^SorvinLaunch;([A-Za-z0-9]{6}:[12])$/.exec(payload);
  if (launch) return { kind: "launch", key: launch[1]! };
  if (payload === "A") return { kind: "prompt" };
  if (payload === "B") return { kind: "input" };
  if (payload === "C") return { kind: "output" };
  if (payload === "D") return { kind: "end", code: null };
  if (payload.startsWith("D;")) return { kind: "end", code: integer(payload.slice(2)) };
  return null;
}

export type Osc777 = { kind: "run-end"; run: string; code: number } | { kind: "notice"; title: string; body: string } | null;

/** OSC 777: a run's end ("sorvin-exit;<run>;<code>") or a notice ("notify;<title>;<body>"). */
export function parseOsc777(payload: string): Osc777 {
  const parts = payload.split(";");
  if (parts[0] === "sorvin-exit" && parts.length === 3) {
    const code = integer(parts[2]);
    if (parts[1] && code !== null) return { kind: "run-end", run: parts[1], code };
  }
  if (parts[0] === "notify") {
    const title = (parts[1] ?? "").trim();
    const body = parts.slice(2).join(";").trim();
    if (title || body) return { kind: "notice", title, body };
  }
  return null;
}

/** OSC 9: a notice whose body is the whole payload. */
export function parseOsc9(payload: string): { title: string; body: string } | null {
  const body = payload.trim();
  return body ? { title: "", body } : null;
}

/** One piece of an OSC 99 notice. */
export interface Osc99Piece {
  id: string;
  more: boolean;
  title: boolean;
  text: string;
}

function decodeBase64Utf8(data: string): string | null {
  try {
    const bin = atob(data.replace(/\s+/g, ""));
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return null;
  }
}

/** OSC 99: metadata "k=v:k=v" before the first ";", then the body. Null for a piece to drop. */
export function parseOsc99(payload: string): Osc99Piece | null {
  const cut = payload.indexOf(";");
  const meta = cut < 0 ? payload : payload.slice(0, cut);
  let body = cut < 0 ? "" : payload.slice(cut + 1);
  const keys = new Map<string, string>();
  for (const item of meta.split(":")) {
    const eq = item.indexOf("=");
    if (eq > 0) keys.set(item.slice(0, eq), item.slice(eq + 1));
  }
  if (keys.get("e") === "1") {
    const decoded = decodeBase64Utf8(body);
    if (decoded === null) return null;
    body = decoded;
  }
  return { id: keys.get("i") ?? "", more: keys.get("d") === "0", title: keys.get("p") === "title", text: body };
}

/** Gathers OSC 99 pieces by id until a closing piece, or until the caller's timer gives up waiting. */
export class Osc99Assembler {
  private pending = new Map<string, { title: string; body: string }>();

  /** Adds a piece; gives the notice when this piece closes it. */
  add(piece: Osc99Piece): { title: string; body: string } | null {
    const cur = this.pending.get(piece.id) ?? { title: "", body: "" };
    if (piece.title) {
      if (piece.text) cur.title = piece.text;
    } else cur.body += piece.text;
    if (piece.more) {
      this.pending.set(piece.id, cur);
      return null;
    }
    this.pending.delete(piece.id);
    return finish(cur);
  }

  /** Gives up waiting for the rest of a notice: what arrived is the notice. */
  flush(id: string): { title: string; body: string } | null {
    const cur = this.pending.get(id);
    this.pending.delete(id);
    return cur ? finish(cur) : null;
  }
}

function finish(n: { title: string; body: string }) {
  const title = n.title.trim();
  const body = n.body.trim();
  return title || body ? { title, body } : null;
}

/** The words a notice shows: "<title>: <body>", or whichever is present. */
export function noticeText(n: { title: string; body: string }): string {
  return n.title && n.body ? `${n.title}: ${n.body}` : n.title || n.body;
}

/**
 * A notice from a block on another machine: escape and control sequences
 * removed, controls and direction tricks turned into spaces, white space
 * folded, cut to 500 characters. Empty when nothing readable is left.
 */
export function cleanRemoteNotice(text: string): string {
  const cleaned = text
    .replace(/(?:\x1b[\]P_^X]|[\x90\x98\x9d\x9e\x9f])[\s\S]*?(?:\x07|\x1b\\|\x9c|$)/g, "")
    .replace(/(?:\x1b\[|\x9b)[0-?]*[ -/]*[@-~]/g, "")
    .replace(/\x1b[\s\S]?/g, "")
    .replace(/[\x00-\x1f\x7f-\x9f\u061c\u200b-\u200f\u2028-\u202e\u2060-\u2069\ufeff]/g, " ")
    .replace(/\s+/g, " ")
    .trim();
  const chars = [...cleaned];
  return chars.length > 500 ? chars.slice(0, 499).join("") + "…" : cleaned;
}

export type ClipboardRead = { text: string } | { ignored: "shape" | "target" | "query" | "empty" | "encoding" | "large" };

const MAX_CLIPBOARD_BYTES = 4_194_304;

/**
 * OSC 52: "<targets>;<base64>". Only the clipboard target is written, and a
 * query ("?") is refused: a program never reads the person's clipboard.
 */
export function parseOsc52(payload: string): ClipboardRead {
  const cut = payload.indexOf(";");
  if (cut < 0) return { ignored: "shape" };
  const targets = payload.slice(0, cut);
  if (targets !== "" && !targets.includes("c")) return { ignored: "target" };
  const data = payload.slice(cut + 1).replace(/\s+/g, "");
  if (data === "?") return { ignored: "query" };
  if (data === "") return { ignored: "empty" };
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(data)) return { ignored: "encoding" };
  if (Math.floor((data.length * 3) / 4) > MAX_CLIPBOARD_BYTES) return { ignored: "large" };
  const padded = data.replace(/=+$/, "");
  const whole = padded + "=".repeat((4 - (padded.length % 4)) % 4);
  let bytes: Uint8Array;
  try {
    bytes = Uint8Array.from(atob(whole), (c) => c.charCodeAt(0));
  } catch {
    return { ignored: "encoding" };
  }
  const text = new TextDecoder("utf-8").decode(bytes);
  return text ? { text } : { ignored: "empty" };
}

/**
 * Whether output needs the image addon: a DCS, an OSC 1337, a device or
 * graphics attributes query, or a set or reset of private mode 80. `tail`
 * holds the last characters of earlier output, so a sequence cut between two
 * chunks is still seen.
 */
export function needsImageAddon(tail: string, text: string): boolean {
  // Every such sequence starts with one of these; a tail without them cannot start one, and the
  // text is scanned on its own (no copy of a large chunk joined to the tail).
  const scan = /[\x1b\x90\x9b\x9d]/.test(tail) ? tail + text : text;
  return IMAGE_SEQUENCE.test(scan);
}

const IMAGE_SEQUENCE = /\x1bP|\x90|\x1b\]1337|\x9d1337|(?:\x1b\[|\x9b)(?:[\d;]*c|\?[\d;]*S|\?80[hl])/;

export const IMAGE_SCAN_TAIL = 64;
