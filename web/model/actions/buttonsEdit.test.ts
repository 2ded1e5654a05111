import { describe, expect, it } from "vitest";
import { addButton, editButton, editorGroups, editorRows, removeEntry } from "./buttonsEdit";

const FILE = {
  version: 19,
  dock: "right",
  groups: {
    default: [
      { id: "files", label: "Files", icon: "folder", action: "panel.files", bg: "#000", fg: "#fff" },
      { separator: true as const },
      { id: "d", label: "Design", icon: "x", action: "plugin.open:Design", hidden: true },
    ],
  },
};

describe("the buttons editor", () => {
  it("offers the file's groups and every agent without a group, marked empty", () => {
    expect(editorGroups(FILE, { claude: { label: "Claude Code" }, default: {} })).toEqual([
      { name: "default", empty: false, label: "default" },
      { name: "claude", empty: true, label: "Claude Code" },
    ]);
  });

  it("leaves out buttons hidden for a retired plug-in", () => {
    expect(editorRows(FILE.groups.default).map((r) => r.at)).toEqual([0, 1]);
  });

  it("removes the colours together, turns an action into a typed command, adds and deletes", () => {
    let f = editButton(FILE, "default", 0, { bg: undefined, fg: undefined });
    expect(f.groups!.default![0]).toEqual({ id: "files", label: "Files", icon: "folder", action: "panel.files" });
    f = editButton(f, "default", 0, { action: undefined, send: "ls\n" });
    expect(f.groups!.default![0]).toEqual({ id: "files", label: "Files", icon: "folder", send: "ls\n" });
    expect(editButton(f, "default", 1, { label: "x" })).toBe(f);
    f = addButton(f, "claude", 36 ** 2);
    expect(f.groups!.claude).toEqual([{ id: "btn-100", label: "New button", icon: "•", action: "tab.new" }]);
    f = removeEntry(f, "default", 1);
    expect(f.groups!.default!.map((e) => ("id" in e ? e.id : "sep"))).toEqual(["files", "d"]);
    expect(FILE.groups.default).toHaveLength(3);
  });
});
