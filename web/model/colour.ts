// The look: a theme and a look become CSS custom properties, and the colours
// that carry text are worked out so they stay readable whatever a theme chose.

export type RGB = readonly [number, number, number];
export type Vars = Record<string, string>;

const MAX_REFERENCES = 8;

const clamp = (v: number): number => Math.min(255, Math.max(0, Math.round(v)));

/** X over Y with weight w, per channel. */
export function mix(x: RGB, y: RGB, w: number): RGB {
  return [w * x[0] + (1 - w) * y[0], w * x[1] + (1 - w) * y[1], w * x[2] + (1 - w) * y[2]];
}

export function hex(c: RGB): string {
  return "#" + c.map((v) => clamp(v).toString(16).padStart(2, "0")).join("");
}

function hexColour(text: string): { colour: RGB; alpha: number | null } | null {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})([0-9a-f]{2})?$/i.exec(text);
  if (!m) return null;
  const body = m[1]!;
  const full = body.length === 3 ? body.replace(/./g, (d) => d + d) : body;
  const colour: RGB = [parseInt(full.slice(0, 2), 16), parseInt(full.slice(2, 4), 16), parseInt(full.slice(4, 6), 16)];
  return { colour, alpha: m[2] ? parseInt(m[2], 16) / 255 : null };
}

/** Splits at commas outside brackets. */
function topLevelArgs(text: string): string[] {
  const out: string[] = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const ch = text[i];
    if (ch === "(") depth++;
    else if (ch === ")") depth--;
    else if (ch === "," && depth === 0) {
      out.push(text.slice(start, i));
      start = i + 1;
    }
  }
  out.push(text.slice(start));
  return out.map((s) => s.trim());
}

function inner(text: string, fn: string): string | null {
  const lower = text.toLowerCase();
  if (!lower.startsWith(fn + "(") || !text.endsWith(")")) return null;
  return text.slice(fn.length + 1, -1);
}

function readAt(value: string | undefined, base: RGB, vars: Vars, refs: number): RGB | null {
  if (value === undefined) return null;
  const text = value.trim();
  if (text.toLowerCase() === "transparent") return base;
  const h = hexColour(text);
  if (h) return h.alpha === null ? h.colour : mix(h.colour, base, h.alpha);
  const rgb = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]?\s*([\d.]+)(%?))?\s*\)$/i.exec(text);
  if (rgb) {
    const colour: RGB = [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])];
    if (rgb[4] === undefined) return colour;
    const a = Number(rgb[4]) / (rgb[5] ? 100 : 1);
    return mix(colour, base, a);
  }
  const v = inner(text, "var");
  if (v !== null) {
    if (refs >= MAX_REFERENCES) return null;
    const [name, ...rest] = topLevelArgs(v);
    const key = (name ?? "").replace(/^--/, "");
    const own = vars[key];
    if (own !== undefined) return readAt(own, base, vars, refs + 1);
    return rest.length ? readAt(rest.join(","), base, vars, refs + 1) : null;
  }
  const cm = inner(text, "color-mix");
  if (cm !== null) {
    const args = topLevelArgs(cm);
    if (args.length !== 3 || args[0]!.toLowerCase() !== "in srgb") return null;
    const a = /^(.*?)\s+([\d.]+)%$/.exec(args[1]!);
    const aText = a ? a[1]! : args[1]!;
    const p = a ? Number(a[2]) / 100 : 0.5;
    const b = readAt(args[2], base, vars, refs);
    if (!b) return null;
    const x = readAt(aText, b, vars, refs);
    if (!x) return null;
    return mix(x, b, p);
  }
  return null;
}

/** A colour value read over a base colour, or null when it cannot be read. */
export function readColour(value: string | undefined, base: RGB, vars: Vars = {}): RGB | null {
  return readAt(value, base, vars, 0);
}

function luminance(c: RGB): number {
  const lin = (v: number): number => {
    const s = clamp(v) / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c[0]) + 0.7152 * lin(c[1]) + 0.0722 * lin(c[2]);
}

