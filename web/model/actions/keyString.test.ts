import { describe, expect, it } from "vitest";
import { displayKey, editorKeyOf, keyShownFor, parseKeyString, pressString, recordKey } from "./keyString";

describe("key strings", () => {
  it.each([
    ["cmd++", { cmd: true, ctrl: false, alt: false, shift: false, key: "+" }],
    ["ctrl+alt++", { cmd: false, ctrl: true, alt: true, shift: false, key: "+" }],
    ["Cmd+Shift+T", { cmd: true, ctrl: false, alt: false, shift: true, key: "T" }],
    ["commandorcontrol+f12", { cmd: true, ctrl: false, alt: false, shift: false, key: "f12" }],
    ["cmd+cmd+k", { cmd: true, ctrl: false, alt: false, shift: false, key: "k" }],
    ["hyper+k", null],
    ["cmd+f25", null],
    ["cmd+pgup", null],
    ["cmd+", null],
  ])("%s parses to %j", (text, parsed) => {
    expect(parseKeyString(text)).toEqual(parsed);
  });

  it.each([
    ["cmd+shift+t", "Super+Shift+T"],
    ["Cmd+Shift+T", "Super+Shift+T"],
    ["cmd+alt+left", "Super+Alt+Left"],
    ["ctrl+comma", "Ctrl+,"],
    ["cmd++", "Super++"],
    ["cmd+escape", "Super+Esc"],
    ["hyper+k", ""],
  ])("%s shows as %s", (text, shown) => {
    expect(displayKey(text)).toBe(shown);
  });

  it.each([
    [{ code: "KeyT", cmd: true, ctrl: false, alt: false, shift: true }, "cmd+shift+t"],
    [{ code: "Digit1", cmd: false, ctrl: false, alt: false, shift: false }, "1"],
    [{ code: "ArrowLeft", cmd: true, ctrl: false, alt: true, shift: false }, "cmd+alt+arrowleft"],
    [{ code: "Comma", cmd: true, ctrl: false, alt: false, shift: false }, "cmd+comma"],
    [{ code: "KeyC", cmd: false, ctrl: true, alt: false, shift: false }, "ctrl+c"],
  ])("a press %j is %s", (press, text) => {
    expect(pressString(press)).toBe(text);
  });

  it("shows the first valid binding of an action, and edits its last", () => {
    const keys = { version: 17, "hyper+x": "tab.new", "cmd+t": "tab.new", "cmd+shift+n": "tab.new" };
    expect(keyShownFor(keys, "tab.new")).toBe("cmd+t");
    expect(editorKeyOf(keys, "tab.new")).toBe("cmd+shift+n");
    expect(keyShownFor(keys, "tab.close")).toBeNull();
  });

  it("recording a chord bound elsewhere moves it, and the action loses its other keys", () => {
    const keys = { version: 17, "cmd+shift+t": "theme.next", "cmd+shift+w": "block.close", "cmd+w": "tab.close" };
    expect(recordKey(keys, "block.close", "cmd+shift+t")).toEqual({ version: 17, "cmd+w": "tab.close", "cmd+shift+t": "block.close" });
  });
});
