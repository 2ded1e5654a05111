// Lines the window types to start, restart and steer an agent, and the rest of
// reading its screen: which agent a block runs, whether it waits at its
// prompt, what is typed at its input, and the reply to a message.
//
// Every value that reaches the block's shell from a setting, an agent
// definition, a member's choice or a file (a session id, a model picked from a
// list) is quoted, so none of them can add a command of its own.

import { questionText, readyTest } from "./agentText";
import type { AgentSpec, Agents } from "./types";

/** A sentence for the person: a key of the language table and the values it names. */
export interface Refusal {
  refused: string;
  values: Record<string, string>;
}

export const HIRE_REFUSED = "{member} was not hired: {reason}; fix the agent's hire in agents.json";
export const OPTION_WORD_REASON =
  "its hire.{key} {value} is not one plain option word, and a flag is typed into the shell as it stands";
export const MEMBER_WORD = "the {key} must be one word of letters, digits and . - : [ ]";
export const MEMBER_NAME_CONTROL = "a member's name cannot carry a control character";
export const ROLE_PATH_CONTROL = "a role file's path cannot carry a control character";
export const LINE_CONTROL = "the launch line of {member} holds a control character, so it is not typed";
export const NO_ASIDE = "{agent} has no command for a question beside the work";
export const EMPTY_QUESTION = "an empty question";

const refuse = (refused: string, values: Record<string, string> = {}): Refusal => ({ refused, values });

// ---- which agent a block runs ------------------------------------------------

const PLATFORMS = new Set(["aarch64", "arm64", "x86_64", "i686", "armv7", "riscv64"]);

/** Whether a process name is the program a `detect` name stands for (or a build of it for one platform). */
export function processMatches(processName: string, detect: string): boolean {
  let name = processName.toLowerCase();
  const wanted = detect.toLowerCase();
  if (wanted === "") return false;
  if (name.endsWith(".exe")) name = name.slice(0, -4);
  if (name === wanted) return true;
  if (!name.startsWith(wanted + "-")) return false;
  const parts = name.slice(wanted.length + 1).split("-");
  return parts.length >= 3 && parts.every((p) => p !== "") && PLATFORMS.has(parts[0]!);
}

/**
 * The id of the agent a block runs: the block's process names in the order the
 * process query gives them, then its running program; for each name the agents
 * in the order of the definitions; the first match decides.
 */
export function agentOfBlock(names: readonly string[], running: string | null, agents: Agents): string | null {
  const all = running ? [...names, running] : names;
  for (const name of all) {
    for (const [id, spec] of Object.entries(agents)) {
      const detect = Array.isArray(spec?.detect) ? spec.detect : [];
      if (detect.some((d) => typeof d === "string" && processMatches(name, d))) return id;
    }
  }
  return null;
}

// ---- quoting -----------------------------------------------------------------

