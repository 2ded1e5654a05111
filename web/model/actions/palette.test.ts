import { describe, expect, it } from "vitest";
import { matchRows, paletteList } from "./palette";
import { PALETTE_ACTIONS } from "./lists";

const rows = () =>
  paletteList({
    recentFolders: ["/home/me/app", "/srv/x", "", 4],
    home: "/home/me",
    sshHosts: ["build"],
    agents: { claude: { label: "Claude Code", start: "claude" }, quiet: {}, codex: { start: "codex" } },
    t: (s, ...v) => v.reduce((acc, x, i) => acc.replace(`{${i}}`, x), s),
  });

describe("the palette", () => {
  it("lists the actions, folders, hosts, sections and startable agents in that order", () => {
    const list = rows();
    expect(PALETTE_ACTIONS).toHaveLength(90);
    expect(list.slice(90).map((r) => [r.action, r.label])).toEqual([
      ["tab.new:/home/me/app", "New tab in ~/app"],
      ["tab.new:/srv/x", "New tab in /srv/x"],
      ["block.ssh:build", "Over SSH: build"],
      ["settings.general", "Settings: General"],
      ["settings.themes", "Settings: Appearance"],
      ["settings.agents", "Settings: Agents"],
      ["settings.safety", "Settings: Protection"],
      ["settings.signals", "Settings: Notifications"],
      ["settings.window", "Settings: Window and panels"],
      ["settings.terminal", "Settings: Terminal"],
      ["settings.keys", "Settings: Buttons and keys"],
      ["settings.data", "Settings: Data and privacy"],
      ["agent.claude", "Claude Code"],
      ["agent.codex", "codex"],
    ]);
  });

  it.each([
    ["ntb", true],
    ["tbn", true],
    ["NT B", true],
    ["ztq", false],
    ["", true],
  ])("the query %j matches tab.new: %s", (q, hit) => {
    expect(matchRows([{ action: "tab.new", label: "New tab", group: "tab" }], q)).toHaveLength(hit ? 1 : 0);
  });

  it("finds nothing for ztq in the whole list, keeps list order, and ignores blanks", () => {
    const list = rows();
    expect(matchRows(list, "ztq")).toEqual([]);
    const spaced = matchRows(list, "s p l i t");
    expect(spaced).toEqual(matchRows(list, "split"));
    expect(spaced.map((r) => r.action).slice(0, 4)).toEqual(["block.split", "block.split-down", "block.split-left", "block.split-up"]);
  });
});
