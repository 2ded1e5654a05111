import { describe, expect, it } from "vitest";
import { contrast, hex, lookProperties, makeReadable, readColour, readableColours, type RGB } from "./colour";

const base: RGB = [0, 0, 0];
const read = (v: string, vars: Record<string, string> = {}, b: RGB = base) => {
  const c = readColour(v, b, vars);
  return c ? hex(c) : null;
};

describe("readColour", () => {
  it.each([
    ["#fff", "#ffffff"],
    ["#102030", "#102030"],
    ["#ffffff80", "#808080"],
    ["transparent", "#000000"],
    ["rgb(255, 0, 0)", "#ff0000"],
    ["rgba(255 255 255 / 0.5)", "#808080"],
    ["rgba(255,255,255,0.25)", "#404040"],
    ["color-mix(in srgb, #ffffff 50%, #000000)", "#808080"],
    ["color-mix(in srgb, #ffffff 10%, transparent)", "#1a1a1a"],
    ["hsl(0, 0%, 0%)", null],
    ["red", null],
  ])("%s reads as %s over black", (v, want) => {
    expect(read(v)).toBe(want);
  });

  it("follows var() to its value or its fallback", () => {
    expect(read("var(--btn-bg)", { "btn-bg": "#336699" })).toBe("#336699");
    expect(read("var(--missing, #123456)")).toBe("#123456");
    expect(read("var(--missing)")).toBeNull();
    expect(read("color-mix(in srgb, var(--a) 50%, var(--b))", { a: "#ffffff", b: "#000000" })).toBe("#808080");
  });

  it("reads a chain of eight references and not one of nine", () => {
    const vars: Record<string, string> = { v0: "#abcdef" };
    for (let i = 1; i <= 9; i++) vars[`v${i}`] = `var(--v${i - 1})`;
    expect(read("var(--v7)", vars)).toBe("#abcdef"); // 8 references
    expect(read("var(--v8)", vars)).toBeNull(); // 9 references
    expect(read("var(--loop)", { loop: "var(--loop)" })).toBeNull();
  });
});

describe("contrast and readability", () => {
  it("gives 21 for black on white and 1 for a colour on itself", () => {
    expect(contrast([0, 0, 0], [255, 255, 255])).toBeCloseTo(21, 5);
    expect(contrast([90, 90, 90], [90, 90, 90])).toBe(1);
  });

  it("keeps a readable colour and mixes an unreadable one", () => {
    expect(makeReadable([0, 0, 0], [[255, 255, 255]], [0, 0, 0])).toEqual([0, 0, 0]);
    const made = makeReadable([250, 250, 250], [[255, 255, 255]], [250, 250, 250]);
    expect(contrast(made, [255, 255, 255])).toBeGreaterThanOrEqual(4.6);
  });
});

describe("readableColours", () => {
  it("mixes white text on white toward black, the first mix reaching 4.6", () => {
    const out = readableColours({ name: "w", "app-bg": "#ffffff", "app-fg": "#ffffff" }, undefined);
    const fg = out["--app-fg"]!;
    const c = readColour(fg, [0, 0, 0])!;
    expect(contrast(c, [255, 255, 255])).toBeGreaterThanOrEqual(4.6);
    // One step (0.05) less black would not read.
    const lighter = c.map((v) => v + 255 * 0.05) as unknown as RGB;
    expect(contrast(lighter, [255, 255, 255])).toBeLessThan(4.6);
  });

  it("sets no accent without one, and reads an accent through var()", () => {
    const none = readableColours({ "app-bg": "#101010", "app-fg": "#eeeeee" }, undefined);
    expect(none["--app-accent"]).toBeUndefined();
    expect(none["--app-onAccent"]).toBeUndefined();
    const viaVar = readableColours({ "app-bg": "#101010", "app-fg": "#eeeeee", "btn.bg": "#3b82f6", "app.accent": "var(--btn-bg)" }, undefined);
    expect(viaVar["--app-accent"]).toBeDefined();
    expect(viaVar["--app-onAccent"]).toMatch(/^#(ffffff|101010)$/);
  });

  it("gives a muted text colour and question colours that read", () => {
    const out = readableColours({ "app-bg": "#ffffff", "app-fg": "#111111", "app-accent": "#ffee00", "app-danger": "#ffaaaa" }, undefined);
    const white: RGB = [255, 255, 255];
    for (const k of ["--app-fg", "--app-fg-muted", "--app-accent"]) {
      expect(contrast(readColour(out[k]!, white)!, white), k).toBeGreaterThanOrEqual(4.5);
    }
    const askBg = readColour(out["--ask-bg"]!, white)!;
    expect(contrast(readColour(out["--ask-danger"]!, white)!, askBg)).toBeGreaterThanOrEqual(4.5);
    expect(contrast(readColour(out["--ask-accent"]!, white)!, askBg)).toBeGreaterThanOrEqual(3.1);
  });
});

describe("lookProperties", () => {
  it("lays the look over the theme over the defaults, removing empty values", () => {
    const props = lookProperties(
      { name: "t", light: true, "app.bg": "#ffffff", "tab.activeBg": "#eeeeee", "block.gap": "" },
      { name: "l", icon: "x", about: "y", "block.radius": "4px", "arrange.dock": "right" },
    );
    expect(props.get("--app-bg")).toBe("#ffffff");
    expect(props.get("--tab-activeBg")).toBe("#eeeeee");
    expect(props.get("--block-radius")).toBe("4px");
    expect(props.get("--block-gap")).toBeNull();
    expect(props.get("--panel-blur")).toBe("0px");
    expect(props.get("--line")).toBeNull();
    expect(props.has("--name")).toBe(false);
    expect(props.has("--arrange-dock")).toBe(false);
    expect(props.has("--icon")).toBe(false);
    expect(props.get("--app-fg")).toMatch(/^#/);
  });
});