/** The WCAG 2 contrast ratio of two colours. */
export function contrast(a: RGB, b: RGB): number {
  const la = luminance(a);
  const lb = luminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

const lowest = (c: RGB, backs: readonly RGB[]): number => Math.min(...backs.map((b) => contrast(c, b)));

const WHITE: RGB = [255, 255, 255];
const BLACK: RGB = [0, 0, 0];
const DARK: RGB = [16, 16, 16];

/** The colour itself when it reads against every background, else the least mix toward the preferred colour, white or black that does. */
export function makeReadable(c: RGB, backs: readonly RGB[], prefer: RGB, min = 4.5): RGB {
  if (backs.length === 0 || lowest(c, backs) >= min) return c;
  for (let step = 1; step <= 20; step++) {
    const w = step * 0.05;
    for (const toward of [prefer, WHITE, BLACK]) {
      const m = mix(toward, c, w);
      if (lowest(m, backs) >= min + 0.1) return m;
    }
  }
  return lowest(WHITE, backs) >= lowest(BLACK, backs) ? WHITE : BLACK;
}

const onAccent = (accent: RGB): string => (contrast(WHITE, accent) >= contrast(DARK, accent) ? "#ffffff" : "#101010");

/** A theme's or look's style keys as variables: dots become hyphens; only text values. */
export function styleVars(...layers: Array<Record<string, unknown> | undefined>): Vars {
  const out: Vars = {};
  for (const layer of layers) {
    if (!layer) continue;
    for (const [k, v] of Object.entries(layer)) {
      if (k === "name" || k === "icon" || k === "about" || typeof v !== "string") continue;
      out[k.replace(/\./g, "-")] = v;
    }
  }
  return out;
}

interface Surfaces {
  bg: RGB;
  tabbar: RGB;
  panel: RGB;
  dock: RGB;
  button: RGB;
}

function surfacesOf(values: Vars): Surfaces {
  const bg = hexColour(values["app-bg"] ?? "")?.colour ?? DARK;
  const tabbar = readColour(values["tabbar-bg"], bg, values) ?? bg;
  const panel = readColour(values["panel-bg"], bg, values) ?? bg;
  const dock = readColour(values["dock-bg"], tabbar, values) ?? tabbar;
  const button = readColour(values["btn-bg"], dock, values) ?? dock;
  return { bg, tabbar, panel, dock, button };
}

/** The readable colours (without the question colours) of a theme and a look. */
function readableRound(given: Vars, values: Vars): Vars {
  const s = surfacesOf(values);
  const surfaces = [s.bg, s.tabbar, s.panel];
  const text = hexColour(given["app-fg"] ?? "")?.colour ?? ([240, 240, 240] as RGB);
  const accent = readColour(values["app-accent"], s.bg, values);
  const line = readColour(values["line"], s.panel, values);
  const tints: RGB[] = [];
  if (accent) tints.push(mix(accent, s.panel, 0.12));
  if (line) tints.push(mix(line, s.panel, 0.35));
  const fg = makeReadable(text, [...surfaces, ...tints], text);
  const out: Vars = { "app-fg": hex(fg) };
  let newAccent: RGB | null = null;
  if (accent) {
    newAccent = makeReadable(accent, surfaces, fg);
    out["app-accent"] = hex(newAccent);
    out["app-onAccent"] = onAccent(newAccent);
  }
  const btnFg = readColour(values["btn-fg"], s.button, values);
  if (btnFg) out["btn-fg"] = hex(makeReadable(btnFg, [s.button, s.dock], fg));
  for (const key of ["app-danger", "app-warning", "app-success"]) {
    const c = readColour(values[key], s.bg, values);
    if (c) out[key] = hex(makeReadable(c, surfaces, fg));
  }
  const mutedBacks = [...surfaces, mix(newAccent ?? fg, s.panel, 0.12)];
  if (line) mutedBacks.push(mix(line, s.panel, 0.35));
  let muted: RGB | null = null;
  for (let w = 0.95; w >= 0.3 - 1e-9; w -= 0.02) {
    const m = mix(fg, s.bg, w);
    if (lowest(m, mutedBacks) < 4.6) break;
    muted = m;
  }
  out["app-fg-muted"] = hex(muted ?? fg);
  return out;
}

const sameVars = (a: Vars, b: Vars): boolean => {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
};

/** The readable colours as a property map ("--app-fg" → "#rrggbb"), with or without the question colours. */
export function readableColours(
  theme: Record<string, unknown> | undefined,
  look: Record<string, unknown> | undefined,
  withQuestions = true,
): Record<string, string> {
  const given = styleVars(theme, look);
  let result: Vars = {};
  for (let round = 0; round < 4; round++) {
    const next = readableRound(given, { ...given, ...result });
    const same = sameVars(next, result);
    result = next;
    if (same) break;
  }
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(result)) out["--" + k] = v;
  if (!withQuestions) return out;

  const values = { ...given, ...result };
  const s = surfacesOf(values);
  const fg = hexColour(result["app-fg"]!)!.colour;
  const askBg = mix(fg, s.bg, 0.08);
  const termBg = readColour(values["term-bg"], s.bg, values);
  const edges = [s.bg, s.panel, ...(termBg ? [termBg] : []), askBg];
  const accent = result["app-accent"] ? hexColour(result["app-accent"])!.colour : fg;
  const askAccent = makeReadable(accent, edges, fg, 3.1);
  const danger = result["app-danger"] ? hexColour(result["app-danger"])!.colour : fg;
  out["--ask-bg"] = hex(askBg);
  out["--ask-fg"] = hex(makeReadable(fg, [askBg], fg));
  out["--ask-accent"] = hex(askAccent);
  out["--ask-onAccent"] = onAccent(askAccent);
  out["--ask-danger"] = hex(makeReadable(danger, [askBg], fg));
  out["--ask-danger-edge"] = hex(makeReadable(danger, edges, fg, 3.1));
  return out;
}

