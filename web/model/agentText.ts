// Reading an agent's screen: whether it waits at its prompt, which lines form
// the question it asks, what the person typed at its input line; filling its
// command templates; which finished turns the history keeps; and unwrapping
// text copied out of the boxes agents draw.

import type { AgentSpec, HistoryEntry } from "./types";

function compile(source: unknown, flags = ""): RegExp | null {
  if (typeof source !== "string") return null;
  try {
    return new RegExp(source, flags);
  } catch {
    return null;
  }
}

/** A test of one screen line for the agent's prompt, or null when the definition gives none. */
export function readyTest(definition: AgentSpec | undefined): ((line: string) => boolean) | null {
  const ready = compile(definition?.says?.ready);
  if (!ready) return null;
  const input = compile(definition?.says?.input);
  const placeholder = compile(definition?.says?.placeholder);
  return (line) => {
    if (ready.test(line)) return true;
    if (!input || !placeholder) return false;
    const m = input.exec(line);
    if (!m) return false;
    return placeholder.test((m[1] ?? "").trim());
  };
}

const RULE_START = /^\s*[─━═]{8,}/;
const FRAME_ONLY = /^[\s─━═╌│┃╭╮╯╰┌┐└┘]*$/;

function screenLines(text: string): string[] {
  return text.split("\n").map((l) => l.replace(/\r$/, ""));
}

/** The lines of the question an agent asks at the bottom of its screen, or null. */
export function questionText(screen: string, definition: AgentSpec | undefined): string | null {
  const patterns = (Array.isArray(definition?.asks) ? definition.asks : [])
    .map((p) => compile(p, "i"))
    .filter((r): r is RegExp => r !== null);
  if (patterns.length === 0) return null;
  const lines = screenLines(screen);
  const asks = (line: string): boolean => patterns.some((p) => p.test(line));
  let at = -1;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (asks(lines[i]!)) {
      at = i;
      break;
    }
  }
  if (at < 0) return null;
  const ready = readyTest(definition);
  if (ready && lines.slice(at + 1).some(ready)) return null;
  let top = 0;
  for (let j = at - 4; j >= 0; j--) {
    if (asks(lines[j]!)) {
      top = j + 1;
      break;
    }
  }
  let start = at;
  while (start - 1 >= top && at - start < 12 && !RULE_START.test(lines[start - 1]!)) start--;
  const kept = lines
    .slice(start)
    .map((l) => l.trim())
    .filter((l) => l !== "" && !FRAME_ONLY.test(l));
  return kept.join("\n").slice(0, 1200);
}

/** A template with the text put in, ready to type; null for an empty text. */
export function fill(template: string, text: string): string | null {
  const flat = text
    .replace(/[\u0000-\u0008\u000B-\u001F\u007F-\u009F]/g, " ")
    .trim()
    .replace(/\s+/g, " ");
  if (flat === "") return null;
  let out = template.replace("{}", () => flat);
  if (out.endsWith("\n")) out = out.slice(0, -1) + "\r";
  return out;
}

const PROMPT_SKIP = /^\s*(\?|shift\+tab|esc |ctrl\+)/i;
const PROMPT_FRAME = /^[\s│┃─═╌]*$/;
const PROMPT_FORM = /^(?:[│┃] ?| ?)[›❯>»] ?(.*)$/;
const NUMBERED = /^\d+[.)] /;

/** What the person typed at the agent's input line, from the screen's last lines. */
export function promptLine(screen: string): string {
  const lines = screenLines(screen).slice(-20);
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i]!;
    if (PROMPT_FRAME.test(line) || PROMPT_SKIP.test(line)) continue;
    const m = PROMPT_FORM.exec(line);
    if (!m || NUMBERED.test(m[1]!)) continue;
    const text = m[1]!.replace(/[\s│┃]+$/, "").trim();
    return text === "…" ? "" : text.slice(0, 200);
  }
  return "";
}

export function worthNoting(seconds: number, asked: string | undefined): boolean {
  return seconds >= 5 || (asked ?? "") !== "";
}

const MERGE_WINDOW_MS = 120_000;
const HISTORY_CAP = 50;

/** The history sorted newest first and cut to its cap. */
export function keepHistory(history: readonly HistoryEntry[]): HistoryEntry[] {
  return history
    .slice()
    .sort((a, b) => b.at - a.at)
    .slice(0, HISTORY_CAP);
}

/**
 * Add a finished turn. A turn asking the same thing in the same block within
 * two minutes of an entry is the same turn seen again, so it joins that entry.
 */