/** One shell word that stands for exactly the text. */
export function singleQuote(text: string): string {
  return "'" + text.replace(/'/g, "'\\''") + "'";
}

const CONFIG_DIR = "${SORVIN_CONFIG:-${KLAVO_CONFIG:-$HOME/.config/sorvin}}";
const COMMON_DIR = "git rev-parse --path-format=absolute --git-common-dir 2>/dev/null";

function branchFolder(middle: string): string {
  return (
    `$(c=$(${COMMON_DIR}) && r=$(git symbolic-ref -q HEAD) && d="$c${middle}\${r%/*}"` +
    ` && mkdir -p "$d" && printf '%s' "$d" || pwd)`
  );
}

// Worked out by the block's shell when the line runs, in the member's folder.
const PLACEHOLDERS: Record<string, string> = {
  "{git}": `$(${COMMON_DIR} || pwd)`,
  "{gitdir}": "$(git rev-parse --path-format=absolute --git-dir 2>/dev/null || pwd)",
  "{refs}": branchFolder("/"),
  "{reflogs}": branchFolder("/logs/"),
  "{inbox}": `${CONFIG_DIR}/inbox`,
  "{notify}": `${CONFIG_DIR}/bin/codex-notify.sh`,
  "{here}": `$(pwd -P | tr -d "'")`,
};
const PLACEHOLDER = /\{(?:git|gitdir|refs|reflogs|inbox|notify|here)\}/g;

/**
 * An argument of `closed`, `trusted` or a mode as one shell word: single-quoted
 * when it carries no placeholder, else double-quoted with its literal parts
 * escaped and each placeholder replaced by the shell expression that works it out.
 */
export function shellArg(arg: string): string {
  if (!arg.match(PLACEHOLDER)) return singleQuote(arg);
  let out = '"';
  let at = 0;
  for (const m of arg.matchAll(PLACEHOLDER)) {
    out += arg.slice(at, m.index).replace(/[\\"$`]/g, (c) => "\\" + c);
    out += PLACEHOLDERS[m[0]]!;
    at = m.index! + m[0].length;
  }
  out += arg.slice(at).replace(/[\\"$`]/g, (c) => "\\" + c);
  return out + '"';
}

const ASSIGNMENT = /^([A-Za-z_][A-Za-z0-9_]*)=(.*)$/s;

// The words that start the program: assignments keep their name and get their
// value quoted; the first other word is the program (its known path, quoted).
function programWords(start: string, program: string | null | undefined): string {
  let programSeen = false;
  return start
    .trim()
    .split(/\s+/)
    .filter((w) => w !== "")
    .map((word) => {
      const a = programSeen ? null : ASSIGNMENT.exec(word);
      if (a) return `${a[1]}=${singleQuote(a[2]!)}`;
      if (!programSeen) {
        programSeen = true;
        return singleQuote(program ? program : word);
      }
      return singleQuote(word);
    })
    .join(" ");
}

// ---- a team member's launch line ----------------------------------------------

export type Mode = "auto" | "manual" | "accept" | "plan" | "bypass";

export interface Member {
  name?: string;
  model?: string;
  effort?: string;
  advisor?: string;
  /** The role file's path. */
  role?: string;
  mode?: string;
  /** The member works in a copy of the project. */
  inCopy?: boolean;
  /** The launch gives the agent the window's status line. */
  statusLine?: boolean;
}

interface Hire {
  start?: unknown;
  name?: unknown;
  model?: unknown;
  effort?: unknown;
  advisor?: unknown;
  role?: unknown;
  mode?: unknown;
}

const OPTION_WORD = [/^-{1,2}[A-Za-z][\w.-]*=?$/, /^-c [A-Za-z][\w.]*=$/];
const MEMBER_VALUE = /^[A-Za-z0-9.\-:[\]]+$/;
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
const OPTION_KEYS = ["name", "model", "effort", "advisor", "role"] as const;

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

function withStatusLine(arg: string): string {
  try {
    const value: unknown = JSON.parse(arg);
    if (value === null || typeof value !== "object" || Array.isArray(value)) return arg;
    return JSON.stringify({
      ...(value as Record<string, unknown>),
      statusLine: { type: "command", command: '"$SORVIN_CONFIG/bin/statusline.sh"' },
    });
  } catch {
    return arg;
  }
}

/**
 * The line typed into a new member's block, or the sentence that says why
 * there is none. `program` is the agent program's path when it is known.
 */
export function hireLine(spec: AgentSpec, member: Member, program?: string | null): { line: string } | Refusal {
  const who = member.name ?? "";
  const hire: Hire | null =
    spec.hire !== null && typeof spec.hire === "object" && !Array.isArray(spec.hire) ? (spec.hire as Hire) : null;
  const mode =
    hire && hire.mode !== null && typeof hire.mode === "object" && !Array.isArray(hire.mode)
      ? (hire.mode as Record<string, unknown>)
      : null;

  if (hire) {
    const words: Array<[string, unknown]> = [...OPTION_KEYS.map((k) => [k, hire[k]] as [string, unknown])];
    if (mode) words.push(["mode.flag", mode.flag]);
    for (const [key, value] of words) {
      const word = text(value);
      if (word === null || word === "" || OPTION_WORD.some((r) => r.test(word))) continue;
      return refuse(HIRE_REFUSED, {
        member: who,
        reason: OPTION_WORD_REASON.replace("{key}", key).replace("{value}", JSON.stringify(word)),
      });
    }
  }
  for (const key of ["model", "effort", "advisor"] as const) {
    const v = member[key];
    if (v !== undefined && v !== "" && !MEMBER_VALUE.test(v)) return refuse(MEMBER_WORD, { key });
  }
  if (member.name !== undefined && CONTROL.test(member.name)) return refuse(MEMBER_NAME_CONTROL);
  if (member.role !== undefined && CONTROL.test(member.role)) return refuse(ROLE_PATH_CONTROL);

  const parts: string[] = [];
  if (!hire) {
    parts.push(programWords(text(spec.start) ?? "", program));
  } else {
    parts.push(programWords(text(hire.start) ?? "", program));
    for (const key of OPTION_KEYS) {
      const option = text(hire[key]);
      const value = member[key];
      if (!option || value === undefined || value === "") continue;
      parts.push(option.endsWith("=") ? option + singleQuote(value) : `${option} ${singleQuote(value)}`);
    }
    if (mode) {
      const named = member.mode !== undefined && member.mode !== "flag" && member.mode !== "default" ? member.mode : null;
      const fallback = text(mode.default);
      const chosen =
        named !== null && named in mode ? mode[named] : fallback !== null && fallback !== "flag" && fallback !== "default" ? mode[fallback] : undefined;
      const flag = text(mode.flag) ?? "";
      if (Array.isArray(chosen)) {
        if (flag !== "") parts.push(flag);
        for (const a of strings(chosen)) parts.push(shellArg(a));
      } else if (typeof chosen === "string" && chosen !== "" && flag !== "") {
        parts.push(`${flag} ${singleQuote(chosen)}`);
      }
    }
  }
  const closed = strings(spec.closed);
  const extra = [...(member.inCopy ? strings(spec.trusted) : []), ...closed];
  const settingsAt = member.statusLine ? closed.indexOf("--settings") : -1;
  const settingsArg = settingsAt >= 0 && settingsAt + 1 < closed.length ? (member.inCopy ? strings(spec.trusted).length : 0) + settingsAt + 1 : -1;
  extra.forEach((a, i) => {
    if (a === "") return;
    parts.push(shellArg(i === settingsArg ? withStatusLine(a) : a));
  });
  const line = parts.filter((p) => p !== "").join(" ");
  if (CONTROL.test(line)) return refuse(LINE_CONTROL, { member: who });
  return { line };
}

// ---- restarting in the same block ------------------------------------------------

export type Restart = { kind: "new" } | { kind: "continue" } | { kind: "resume"; session: string };

/** The line that starts the agent again with arguments, or null when the agent has none for it. */
export function restartLine(id: string, spec: AgentSpec, how: Restart): string | null {
  let args = "";
  if (how.kind === "continue") {
    const c = text(spec.continue);
    if (c === null) return null;
    args = c;
  } else if (how.kind === "resume") {
    const r = text(spec.resume);
    if (r === null) return null;
    args = r.replace("{}", () => singleQuote(how.session));
  }
  const start = (text(spec.start) ?? "").trim() || id;
  return `${start} ${args}`.replace(/ +$/, "") + "\r";
}

// ---- a side question -----------------------------------------------------------

/** What is typed for a question beside the work, or why nothing is. */
export function asideLine(spec: AgentSpec, label: string, question: string): { line: string } | Refusal {
  const aside = text(spec.aside);
  if (aside === null) return refuse(NO_ASIDE, { agent: label });
  const flat = question
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, " ")
    .trim()
    .replace(/\s+/g, " ");
  if (flat === "") return refuse(EMPTY_QUESTION);
  let line = aside.replace("{}", () => flat);
  if (line.endsWith("\n")) line = line.slice(0, -1) + "\r";
  return { line };
}

// ---- menus -----------------------------------------------------------------------

export interface MenuOption {
  value?: string;
  label?: string;
  about?: string;
  off?: string;
  on?: string[];
  except?: string[];
}

/** Whether a menu option is offered while the agent runs this model. */
export function optionOffered(option: MenuOption, model: string): boolean {
  const name = model.toLowerCase();
  const on = strings(option.on);
  const except = strings(option.except);
  if (on.length === 0 && except.length === 0) return true;
  if (except.some((p) => name.includes(p.toLowerCase()))) return false;
  return on.length === 0 || on.some((p) => name.includes(p.toLowerCase()));
}

/** What a menu sends for a chosen value: its template filled, spaces made single, a final line feed as Return. */
export function menuSend(send: string, value: string, model: string): string {
  let out = send.replace("{model}", () => model).replace("{}", () => value);
  out = out.replace(/[ \t]+/g, " ");
  if (out.endsWith("\n")) out = out.slice(0, -1) + "\r";
  return out;
}

/** The line that restarts the agent with a chosen value (a menu's `restart`); the value is quoted. */
export function menuRestart(restart: string, value: string): string {
  return restart.replace("{}", () => singleQuote(value)).replace(/ +$/, "") + "\r";
}

// ---- reading the screen ------------------------------------------------------------

function compile(source: unknown, flags = ""): RegExp | null {
  if (typeof source !== "string") return null;
  try {
    return new RegExp(source, flags);
  } catch {
    return null;
  }
}

const lastLines = (screen: string, n: number): string[] =>
  screen
    .split("\n")
    .map((l) => l.replace(/\r$/, ""))
    .slice(-n);

/** Whether the agent waits at its empty prompt; an agent that says nothing of its prompt always counts as ready. */
export function agentReady(screen: string, spec: AgentSpec | undefined): boolean {
  const ready = readyTest(spec);
  if (!ready) return true;
  if (questionText(screen, spec) !== null) return false;
  return lastLines(screen, 12).some(ready);
}

export interface Typed {
  text: string;
  pasted: boolean;
}

/** What stands typed at the agent's input line, or null when no input line shows. */
export function typedText(screen: string, spec: AgentSpec | undefined): Typed | null {
  const input = compile(spec?.says?.input);
  if (!input) return null;
  const placeholder = compile(spec?.says?.placeholder);
  const pasted = compile(spec?.says?.pasted);
  const lines = lastLines(screen, 12);
  for (let i = lines.length - 1; i >= 0; i--) {
    const m = input.exec(lines[i]!);
    if (!m) continue;
    const typed = (m[1] ?? "").trim();
    if (placeholder && placeholder.test(typed)) return { text: "", pasted: false };
    return { text: typed, pasted: pasted !== null && pasted.test(typed) };
  }
  return null;
}

const BORDERS = "│┃║─═╌━╭╮╰╯┌┐└┘";
const BORDER_TRIM = new RegExp(`^[\\s${BORDERS}]+|[\\s${BORDERS}]+$`, "g");
const KEY_HINT = /^(\?|shift\+tab|esc |ctrl\+|⏵⏵)/i;
const REPLY_CAP = 2000;

/** The agent's reply to a message typed into it, read off the screen; null when none shows. */
export function replyText(screen: string, spec: AgentSpec | undefined, message: string): string | null {
  const lines = screen.split("\n").map((l) => l.replace(/\r$/, ""));
  const mark = compile(spec?.says?.mark);
  const input = compile(spec?.says?.input);
  const ready = readyTest(spec);
  const noise = (Array.isArray(spec?.says?.noise) ? (spec!.says!.noise as unknown[]) : [])
    .map((n) => compile(n))
    .filter((r): r is RegExp => r !== null);

  const head = message.trim().slice(0, 20);
  let anchor = -1;
  if (head !== "") {
    for (let i = lines.length - 1; i >= 0; i--) {
      if (lines[i]!.includes(head)) {
        anchor = i;
        break;
      }
    }
  }
  if (anchor < 0 && input) {
    for (let i = lines.length - 1; i >= 0; i--) {
      const m = input.exec(lines[i]!);
      if (m && (m[1] ?? "").trim() !== "") {
        anchor = i;
        break;
      }
    }
  }
  let start = -1;
  if (mark) {
    for (let i = lines.length - 1; i > anchor; i--) {
      if (mark.test(lines[i]!)) {
        start = i;
        break;
      }
    }
    if (start < 0) return null;
  } else {
    start = anchor + 1;
  }
  let end = lines.length;
  if (ready) {
    for (let i = start + 1; i < lines.length; i++) {
      if (ready(lines[i]!)) {
        end = i;
        break;
      }
    }
  }
  const out: string[] = [];
  for (let i = start; i < end; i++) {
    let line = lines[i]!;
    if (noise.some((n) => n.test(line))) continue;
    if (i === start && mark) line = line.replace(mark, "");
    const bare = line.replace(BORDER_TRIM, "");
    if (bare === "") {
      if (line.trim() !== "" || out.length === 0 || out[out.length - 1] === "") continue;
      out.push("");
      continue;
    }
    if (KEY_HINT.test(bare)) continue;
    out.push(bare);
  }
  while (out.length > 0 && out[out.length - 1] === "") out.pop();
  if (out.length === 0) return null;
  return out.join("\n").slice(0, REPLY_CAP);
}
