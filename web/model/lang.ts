// Interface languages: every text is English in the code and shown through
// one translation function. Tables come from the core once per code and page
// life; whatever is missing falls back to the English text, never to nothing.

export interface Language {
  code: string;
  name: string;
  rtl: boolean;
}

const LIST: Array<[string, string, boolean?]> = [
  ["af", "Afrikaans"],
  ["ar", "العربية", true],
  ["az", "Azərbaycan"],
  ["bg", "Български"],
  ["cs", "Čeština"],
  ["da", "Dansk"],
  ["de", "Deutsch"],
  ["el", "Ελληνικά"],
  ["en", "English"],
  ["es", "Español"],
  ["et", "Eesti"],
  ["fi", "Suomi"],
  ["fr", "Français"],
  ["he", "עברית", true],
  ["hi", "हिन्दी"],
  ["hr", "Hrvatski"],
  ["hu", "Magyar"],
  ["id", "Bahasa Indonesia"],
  ["it", "Italiano"],
  ["ja", "日本語"],
  ["kk", "Қазақша"],
  ["ko", "한국어"],
  ["lt", "Lietuvių"],
  ["lv", "Latviešu"],
  ["mk", "Македонски"],
  ["nb", "Norsk bokmål"],
  ["nl", "Nederlands"],
  ["pl", "Polski"],
  ["pt", "Português"],
  ["ro", "Română"],
  ["ru", "Русский"],
  ["sk", "Slovenčina"],
  ["sl", "Slovenščina"],
  ["sv", "Svenska"],
  ["th", "ไทย"],
  ["tl", "Filipino"],
  ["tr", "Türkçe"],
  ["uk", "Українська"],
  ["vi", "Tiếng Việt"],
  ["zh", "中文"],
];

export const LANGUAGES: readonly Language[] = LIST.map(([code, name, rtl]) => ({ code, name, rtl: rtl === true }));

const byCode = new Map(LANGUAGES.map((l) => [l.code, l]));

export const isLanguage = (code: string): boolean => byCode.has(code);

/** The native name, or the code itself for a code outside the list. */
export function nativeName(code: string): string {
  return byCode.get(code)?.name ?? code;
}

/** How a language is named in a list: "Deutsch (de)". */
export function listName(code: string): string {
  return `${nativeName(code)} (${code})`;
}

/** The code a `language` setting stands for, given the system's preferred languages in order. */
export function resolveLanguage(setting: string | undefined, preferred: readonly string[]): string {
  if (setting && setting !== "auto") return setting;
  for (const wanted of preferred) {
    if (isLanguage(wanted)) return wanted;
    const base = wanted.split("-")[0] ?? "";
    if (isLanguage(base)) return base;
  }
  return "en";
}

export type Table = Record<string, string>;

/** `{n}` replaced by value n; a `{n}` without a value stays as it stands. */
export function fill(text: string, values: readonly unknown[]): string {
  return text.replace(/\{(\d+)\}/g, (whole, n: string) => {
    const i = Number(n);
    return i < values.length ? String(values[i]) : whole;
  });
}

const CATEGORY_ORDER = ["zero", "one", "two", "few", "many", "other"] as const;

/** A language's plural categories in the fixed order, and the category of a count; null when the rules cannot be had. */
function pluralRules(code: string): { categories: string[]; of: (n: number) => string } | null {
  try {
    const rules = new Intl.PluralRules(code);
    const used = new Set<string>(rules.resolvedOptions().pluralCategories);
    return { categories: CATEGORY_ORDER.filter((c) => used.has(c)), of: (n) => rules.select(n) };
  } catch {
    return null;
  }
}

/** The form of a " | "-separated text for a count, by the rules of `code`. */
export function pluralForm(text: string, count: number, code: string): string {
  const forms = text.split(" | ");
  let form = count === 1 ? forms[0]! : forms[forms.length - 1]!;
  const rules = pluralRules(code);
  if (rules) {
    const at = rules.categories.indexOf(rules.of(count));
    if (at >= 0) form = forms[Math.min(at, forms.length - 1)]!;
  }
  return form;
}

/** The page-wide language: the current code, its table and the tables fetched so far. */
export interface LangState {
  code: string;
  table: Table;
}

export interface LangDeps {
  /** The core's table for a code, as JSON text or null; may reject. */
  fetchTable: (code: string) => Promise<string | null>;
  /** The web view's preferred languages, in order. */
  preferred: () => readonly string[];
  /** Where the document's `lang` and `dir` are set. */
  document?: { documentElement: { lang: string; dir: string } };
}

export class Lang {
  code = "en";
  table: Table = {};
  private cache = new Map<string, Table>();
  private listeners = new Set<() => void>();

  constructor(private deps: LangDeps) {}

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  /** Resolves the setting, puts its table in place and sets the document's language and direction. */
  async apply(setting: string | undefined): Promise<void> {
    const code = resolveLanguage(setting, this.deps.preferred());
    let table = this.cache.get(code);
    if (!table) {
      table = isLanguage(code) ? await this.fetch(code) : {};
      this.cache.set(code, table);
    }
    const changed = code !== this.code || table !== this.table;
    this.code = code;
    this.table = table;
    const root = this.deps.document?.documentElement;
    if (root) {
      root.dir = byCode.get(code)?.rtl ? "rtl" : "ltr";
      root.lang = code;
    }
    if (changed) for (const fn of [...this.listeners]) fn();
  }

  private async fetch(code: string): Promise<Table> {
    try {
      const text = await this.deps.fetchTable(code);
      if (!text) return {};
      const parsed: unknown = JSON.parse(text);
      if (!parsed || typeof parsed !== "object" || Array.isArray(parsed)) return {};
      const out: Table = {};
      for (const [k, v] of Object.entries(parsed as Record<string, unknown>)) if (typeof v === "string") out[k] = v;
      return out;
    } catch {
      return {};
    }
  }

  /** The table's text for a key when it differs from the key, else the fallback. */
  t(key: string, ...values: unknown[]): string {
    const found = this.table[key];
    const text = found !== undefined && found !== key && found !== "" ? found : key;
    return values.length ? fill(text, values) : text;
  }

  /** A context key's text, with its English text as the fallback. */
  tc(key: string, english: string): string {
    const found = this.table[key];
    return found !== undefined && found !== key && found !== "" ? found : english;
  }

  /** The form of a plural text for a count, with `{0}` the count. */
  plural(key: string, count: number): string {
    const found = this.table[key];
    const translated = found !== undefined && found !== key && found !== "";
    const form = pluralForm(translated ? found : key, count, translated ? this.code : "en");
    return form.replace(/\{0\}/g, String(count));
  }

  /** The English key whose translation is the shown text (the first in table order), or the text. */
  englishOf(shown: string): string {
    for (const [k, v] of Object.entries(this.table)) if (v === shown) return k;
    return shown;
  }
}
