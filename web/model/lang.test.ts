import { describe, expect, it } from "vitest";
import { LANGUAGES, Lang, listName, nativeName, pluralForm, resolveLanguage } from "./lang";

describe("resolveLanguage", () => {
  it.each([
    ["auto", ["pt-BR", "de"], "pt"],
    ["auto", ["sr", "fr-CA"], "fr"],
    ["auto", ["sr"], "en"],
    ["", ["de-AT"], "de"],
    ["auto", ["zh"], "zh"],
    ["ru", ["de"], "ru"],
    ["xx", ["de"], "xx"],
    ["auto", [], "en"],
  ])("%j with %j gives %s", (setting, preferred, code) => {
    expect(resolveLanguage(setting, preferred)).toBe(code);
  });
});

describe("the language list", () => {
  it("holds forty codes, ar and he alone right to left", () => {
    expect(LANGUAGES).toHaveLength(40);
    expect(LANGUAGES.filter((l) => l.rtl).map((l) => l.code)).toEqual(["ar", "he"]);
    expect(nativeName("de")).toBe("Deutsch");
    expect(nativeName("xx")).toBe("xx");
    expect(listName("nb")).toBe("Norsk bokmål (nb)");
  });
});

describe("pluralForm", () => {
  const ru = "{0} правило | {0} правила | {0} правил | {0} правила";
  it.each([
    [ru, 1, "ru", "{0} правило"],
    [ru, 2, "ru", "{0} правила"],
    [ru, 5, "ru", "{0} правил"],
    [ru, 21, "ru", "{0} правило"],
    ["Take {0} rule | Take {0} rules", 1, "en", "Take {0} rule"],
    ["Take {0} rule | Take {0} rules", 0, "en", "Take {0} rules"],
    // Fewer forms than the language has categories: never past the last.
    ["a | b", 5, "ru", "b"],
    // Arabic: zero, one, two, few, many, other.
    ["0 | 1 | 2 | few | many | other", 2, "ar", "2"],
  ])("%s for %d in %s", (text, n, code, want) => {
    expect(pluralForm(text, n, code)).toBe(want);
  });
});

function page(tables: Record<string, string | null | Error>) {
  const fetched: string[] = [];
  const doc = { documentElement: { lang: "en", dir: "ltr" } };
  const lang = new Lang({
    fetchTable: async (code) => {
      fetched.push(code);
      const t = tables[code];
      if (t instanceof Error) throw t;
      return t ?? null;
    },
    preferred: () => ["de"],
    document: doc,
  });
  return { lang, fetched, doc };
}

describe("Lang", () => {
  it("sets the document's language and direction", async () => {
    const { lang, doc } = page({ ar: "{}", he: "{}" });
    for (const [code, dir] of [
      ["ar", "rtl"],
      ["he", "rtl"],
      ["de", "ltr"],
      ["xx", "ltr"],
    ] as const) {
      await lang.apply(code);
      expect(doc.documentElement).toEqual({ lang: code, dir });
    }
  });

  it("translates, fills placeholders and falls back to the English text", async () => {
    const { lang } = page({
      ru: JSON.stringify({
        "Open {0}": "Открыть {0}",
        Same: "Same",
        Empty: "",
        "Take {0} rule | Take {0} rules": "Взять {0} правило | Взять {0} правила | Взять {0} правил",
        "Member header: context": "Контекст",
      }),
    });
    await lang.apply("ru");
    expect(lang.t("Open {0}", "keys.json")).toBe("Открыть keys.json");
    expect(lang.t("Open {0} and {1}", "a")).toBe("Open a and {1}");
    expect(lang.t("Same")).toBe("Same");
    expect(lang.t("Empty")).toBe("Empty");
    expect(lang.t("Unknown")).toBe("Unknown");
    expect(lang.tc("Member header: context", "context")).toBe("Контекст");
    expect(lang.tc("Other: context", "context")).toBe("context");
    expect(lang.plural("Take {0} rule | Take {0} rules", 5)).toBe("Взять 5 правил");
    expect(lang.plural("Take {0} rule | Take {0} rules", 21)).toBe("Взять 21 правило");
    // An untranslated plural text follows English rules.
    expect(lang.plural("{0} tab | {0} tabs", 2)).toBe("2 tabs");
    expect(lang.englishOf("Открыть {0}")).toBe("Open {0}");
    expect(lang.englishOf("Nothing")).toBe("Nothing");
  });

  it("fetches a table once per page, keeping a failed one as empty", async () => {
    const { lang, fetched } = page({ de: JSON.stringify({ Close: "Schließen" }), fr: new Error("gone") });
    await lang.apply("auto");
    expect(lang.code).toBe("de");
    expect(lang.t("Close")).toBe("Schließen");
    await lang.apply("fr");
    expect(lang.t("Close")).toBe("Close");
    await lang.apply("de");
    await lang.apply("fr");
    await lang.apply("xx");
    expect(fetched).toEqual(["de", "fr"]);
  });
});
