import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { PROFILES } from "../../model/firstStart";

// Every text the views show goes through the language tables, so the English
// table must hold it for translators to find.
function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((f) => {
    const p = path.join(dir, f);
    if (statSync(p).isDirectory()) return sources(p);
    return /\.tsx?$/.test(f) && !/\.test\./.test(f) ? [p] : [];
  });
}

describe("the interface texts", () => {
  it("are all in the English table", () => {
    const root = path.resolve(__dirname, "..");
    const en = JSON.parse(readFileSync(path.resolve(root, "../../core/locales/en.json"), "utf8")) as Record<string, string>;
    const texts = new Set<string>();
    for (const file of sources(root)) {
      const text = readFileSync(file, "utf8");
      for (const m of text.matchAll(/\bt\("((?:[^"\\]|\\.)*)"/g)) texts.add(JSON.parse(`"${m[1]}"`));
      for (const m of text.matchAll(/<Boundary what="([^"]+)"/g)) texts.add(m[1]!);
    }
    for (const p of PROFILES) texts.add(p.title).add(p.about);
    texts.add("this block");
    expect(texts.size).toBeGreaterThan(30);
    expect([...texts].filter((t) => !(t in en))).toEqual([]);
  });
});
