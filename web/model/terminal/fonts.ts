// The terminal's CSS font list: the person's families, completed with the
// fallbacks that carry box drawing, symbols and emoji.

export const DEFAULT_FONTS = ["JetBrains Mono", "DejaVu Sans Mono", "Menlo", "Apple Symbols", "STIX Two Math", "Apple Color Emoji", "monospace"];
export const FALLBACK_FONTS = ["Cascadia Mono", "Apple Color Emoji", "Apple Symbols", "Symbols Nerd Font", "DejaVu Sans Mono", "monospace"];

const GENERIC = /^(ui-)?(monospace|sans-serif|serif|system-ui)$/i;
const bare = (name: string) => name.trim().replace(/^["']|["']$/g, "").trim();
const quoted = (name: string) => (/\s/.test(name) && !GENERIC.test(name) ? `"${name}"` : name);

/** The family list from `term.font` (a list or a comma-separated text); empty means the default list. */
export function fontFamily(setting: unknown): string {
  const given = Array.isArray(setting)
    ? setting.filter((f): f is string => typeof f === "string")
    : typeof setting === "string"
      ? setting.split(",")
      : [];
  let names = given.map(bare).filter(Boolean);
  if (names.length === 0) names = [...DEFAULT_FONTS];
  const held = new Set(names.map((n) => n.toLowerCase()));
  const missing = FALLBACK_FONTS.filter((f) => !held.has(f.toLowerCase()));
  const generic = names.findIndex((n) => GENERIC.test(n));
  const at = generic < 0 ? names.length : generic;
  names.splice(at, 0, ...missing);
  return names.map(quoted).join(", ");
}
