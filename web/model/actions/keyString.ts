// Key strings: modifiers and one key joined by "+" ("cmd+shift+t"), as
// keys.json writes them; their display on this system, the string of a key
// press, and the keys editor's recording.

export interface KeyString {
  cmd: boolean;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
  key: string;
}

const MODIFIERS: Record<string, "cmd" | "ctrl" | "alt" | "shift"> = {
  cmd: "cmd",
  command: "cmd",
  meta: "cmd",
  super: "cmd",
  cmdorctrl: "cmd",
  commandorcontrol: "cmd",
  cmdorcontrol: "cmd",
  commandorctrl: "cmd",
  ctrl: "ctrl",
  control: "ctrl",
  alt: "alt",
  option: "alt",
  opt: "alt",
  shift: "shift",
};

const PUNCTUATION: Record<string, string> = {
  bracketleft: "[",
  bracketright: "]",
  minus: "-",
  equal: "=",
  comma: ",",
  period: ".",
  slash: "/",
  backslash: "\\",
  semicolon: ";",
  quote: "'",
  backquote: "`",
};

const NAMED: Record<string, string> = {
  backspace: "Backspace",
  delete: "Delete",
  forwarddelete: "Delete",
  escape: "Esc",
  esc: "Esc",
  tab: "Tab",
  enter: "Enter",
  return: "Enter",
  numpadenter: "Enter",
  space: "Space",
  left: "Left",
  arrowleft: "Left",
  right: "Right",
  arrowright: "Right",
  up: "Up",
  arrowup: "Up",
  down: "Down",
  arrowdown: "Down",
  home: "Home",
  end: "End",
  pageup: "PageUp",
  pagedown: "PageDown",
};

function validKey(key: string): boolean {
  if ([...key].length === 1) return true;
  const k = key.toLowerCase();
  return k in NAMED || k in PUNCTUATION || /^f([1-9]|1\d|2[0-4])$/.test(k) || /^numpad\d$/.test(k);
}

/** The parts of a key string, or null when it is not one. */
export function parseKeyString(text: string): KeyString | null {
  let key: string;
  let mods: string[];
  if (text.endsWith("++")) {
    key = "+";
    const before = text.slice(0, -2);
    mods = before === "" ? [] : before.split("+");
  } else {
    const parts = text.split("+");
    key = parts.pop()!.trim();
    mods = parts;
  }
  if (key === "" || !validKey(key)) return null;
  const out: KeyString = { cmd: false, ctrl: false, alt: false, shift: false, key };
  for (const piece of mods) {
    const m = MODIFIERS[piece.trim().toLowerCase()];
    if (!m) return null;
    out[m] = true;
  }
  return out;
}

function keyName(key: string): string {
  const k = key.toLowerCase();
  if (k in NAMED) return NAMED[k]!;
  if (k in PUNCTUATION) return PUNCTUATION[k]!;
  return key.toUpperCase();
}

/** How a key string is shown here: "Super+Shift+T"; an invalid one shows as nothing. */
export function displayKey(text: string): string {
  const k = parseKeyString(text);
  if (!k) return "";
  const parts: string[] = [];
  if (k.cmd) parts.push("Super");
  if (k.ctrl) parts.push("Ctrl");
  if (k.alt) parts.push("Alt");
  if (k.shift) parts.push("Shift");
  parts.push(keyName(k.key));
  return parts.join("+");
}

export interface KeyPress {
  code: string;
  cmd: boolean;
  ctrl: boolean;
  alt: boolean;
  shift: boolean;
}

/** The physical key's code without "Key" or "Digit", lower-cased. */
export function codeKey(code: string): string {
  return code.replace(/^(Key|Digit)/, "").toLowerCase();
}

/** The string of a key press: held modifiers in the order cmd, ctrl, alt, shift, then the key. */
export function pressString(p: KeyPress): string {
  const parts: string[] = [];
  if (p.cmd) parts.push("cmd");
  if (p.ctrl) parts.push("ctrl");
  if (p.alt) parts.push("alt");
  if (p.shift) parts.push("shift");
  parts.push(codeKey(p.code));
  return parts.join("+");
}

/** A press of a modifier alone, which the keys editor's recording passes over. */
export function modifierOnly(code: string, key: string): boolean {
  return /^(Meta|Control|Alt|Shift|OS|Super|Hyper)(Left|Right)?$/.test(code) || ["Meta", "Control", "Alt", "Shift", "OS", "Super", "Hyper"].includes(key);
}

export type KeysFile = Record<string, unknown>;

/** The bindings of keys.json in file order: key string to action, `version` and non-strings left out. */
export function bindings(keys: KeysFile | null | undefined): Array<[string, string]> {
  if (!keys) return [];
  return Object.entries(keys).filter((e): e is [string, string] => e[0] !== "version" && typeof e[1] === "string");
}

/** The key shown beside an action: the first binding of it, in file order, that parses. */
export function keyShownFor(keys: KeysFile | null | undefined, action: string): string | null {
  for (const [k, a] of bindings(keys)) if (a === action && parseKeyString(k)) return k;
  return null;
}

/** The keys editor's current key of an action: its last binding in file order. */
export function editorKeyOf(keys: KeysFile | null | undefined, action: string): string | null {
  let found: string | null = null;
  for (const [k, a] of bindings(keys)) if (a === action) found = k;
  return found;
}

/** Recording: the key string moves to this action, and the action loses its other keys. */
export function recordKey(keys: KeysFile, action: string, key: string): KeysFile {
  const out: KeysFile = {};
  for (const [k, v] of Object.entries(keys)) {
    if (k === key) continue;
    if (k !== "version" && v === action) continue;
    out[k] = v;
  }
  out[key] = action;
  return out;
}
