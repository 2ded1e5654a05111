import { describe, expect, it } from "vitest";
import { newBlock } from "./tree";
import type { Agents } from "./types";
import {
  agentWorkingWidth,
  blockAgent,
  cleanRestoredAddress,
  isInternalAddress,
  isShellName,
  minWidth,
  pageAddress,
  pageLabel,
  pageShortName,
  programMatches,
  programName,
  viewKind,
  viewPlace,
  widthKind,
} from "./views";

const agents: Agents = {
  claude: { label: "Claude Code", detect: ["claude", "claude-code"] },
  codex: { label: "Codex", detect: ["codex"] },
};

describe("typed addresses", () => {
  it.each([
    ["http://example.com/x", "http://example.com/x"],
    ["  HTTPS://Example.com  ", "HTTPS://Example.com"],
    ["example.com", "https://example.com"],
    ["docs.example.co.uk/path?q=1", "https://docs.example.co.uk/path?q=1"],
    ["localhost:5173/app", "http://localhost:5173/app"],
    ["127.0.0.1:8080", "http://127.0.0.1:8080"],
    ["[::1]:3000#top", "http://[::1]:3000#top"],
    ["word", null],
    ["", null],
    ["example.c", null],
    ["example.com:port", null],
    ["http://", null],
  ])("%j becomes %j", (typed, address) => {
    expect(pageAddress(typed)).toBe(address);
  });

  it.each([
    ["sorvin-plugin://director/index.html", true],
    ["ipc://localhost/cmd", true],
    ["blob:sorvin://localhost/1234", true],
    ["asset://x", true],
    ["https://example.com", false],
    ["blob:https://example.com/1", false],
  ])("%s is internal: %s", (address, internal) => {
    expect(isInternalAddress(address)).toBe(internal);
  });

  it("a restored address loses the keys that start media by themselves", () => {
    expect(cleanRestoredAddress("https://v.example.com/watch?v=1&autoplay=1&start_radio=1")).toBe(
      "https://v.example.com/watch?v=1",
    );
    const plain = "https://example.com/a?b=1";
    expect(cleanRestoredAddress(plain)).toBe(plain);
  });

  it("short names and labels", () => {
    expect(pageShortName("https://www.example.com/a/b/")).toBe("example.com");
    expect(pageLabel("https://www.example.com/a/b/")).toBe("www.example.com/a/b");
  });
});

describe("agents in blocks", () => {
  it.each([
    ["codex", "codex", true],
    ["codex-aarch64-apple-darwin", "codex", true],
    ["codex-x86_64-unknown-linux-musl", "codex", true],
    ["codex-cli", "codex", false],
    ["codexx", "codex", false],
    ["codex-aarch64-apple", "codex", false],
    ["Claude", "claude", true],
    ["claude.exe", "claude", true],
  ])("process %s matches %s: %s", (program, name, match) => {
    expect(programMatches(program, name)).toBe(match);
  });

  it.each([
    ["an agent view", { view: "agent:codex" }, "codex"],
    ["a terminal running an agent's program below a shell", { tree: ["node", "claude"] }, "claude"],
    ["a terminal whose only program is the running one", { running: "codex" }, "codex"],
    ["a terminal running something else", { tree: ["vim"], running: "vim" }, null],
    ["the tree, when there is one, outweighs the running program", { tree: ["bash", "vim"], running: "claude" }, null],
    ["an editor never runs an agent", { view: "editor:/x", tree: ["claude"] }, null],
  ])("%s", (_name, fields, agent) => {
    const block = { ...newBlock(1), ...fields };
    expect(blockAgent(block, agents)).toBe(agent);
    expect(widthKind(block, agents)).toBe(agent === null ? viewKind(block.view) : "agent");
  });

  it("minimum widths and the agent's working width", () => {
    expect([minWidth("agent"), minWidth("terminal"), minWidth("monitor"), minWidth("web")]).toEqual([280, 150, 220, 160]);
    expect(agentWorkingWidth(14)).toBe(528);
    expect(agentWorkingWidth(0)).toBe(528);
    expect(agentWorkingWidth(20)).toBe(744);
  });

  it.each([
    ["/bin/zsh", "zsh", true],
    ["-bash", "bash", true],
    ["PWSH", "pwsh", true],
    ["/usr/bin/python3", "python3", false],
  ])("%s shows as %s, a shell: %s", (program, name, shell) => {
    expect(programName(program)).toBe(name);
    expect(isShellName(program)).toBe(shell);
  });
});

describe("sides", () => {
  const s = { filesSide: "left" as const, dockSide: "right" as const, places: { editor: 0.3, web: "left" as const } };
  it.each([
    ["files", "left"],
    ["monitor", "right"],
    ["editor:/a", 0.3],
    ["web:https://a.b", "left"],
    ["terminal", "right"],
  ])("%s opens at %s", (view, place) => {
    expect(viewPlace(view, s)).toBe(place);
  });
});
