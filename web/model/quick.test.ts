import { describe, expect, it } from "vitest";

import {
  agentHere,
  quickAnswer,
  quickSaved,
  quickScopes,
  type QuickCommand,
  type QuickLists,
  emptyQuickCache,
  quickAddRequest,
  quickCacheTake,
  quickFind,
  quickListsOf,
  quickMenuSection,
  quickRunStep,
  quickRunTarget,
} from "./quick";

const cmd = (id: string, extra: Partial<QuickCommand> = {}): QuickCommand => ({
  id,
  label: id.toUpperCase(),
  kind: "command",
  text: `echo ${id}`,
  enter: true,
  ...extra,
});

const lists = (project: QuickCommand[], global: QuickCommand[], name: string | null = "app"): QuickLists => ({
  project,
  global,
  root: name ? `/w/${name}` : null,
  name,
});

describe("the cache", () => {
  it("keeps a folder's project and replaces the global list everywhere", () => {
    let cache = quickCacheTake(emptyQuickCache, "/w/app", lists([cmd("p")], [cmd("g1")]));
    cache = quickCacheTake(cache, "/w/other", lists([], [cmd("g2")], "other"));
    expect(quickListsOf(cache, "/w/app")).toEqual(lists([cmd("p")], [cmd("g2")]));
    expect(quickListsOf(cache, "/nowhere")).toEqual({ project: [], global: [cmd("g2")], root: null, name: null });
  });

  it("finds an entry in the project first", () => {
    const l = lists([cmd("x", { label: "mine" })], [cmd("x", { label: "all" }), cmd("y")]);
    expect(quickFind(l, "x")?.label).toBe("mine");
    expect(quickFind(l, "y")?.label).toBe("Y");
    expect(quickFind(l, "z")).toBeUndefined();
  });
});

describe("the block menu's section", () => {
  it.each([
    ["both lists", lists([cmd("p")], [cmd("g")]), ["Quick commands", "app", "quick.run:p", "Global", "quick.run:g", "quick.add", "-"]],
    ["a project without a name shows no project heading", lists([cmd("p")], [], null), ["Quick commands", "quick.add", "-"]],
    ["nothing saved", lists([], []), ["Quick commands", "No quick commands", "quick.add", "-"]],
  ])("%s", (_what, l, shape) => {
    const items = quickMenuSection(l, "running").map((i) =>
      i.kind === "heading" || i.kind === "empty" ? i.text : i.kind === "separator" ? "-" : i.action,
    );
    expect(items).toEqual(shape);
  });

  it.each([
    ["a command with Enter", cmd("a"), "running", { icon: "terminal" }],
    ["a command to insert", cmd("a", { enter: false }), "running", { icon: "terminal", note: "Insert" }],
    [
      "an insert with a line break",
      cmd("a", { enter: false, text: "one\ntwo" }),
      "running",
      { note: "Insert", unavailable: "A line break in it would run part of it, so it cannot only be inserted" },
    ],
    ["a prompt with its agent running", cmd("a", { kind: "prompt" }), "running", { icon: "chat" }],
    ["a prompt without an agent", cmd("a", { kind: "prompt" }), "none", { unavailable: "There is no agent in this block" }],
    [
      "a prompt while the agent is stopped",
      cmd("a", { kind: "prompt" }),
      "stopped",
      { unavailable: "the agent is not running in its block; start it to send" },
    ],
  ] as const)("%s", (_what, c, agent, expected) => {
    const entry = quickMenuSection(lists([], [c]), agent).find((i) => i.kind === "entry");
    expect(entry).toMatchObject({ label: "A", hint: c.text, ...expected });
    if (!("unavailable" in expected)) expect(entry).not.toHaveProperty("unavailable");
  });
});

describe("adding and running", () => {
  it.each([
    ["", "ls", { error: "A label and a line are both needed." }],
    ["List", "   ", { error: "A label and a line are both needed." }],
    ["List", "ls -l", { command: { label: "List", kind: "command", text: "ls -l", enter: false } }],
  ])("label %j, line %j", (label, line, expected) => {
    expect(quickAddRequest(label, line, "command", false)).toEqual(expected);
  });

  it("a prompt always goes with Enter", () => {
    expect(quickAddRequest("Ask", "why?", "prompt", false)).toEqual({
      command: { label: "Ask", kind: "prompt", text: "why?", enter: true },
    });
  });

  it.each([
    ["q1", { id: "q1", block: null }],
    ["q1@7", { id: "q1", block: 7 }],
    ["q1@x", { id: "q1", block: null }],
  ])("the action argument %s", (arg, expected) => {
    expect(quickRunTarget(arg)).toEqual(expected);
  });

  it.each([
    ["a command with Enter", cmd("a"), { kind: "type", data: "echo a\r" }],
    ["a command to insert", cmd("a", { enter: false }), { kind: "type", data: "echo a" }],
    [
      "an insert holding a line break",
      cmd("a", { enter: false, text: "x\ry" }),
      { kind: "refuse", log: "quick.run: a is only to be inserted but holds a line break, which would run part of it" },
    ],
    ["a prompt", cmd("a", { kind: "prompt", text: "why?" }), { kind: "ask", text: "why?" }],
  ])("%s", (_what, c, expected) => {
    expect(quickRunStep(c)).toEqual(expected);
  });
});

describe("the core's answers and the panel's lists", () => {
  it("takes an answer's entries and drops what is not of their shape", () => {
    const answer = { global: [cmd("g"), { id: "x" }, null], project: [cmd("p", { kind: "prompt" })], root: "/w/app", name: "app", extra: 1 };
    expect(quickAnswer(answer)).toEqual(lists([cmd("p", { kind: "prompt" })], [cmd("g")]));
  });
  it.each([null, "text", { global: [] }, { project: [], global: {} }])("an answer of another shape, %j, is none", (answer) => {
    expect(quickAnswer(answer)).toBeNull();
  });
  it("offers the project first, and only when the folder has one", () => {
    expect(quickScopes(lists([], []))).toEqual(["project", "global"]);
    expect(quickScopes({ project: [], global: [], root: null, name: null })).toEqual(["global"]);
  });
  it("lists the saved entries, the project's first, each with the list it goes from", () => {
    expect(quickSaved(lists([cmd("p")], [cmd("g1"), cmd("g2")])).map(({ scope, entry }) => `${scope}:${entry.id}`)).toEqual([
      "project:p",
      "global:g1",
      "global:g2",
    ]);
  });
});

describe("where a block's agent stands", () => {
  const agents = { claude: { detect: ["claude"] } };
  const block = (view: string | undefined, running: string | null, tree: string[] = []) => ({ kind: "block" as const, id: 1, view, running, tree });
  it.each([
    ["a plain shell", block(undefined, null), "none"],
    ["a terminal running the agent", block(undefined, "claude", ["node", "claude"]), "running"],
    ["a terminal running another program", block(undefined, "vim", ["vim"]), "none"],
    ["an agent's block whose program ended", block("agent:claude", null), "stopped"],
    ["an agent's block running it", block("agent:claude", "claude", ["claude"]), "running"],
  ] as const)("%s", (_what, b, expected) => {
    expect(agentHere(b, agents)).toBe(expected);
  });
});