export function addTurn(history: readonly HistoryEntry[], turn: HistoryEntry): HistoryEntry[] {
  const asked = turn.asked ?? "";
  if (asked !== "") {
    const at = history.findIndex(
      (e) => e.block === turn.block && (e.asked ?? "") === asked && Math.abs(e.at - turn.at) <= MERGE_WINDOW_MS,
    );
    if (at >= 0) {
      const old = history[at]!;
      const { keptUnread: _gone, ...rest } = old;
      const merged: HistoryEntry = {
        ...rest,
        at: Math.max(old.at, turn.at),
        seconds: Math.max(old.seconds, turn.seconds),
        read: false,
      };
      return keepHistory([merged, ...history.filter((_, i) => i !== at)]);
    }
  }
  return keepHistory([turn, ...history]);
}

/** The history grouped by block, the group with the newest entry first. */
export function byBlock(history: readonly HistoryEntry[]): Array<{ block: number; entries: HistoryEntry[] }> {
  const groups = new Map<number, HistoryEntry[]>();
  for (const e of keepHistory(history)) {
    const list = groups.get(e.block) ?? [];
    list.push(e);
    groups.set(e.block, list);
  }
  return [...groups.entries()].map(([block, entries]) => ({ block, entries }));
}

const BARS = "│┃║";
const LINES = "─═╌━";
const CORNERS = "╭╮╰╯┌┐└┘┏┓┗┛╔╗╚╝╒╓╕╖╘╙╛╜";
const TREE_MARKS = "⎿▎└├";
const BOX_CHARS = new Set([...BARS, ...LINES, ...CORNERS, ...TREE_MARKS]);

const isBlank = (line: string): boolean => line.trim() === "";
const countBars = (line: string): number => [...line].filter((c) => BARS.includes(c)).length;

function framedBox(lines: string[]): string[] | null {
  const nonBlank = lines.map((l, i) => (isBlank(l) ? -1 : i)).filter((i) => i >= 0);
  const first = nonBlank[0];
  const last = nonBlank[nonBlank.length - 1];
  const out: string[] = [];
  let framed = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (isBlank(line)) {
      out.push("");
      continue;
    }
    if ([...line].every((c) => c === " " || c === "\t" || LINES.includes(c) || CORNERS.includes(c))) continue;
    const t = line.trim();
    const bars = countBars(t);
    if (t.length >= 2 && bars === 2 && BARS.includes(t[0]!) && BARS.includes(t[t.length - 1]!)) {
      out.push(t.slice(1, -1).replace(/^ /, "").trimEnd());
      framed++;
    } else if (i === first && bars === 1 && BARS.includes(t[t.length - 1]!)) {
      out.push(line.slice(0, line.search(/[│┃║]/)).trimEnd());
    } else if (i === last && bars === 1 && BARS.includes(t[0]!)) {
      out.push(t.slice(1).replace(/^ /, "").trimEnd());
    } else return null;
  }
  if (framed === 0) return null;
  while (out.length > 0 && out[0] === "") out.shift();
  while (out.length > 0 && out[out.length - 1] === "") out.pop();
  return out;
}

function treeMarked(lines: string[]): string[] | null {
  const head = lines.find((l) => !isBlank(l));
  if (head === undefined) return null;
  const markAt = /^(\s*)(.)(\s*)(.+)$/u;
  const m = markAt.exec(head);
  if (!m || !TREE_MARKS.includes(m[2]!)) return null;
  const indent = m[1]!;
  const mark = m[2]!;
  const column = indent.length + 1 + m[3]!.length;
  const sameMark = (c: string): boolean =>
    c === mark || ((c === "└" || c === "├") && (mark === "└" || mark === "├"));
  const out: string[] = [];
  for (const line of lines) {
    if (isBlank(line)) {
      out.push("");
      continue;
    }
    const t = markAt.exec(line);
    if (t && t[1] === indent && TREE_MARKS.includes(t[2]!) && sameMark(t[2]!)) {
      out.push(t[4]!);
      continue;
    }
    const lead = /^\s*/.exec(line)![0].length;
    if (lead >= column) {
      out.push(line.slice(column));
      continue;
    }
    return null;
  }
  return out;
}

const wordChars = (s: string): string => (s.match(/[\p{L}\p{N}]/gu) ?? []).join("");

/** The text to put on the clipboard when the person copies from an agent's screen. */
export function unwrapCopy(text: string, trimsGutter = true): string {
  if (trimsGutter === false || ![...text].some((c) => BOX_CHARS.has(c))) return text;
  const lines = screenLines(text);
  const inner = framedBox(lines) ?? treeMarked(lines);
  if (!inner) return text;
  const out = inner.join("\n");
  if (out.trim() === "" || wordChars(out) !== wordChars(text)) return text;
  return out;
}