export const FRAME_DEFAULTS: ReadonlyArray<readonly [string, string]> = [
  ...[
    "app-bg",
    "app-fg",
    "app-accent",
    "tabbar-bg",
    "tab-activeBg",
    "line",
    "btn-bg",
    "btn-fg",
    "btn-border",
    "btn-hover",
    "btn-hover-border",
    "btn-radius",
    "dock-bg",
    "panel-bg",
    "panel-fg",
    "files-bg",
    "files-fg",
    "monitor-bg",
    "monitor-fg",
    "agents-bg",
    "agents-fg",
    "settings-bg",
    "settings-fg",
    "guide-bg",
    "guide-fg",
    "head-bg",
  ].map((k) => [k, ""] as const),
  ["block-radius", "10px"],
  ["block-border", "1px"],
  ["block-shadow", "none"],
  ["block-gap", "6px"],
  ["panel-blur", "0px"],
  ["surface-alpha", "1"],
  ["accent-glow", "none"],
  ["dim-opacity", ".85"],
  ["dim-ms", "140ms"],
  ["rim-ms", "900ms"],
  ["tab-radius", "8px"],
  ["dock-radius", "10px"],
  ["backdrop", "none"],
  ["backdrop-size", "auto"],
];

/** Every property a theme and a look set on the document's root, in order; null removes the property. */
export function lookProperties(
  theme: Record<string, unknown> | undefined,
  look: Record<string, unknown> | undefined,
): Map<string, string | null> {
  const out = new Map<string, string | null>();
  const put = (key: string, value: unknown): void => {
    const text = value === undefined || value === null ? "" : String(value);
    out.set("--" + key.replace(/\./g, "-"), text === "" ? null : text);
  };
  const themeVars: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(theme ?? {})) {
    if (k === "name") continue;
    put(k, v);
    if (k !== "light") themeVars[k.replace(/\./g, "-")] = v;
  }
  for (const [k, d] of FRAME_DEFAULTS) put(k, Object.hasOwn(themeVars, k) ? themeVars[k] : d);
  for (const [k, v] of Object.entries(look ?? {})) {
    if (k === "name" || k === "icon" || k === "about" || k.startsWith("arrange.")) continue;
    put(k, v);
  }
  for (const [k, v] of Object.entries(readableColours(theme, look))) out.set(k, v);
  return out;
}
