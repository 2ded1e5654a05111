// The settings screen's rows: the shipped catalogue and screen rows, grouped by
// section and group, the values they stand at, and the search that finds a row
// by a word of any interface language.

export interface SettingRow {
  key: string;
  section: string;
  group: string;
  kind: string;
  title: string;
  hint: string;
  also?: unknown;
  min?: number;
  max?: number;
  step?: number;
  choices?: string[];
  screen?: boolean;
  absent?: boolean;
  absentByProfile?: Record<string, boolean>;
  platforms?: string[];
  service?: boolean;
}

export interface Section {
  id: string;
  title: string;
  icon: string;
  platforms?: string[];
}

export interface Group {
  title: string;
  rows: SettingRow[];
}

/** English text (or section id) to its words in the other languages. */
export type Words = Record<string, string[]>;

const PLATFORM = "linux";
const onHere = (p: string[] | undefined): boolean => !Array.isArray(p) || p.includes(PLATFORM);

/** The rows the screen offers, catalogue first and then the screen's own, in their order. */
export function screenRows(catalog: unknown, screen: unknown): SettingRow[] {
  const list = [...(Array.isArray(catalog) ? catalog : []), ...(Array.isArray(screen) ? screen : [])] as SettingRow[];
  return list.filter((r) => r && typeof r.key === "string" && r.screen !== false && onHere(r.platforms));
}

export const shownSections = (sections: unknown): Section[] =>
  (Array.isArray(sections) ? (sections as Section[]) : []).filter((s) => s && typeof s.id === "string" && onHere(s.platforms));

/** A section's rows in groups, the groups in order of first appearance. */
export function groupsOf(rows: readonly SettingRow[], section: string): Group[] {
  const out: Group[] = [];
  for (const r of rows) {
    if (r.section !== section) continue;
    let g = out.find((x) => x.title === r.group);
    if (!g) out.push((g = { title: r.group, rows: [] }));
    g.rows.push(r);
  }
  return out;
}

const alsoWords = (also: unknown): string[] =>
  Array.isArray(also) ? also.filter((a): a is string => typeof a === "string").flatMap((a) => a.split(",").map((w) => w.trim())) : [];

/** Rows any of whose texts, in English or another language, hold the query. */
export function search(rows: readonly SettingRow[], query: string, words: Words): SettingRow[] {
  const q = query.trim().toLocaleLowerCase();
  if (!q) return [];
  const holds = (text: string): boolean => text.toLocaleLowerCase().includes(q);
  const any = (text: string): boolean => holds(text) || (words[text] ?? []).some(holds);
  return rows.filter(
    (r) =>
      [r.title, r.hint, r.group].some((t) => typeof t === "string" && any(t)) ||
      alsoWords(r.also).some(any) ||
      holds(r.key) ||
      (words[r.section] ?? []).some(holds),
  );
}

/** The value at a dotted path of the settings. */
export function valueAt(settings: Record<string, unknown>, key: string): unknown {
  let at: unknown = settings;
  for (const part of key.split(".")) {
    if (!at || typeof at !== "object" || Array.isArray(at)) return undefined;
    at = (at as Record<string, unknown>)[part];
  }
  return at;
}

/** Where a switch stands: its value, else what it stands at while absent (for the person's profile first). */
export function switchValue(row: SettingRow, settings: Record<string, unknown>): boolean {
  const v = valueAt(settings, row.key);
  if (typeof v === "boolean") return v;
  const profile = typeof settings.profile === "string" ? settings.profile : "";
  const byProfile = row.absentByProfile?.[profile];
  if (typeof byProfile === "boolean") return byProfile;
  return row.absent ?? false;
}

/** The patch that sets a dotted key, for config_merge. */
export function patchFor(key: string, value: unknown): Record<string, unknown> {
  return key
    .split(".")
    .reverse()
    .reduce<Record<string, unknown>>((inner, part, i) => ({ [part]: i === 0 ? value : inner }), {});
}

/** A typed number inside the row's bounds, or the sentence saying why not. */
export function readNumber(row: SettingRow, text: string): { value: number } | { error: string; values: unknown[] } {
  const value = Number(text.trim().replace(",", "."));
  if (text.trim() === "" || !Number.isFinite(value)) return { error: "Type a number", values: [] };
  if ((row.min !== undefined && value < row.min) || (row.max !== undefined && value > row.max)) {
    return { error: "From {0} to {1}", values: [row.min ?? "", row.max ?? ""] };
  }
  return { value };
}
