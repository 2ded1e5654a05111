import { describe, expect, it } from "vitest";
import { countedAs, parseAction, sshHostOk, withBlock } from "./actionId";
import { listedIds } from "./lists";

describe("the action id grammar", () => {
  it.each([
    ["block.close@12", "block.close", 12],
    ["block.to-tab:2@7", "block.to-tab:2", 7],
    ["file.save@3", "file.save", 3],
    ["tab.new@12", "tab.new@12", null],
    ["tab.close@x", "tab.close@x", null],
    ["web.open:a@b", "web.open:a@b", null],
    ["web.open:me@host@4", "web.open:me@host@4", null],
    ["block.fold@0", "block.fold@0", null],
    ["block.fold@-3", "block.fold@-3", null],
    ["settings.faults", "settings.data", null],
    ["settings.buttons", "settings.keys", null],
    ["settings.here:monitor", "settings.here:monitor", null],
  ])("%s is %s on block %s", (id, name, block) => {
    expect(parseAction(id)).toEqual({ name, block });
  });

  it.each([
    ["block.close", "menu", "block.close@5"],
    ["quick.run:x_1", "menu", "quick.run:x_1@5"],
    ["quick.run:x_1", "sender", "quick.run:x_1"],
    ["block.split", "sender", "block.split"],
    ["block.close", "sender", "block.close@5"],
    ["block.close@9", "menu", "block.close@9"],
    ["tab.new", "menu", "tab.new"],
  ] as const)("%s from a %s gets %s", (id, from, out) => {
    expect(withBlock(id, 5, from)).toBe(out);
  });

  it.each([
    ["agent.nobody", "agent.other"],
    ["agent.claude:x", "agent.claude"],
    ["agent.director", "agent.director"],
    ["agent.Bad", null],
    ["settings.general", "settings.general"],
    ["tab.new:/tmp@3", "tab.new"],
    ["tab.7", null],
    ["block.close", "block.close"],
  ])("a use of %s is counted as %s", (name, counted) => {
    expect(countedAs(name, listedIds())).toBe(counted);
  });

  it.each([
    ["build-1.example.org", true],
    ["me@host", true],
    ["::1", true],
    ["-oProxyCommand=x", false],
    ["a b", false],
    ["a;rm -rf ~", false],
    ["$(id)", false],
    ["'x'", false],
    ["host`x`", false],
    ["", false],
  ])("ssh host %j is taken: %s", (host, ok) => {
    expect(sshHostOk(host)).toBe(ok);
  });
});
