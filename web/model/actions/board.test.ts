import { describe, expect, it } from "vitest";
import { orderRows, otherRows, ownRows, pickList, pickOne, pickRange, pickToggle, type BoardRow } from "./board";
import type { Tab } from "../types";

const agents = { claude: { label: "Claude", detect: ["claude"] }, codex: { detect: ["codex"] } };
const blk = (id: number, view?: string) => ({ kind: "block" as const, id, running: null, tree: [], ...(view ? { view } : {}) });

describe("board rows", () => {
  it("name a default-titled tab after its agent and folder, and make two equal block titles unique", () => {
    const tabs: Tab[] = [
      { id: 1, title: "T1", signal: null, root: { kind: "split", dir: "row", sizes: [1, 1], children: [blk(3, "agent:claude"), blk(4, "agent:claude")] } },
      { id: 2, title: "notes", signal: null, root: blk(5) },
    ];
    const rows = ownRows({ tabs, activeBlock: 3, agents, cwd: { 3: "/w/app", 4: "/w/app" }, history: [], busy: () => false });
    expect(rows.map((r) => [r.block, r.tab, r.agent, r.standing])).toEqual([
      [3, "Claude · app · Claude", "claude", "idle"],
      [4, "Claude · app · Claude 2", "claude", "idle"],
    ]);
  });

  it("take standing from sleep, work, unread answers and the tab's waiting signal", () => {
    const tabs: Tab[] = [
      { id: 1, title: "a", signal: "waiting", signalFrom: 2, root: { kind: "split", dir: "row", sizes: [1, 1, 1], children: [blk(1, "agent:claude"), blk(2, "agent:codex"), blk(6, "agent:codex")] } },
      { id: 2, title: "b", signal: null, root: blk(3, "agent:claude"), asleep: { 3: { agent: "claude", session: "s1", resume: "claude -r s1", folder: "/w" } } },
    ];
    const history = [{ block: 6, at: 50, seconds: 1, asked: "why?" }];
    const rows = ownRows({ tabs, activeBlock: 1, agents, cwd: {}, history, busy: (b) => (b === 1 ? 10 : false) });
    expect(rows.map((r) => [r.block, r.standing, r.since, r.asked])).toEqual([
      [1, "working", 10, ""],
      [2, "waiting", null, ""],
      [6, "waiting", 50, "why?"],
      [3, "asleep", null, ""],
    ]);
    expect(rows[3]!.resumable).toBe(true);
    expect(orderRows(rows).map((r) => r.block)).toEqual([6, 2, 1, 3]);
  });

  it("put team members after their director, in a group where the director's row first stood", () => {
    const row = (block: number, standing: BoardRow["standing"], team?: BoardRow["team"]): BoardRow => ({
      window: null, tab: "t", block, agent: "claude", standing, since: null, asked: "", unread: false, ...(team ? { team } : {}),
    });
    const rows = [
      row(1, "idle", { name: "lead", role: "", director: null }),
      row(2, "waiting", { name: "m", role: "tests", director: 1 }),
      row(3, "working"),
      row(4, "waiting", { name: "x", role: "", director: 99 }),
    ];
    expect(orderRows(rows).map((r) => r.block)).toEqual([1, 2, 4, 3]);
  });

  it("read other open windows' saved states; closed windows give no rows", () => {
    const states = [
      { name: "work", open: true, state: { activeBlock: 7, agentStatus: { busy: true }, tabs: [{ title: "T1", shown: "api", blocks: [{ id: 7, view: "agent:claude", name: "Claude" }, { id: 8, view: "terminal" }] }] } },
      { name: "old", open: false, state: { tabs: [{ title: "x", blocks: [{ id: 1, view: "agent:claude" }] }] } },
    ];
    expect(otherRows(states, agents)).toEqual([
      { window: "work", tab: "api", block: 7, agent: "claude", standing: "working", since: null, asked: "", unread: false },
    ]);
  });
});

describe("picking rows", () => {
  const shown = [":1", ":2", ":3", ":4", ":5", ":6"];
  it("picks a range from the anchor, and a toggle drops a row", () => {
    let p = pickOne(":2");
    p = pickRange(p, shown, ":5");
    expect(p.picked).toEqual([":2", ":3", ":4", ":5"]);
    p = pickToggle(p, ":3");
    expect(p.picked).toEqual([":2", ":4", ":5"]);
    expect(p.anchor).toBe(":3");
  });

  it("board.select's list: trimmed, empty dropped, once each, bare blocks are this window's", () => {
    expect(pickList("4,work:7, ,4")).toEqual({ picked: [":4", "work:7"], anchor: "work:7" });
  });
});
