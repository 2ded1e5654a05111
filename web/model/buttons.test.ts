import { describe, expect, it } from "vitest";
import {
  chosenGroup,
  isShown,
  moveButton,
  moveVisible,
  setHidden,
  surveyedButton,
  visibleList,
  withPluginButtons,
  type DockEntry,
  type Groups,
} from "./buttons";

const btn = (id: string, extra: Record<string, unknown> = {}): DockEntry => ({ id, action: `panel.${id}`, ...extra });
const sep = (): DockEntry => ({ separator: true });
const names = (list: DockEntry[]): string[] => list.map((e) => (e.separator ? "|" : (e as { id: string }).id));

describe("visible list", () => {
  it.each([
    ["a hidden button between two separators leaves one separator", [btn("a"), sep(), btn("h", { hidden: true }), sep(), btn("b")], ["a", "|", "b"]],
    ["a separator first is dropped", [btn("h", { hidden: true }), sep(), btn("a")], ["a"]],
    ["separators left at the end are dropped", [btn("a"), sep(), btn("h", { hidden: true }), sep()], ["a"]],
    [
      "buttons of retired plug-ins count as hidden",
      [btn("a"), { id: "d", action: "plugin.open:Design" }, { id: "s", action: "plugin.open:swarm", send: "x" }],
      ["a", "s"],
    ],
  ])("%s", (_n, list, shown) => {
    expect(names(visibleList(list))).toEqual(shown);
  });

  it("with nothing hidden the list itself is shown", () => {
    const list = [btn("a"), sep(), sep(), btn("b")];
    expect(visibleList(list)).toBe(list);
  });
});

describe("groups", () => {
  const groups: Groups = { default: [btn("a"), sep(), btn("b")], minimal: [btn("c", { hidden: true })] };

  it("an unknown group name chooses the default group", () => {
    expect(chosenGroup(groups, "minimal")).toBe("minimal");
    expect(chosenGroup(groups, "gone")).toBe("default");
  });

  it("hiding and showing a button", () => {
    const hidden = setHidden(groups, "x", "b", true)!;
    expect(isShown(groups, "x", "b")).toBe(true);
    expect(isShown(hidden, "x", "b")).toBe(false);
    expect(hidden.minimal).toBe(groups.minimal);
    const again = setHidden(hidden, "x", "b", false)!;
    expect(again.default![2]).toEqual(btn("b"));
    expect(isShown(groups, "minimal", "c")).toBe(false);
  });

  it("hiding a separator's id or an unknown button does nothing", () => {
    expect(setHidden({ default: [{ separator: true, id: "s" } as DockEntry] }, "default", "s", true)).toBeNull();
    expect(setHidden(groups, "default", "zz", true)).toBeNull();
  });
});

describe("plug-in buttons", () => {
  const plugins = [
    { id: "director", buttons: [{ id: "open", action: "plugin.open:director" }, { id: "a" }] },
    { id: "notes", buttons: [{ id: "open", action: "plugin.open:notes" }] },
  ];

  it("are appended under their dock ids unless the list already holds them", () => {
    const list = [btn("a"), btn("notes:open")];
    expect(names(withPluginButtons(list, plugins))).toEqual(["a", "notes:open", "director:open"]);
    expect(withPluginButtons(list, [])).toBe(list);
  });

  it("the director's button opens the director", () => {
    expect(surveyedButton({ id: "open", action: "plugin.open:director" }).action).toBe("agent.director");
    expect(surveyedButton({ id: "open", action: "plugin.open:notes" }).action).toBe("plugin.open:notes");
  });

  it("moving writes the list back without the plug-in buttons", () => {
    const groups: Groups = { default: [btn("a"), btn("b")] };
    const shown = withPluginButtons(groups.default!, plugins);
    const out = moveButton(groups, "default", shown, plugins, 2, 0);
    expect(names(out.default!)).toEqual(["a", "b"]);
    expect(names(moveButton(groups, "default", shown, plugins, 0, 1).default!)).toEqual(["b", "a"]);
  });
});

describe("moving on the visible list", () => {
  it("moving the first visible button to the end keeps a hidden button at its index", () => {
    const groups: Groups = { default: [btn("a"), btn("h", { hidden: true }), btn("b"), btn("c")] };
    const visible = visibleList(groups.default!);
    const out = moveVisible(groups, "default", visible, [], 0, 2);
    expect(names(out.default!)).toEqual(["b", "h", "c", "a"]);
    expect((out.default![1] as { hidden?: boolean }).hidden).toBe(true);
  });

  it("without hidden buttons it is an ordinary move", () => {
    const groups: Groups = { default: [btn("a"), sep(), btn("b")] };
    const out = moveVisible(groups, "default", groups.default!, [], 2, 0);
    expect(names(out.default!)).toEqual(["b", "a", "|"]);
  });

  it("separators dropped from the visible list keep their places too", () => {
    const groups: Groups = { default: [btn("a"), sep(), btn("h", { hidden: true }), sep(), btn("b")] };
    const visible = visibleList(groups.default!);
    expect(names(visible)).toEqual(["a", "|", "b"]);
    const out = moveVisible(groups, "default", visible, [], 2, 0);
    expect(names(out.default!)).toEqual(["b", "a", "h", "|", "|"]);
  });
});
