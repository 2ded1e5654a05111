import { describe, expect, it } from "vitest";
import { act } from "./dispatch";
import { testPage, twoTabs } from "./testPage";
import { blockSnapshot, pageToAgent } from "./snapshot";
import { agentToShow } from "../../model/actions/snapshot";
import type { BlockNode, Tab } from "../../model/types";

const RECT = { left: 10.5, top: 40, width: 400, height: 300.25 };
const AGENTS = { claude: { detect: ["claude"], aside: "/btw {}\n", label: "Claude" }, plain: { detect: ["plain"] } };

const setBlock = (t: ReturnType<typeof testPage>, id: number, patch: Partial<BlockNode>) => {
  const s = t.page.store.getState();
  const put = (n: Tab["root"]): Tab["root"] => (n.kind === "block" ? (n.id === id ? { ...n, ...patch } : n) : { ...n, children: n.children.map(put) });
  t.page.store.setState({ tabs: s.tabs.map((tab) => ({ ...tab, root: put(tab.root) })) });
};

function page(snapshot: unknown = "/home/p/.config/sorvin/shots/sorvin-2026-01-02-030405.png") {
  const t = testPage({ block_snapshot: snapshot, pty_write: null }, { agents: AGENTS });
  twoTabs(t.page);
  return t;
}

describe("block snapshots", () => {
  it.each([
    ["block.snapshot", true],
    ["block.snapshot-file", false],
  ])("%s pictures the block's rectangle, onto the clipboard only for the first", async (name, toClipboard) => {
    const t = page("on the clipboard");
    await blockSnapshot(t.page, name, RECT);
    expect(t.named("block_snapshot")).toEqual([{ ...RECT, toClipboard }]);
    expect(t.logs()).toEqual([]);
  });

  it("without a block on the screen asks nothing and says so", async () => {
    const t = page();
    // The tests run without a document: no block element is found.
    await act(t.page, "block.snapshot");
    await act(t.page, "block.snapshot-file");
    expect(t.named("block_snapshot")).toEqual([]);
    expect(t.logs()).toEqual(["snapshot: block not found", "snapshot: block not found"]);
  });

  it("a failed picture is a log line in the action's name", async () => {
    const t = page(new Error("nothing of the region 5,5,10,10 is on the screen"));
    await blockSnapshot(t.page, "block.snapshot-file", RECT);
    expect(t.logs()).toEqual(["block.snapshot-file: nothing of the region 5,5,10,10 is on the screen"]);
  });
});

describe("page.to-agent", () => {
  it("types the path of the agent's picture to the tab's agent as a question beside the work", async () => {
    const t = page();
    setBlock(t, 2, { running: "claude", tree: ["claude"] });
    await pageToAgent(t.page, RECT);
    expect(t.named("block_snapshot")).toEqual([{ ...RECT, toClipboard: false, toAgent: true }]);
    expect(t.named("pty_write")).toEqual([{ id: "main:2", data: "/btw this is what I see: /home/p/.config/sorvin/shots/sorvin-2026-01-02-030405.png\r" }]);
    expect(t.logs()).toEqual([]);
  });

  it("prefers the active block's agent to the first one of the tab", async () => {
    const t = page();
    setBlock(t, 1, { running: "claude", tree: ["claude"] });
    setBlock(t, 2, { running: "claude", tree: ["claude"] });
    t.page.store.getState().selectBlock(2);
    await pageToAgent(t.page, RECT);
    expect(t.named("pty_write").map((w) => w.id)).toEqual(["main:2"]);
  });

  it.each([
    ["no block on the screen", null, () => undefined, "page.to-agent: no block"],
    ["no agent in the front tab", RECT, () => undefined, "page.to-agent: no agent in this tab"],
    [
      "an agent block whose agent ended",
      RECT,
      (t: ReturnType<typeof testPage>) => setBlock(t, 2, { view: "agent:claude", running: null, tree: [] }),
      "page.to-agent: no agent in the block",
    ],
    [
      "an agent asleep with its tab",
      RECT,
      (t: ReturnType<typeof testPage>) => {
        const s = t.page.store.getState();
        t.page.store.setState({ tabs: s.tabs.map((tab) => (tab.id === 10 ? { ...tab, asleep: { 1: { agent: null, session: null, resume: null, folder: null }, 2: { agent: "claude", session: "s1", resume: null, folder: null } } } : tab)) });
      },
      "page.to-agent: no agent in the block",
    ],
    [
      "an agent with no command for a question beside the work",
      RECT,
      (t: ReturnType<typeof testPage>) => setBlock(t, 1, { running: "plain", tree: ["plain"] }),
      "page.to-agent: plain has no command for a question beside the work",
    ],
  ])("%s: refused, nothing typed", async (_what, rect, arrange, line) => {
    const t = page();
    arrange(t);
    await pageToAgent(t.page, rect);
    expect(t.named("pty_write")).toEqual([]);
    expect(t.logs()).toEqual([line]);
  });

  it("refuses with the picture's failure and types nothing", async () => {
    const t = page(new Error("the display gave no picture of the region 0,0,10,10"));
    setBlock(t, 2, { running: "claude", tree: ["claude"] });
    await pageToAgent(t.page, RECT);
    expect(t.named("pty_write")).toEqual([]);
    expect(t.logs()).toEqual(["page.to-agent: the display gave no picture of the region 0,0,10,10"]);
  });

  it("a shot for an agent that comes back after the agent ended types nothing", async () => {
    const t = testPage(
      {
        block_snapshot: () => {
          setBlock(t, 2, { running: null, tree: [] });
          return "/tmp/shots/x.png";
        },
        pty_write: null,
      },
      { agents: AGENTS },
    );
    twoTabs(t.page);
    setBlock(t, 2, { running: "claude", tree: ["claude"] });
    await pageToAgent(t.page, RECT);
    expect(t.named("pty_write")).toEqual([]);
    expect(t.logs()).toEqual(["page.to-agent: no agent in this tab"]);
  });
});

describe("the agent a picture is shown to", () => {
  const tab = (blocks: Array<Partial<BlockNode> & { id: number }>, asleep?: Tab["asleep"]): Tab => ({
    id: 1,
    title: "T",
    signal: null,
    root: { kind: "split", dir: "row", sizes: blocks.map(() => 1), children: blocks.map((b) => ({ kind: "block" as const, running: null, tree: [], ...b })) },
    ...(asleep ? { asleep } : {}),
  });
  it.each([
    ["no tab", undefined, 1, { refused: "no agent in this tab" }],
    ["the active block's agent", tab([{ id: 1, tree: ["claude"] }, { id: 2, tree: ["claude"] }]), 2, { block: 2, agent: "claude" }],
    ["else the first agent of the tab", tab([{ id: 1, tree: ["bash"] }, { id: 2, tree: ["claude"] }]), 1, { block: 2, agent: "claude" }],
    ["an agent view whose program ended", tab([{ id: 3, view: "agent:claude" }]), 3, { refused: "no agent in the block" }],
    ["a block slept with its agent", tab([{ id: 4 }], { 4: { agent: "claude", session: null, resume: null, folder: null } }), 4, { refused: "no agent in the block" }],
    ["a slept block without an agent", tab([{ id: 4 }], { 4: { agent: null, session: null, resume: null, folder: null } }), 4, { refused: "no agent in this tab" }],
  ])("%s", (_what, t, active, want) => {
    expect(agentToShow(t, active, AGENTS)).toEqual(want);
  });
});
