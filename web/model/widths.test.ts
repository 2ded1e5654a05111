import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { find, leaves, newBlock, remove, shownSum } from "./tree";
import type { Agents, BlockNode, LayoutNode, SplitNode } from "./types";
import {
  adjustDockTarget,
  dockShare,
  filesShare,
  makeRoom,
  moveDocksToSide,
  placeNewView,
  settleRow,
  settleTab,
  sideInsert,
  stackDocks,
  unfoldPlaced,
  waterFill,
  wantedShare,
  wouldStayUnfolded,
  type Room,
} from "./widths";

const agents: Agents = { claude: { label: "Claude Code", detect: ["claude"] } };
const room = (W: number, extra: Partial<Room> = {}): Room => ({
  W,
  shares: {},
  widths: {},
  places: {},
  filesSide: "left",
  dockSide: "right",
  fontSize: 14,
  agents,
  ...extra,
});
const b = (id: number, view = "terminal", extra: Partial<BlockNode> = {}): BlockNode => ({ ...newBlock(id, view), ...extra });
const agent = (id: number): BlockNode => b(id, "agent:claude");
const row = (children: LayoutNode[], sizes = children.map(() => 1)): SplitNode => ({ kind: "split", dir: "row", children, sizes });

/** Each child's share of the row's shown width. */
const shares = (n: LayoutNode): number[] => {
  const s = n as SplitNode;
  const sum = shownSum(s);
  return s.sizes.map((x) => x / sum);
};
const kindsIn = (n: LayoutNode): string[] =>
  n.kind === "block" ? [`${n.id}`] : [(n.dockStack ? "stack(" : `${n.dir}(`) + n.children.flatMap(kindsIn).join(",") + ")"];

describe("wanted shares", () => {
  it.each([
    ["monitor at 1000 px", "monitor", room(1000), 0.294],
    ["settings at 1000 px", "settings", room(1000), 0.399],
    ["board uses the monitor's default", "board", room(1000), 0.294],
    ["monitor in a narrow window gets half of it up to 220 px", "monitor", room(400), 200 / 400],
    ["monitor at 600 px: 40 % of the window", "monitor", room(600), 240 / 600],
    ["a remembered width, capped at 90 %", "monitor", room(300, { widths: { monitor: 500 } }), 0.9],
    ["board takes the monitor's remembered width", "board", room(1000, { widths: { monitor: 250 } }), 0.25],
    ["settings does not take the monitor's remembered width", "settings", room(1000, { widths: { monitor: 250 } }), 0.399],
    ["with no width yet, the kind's default share", "settings", room(0), 0.1938],
    ["with no width yet, other docks use the monitor's", "plugins", room(0), 0.294],
  ])("%s", (_n, kind, r, share) => {
    expect(dockShare(kind, r)).toBeCloseTo(share, 9);
  });

  it.each([
    ["no fit: the lower bound", undefined, room(1200), 200 / 1200],
    ["a fit inside the bounds", 300, room(1200), 300 / 1200],
    ["a fit above a third", 900, room(1200), 400 / 1200],
    ["a remembered width", 900, room(1200, { widths: { files: 250 } }), 250 / 1200],
  ])("files: %s", (_n, fit, r, share) => {
    expect(filesShare(fit, r)).toBeCloseTo(share, 9);
  });

  it("a remembered share counts only when it gives the kind its minimum width", () => {
    const r = room(1000, { shares: { web: 0.3, agent: 0.2 } });
    expect(wantedShare("web", r)).toBe(0.3);
    expect(wantedShare("agent", r)).toBeUndefined();
    expect(wantedShare("agent", { ...r, W: 0 })).toBe(0.2);
    expect(wantedShare("editor", r)).toBeUndefined();
  });

  it("water-filling pins the wants that would fall under their floors", () => {
    expect(waterFill(1, [0.5, 0.5], [0.1, 0.1])).toEqual([0.5, 0.5]);
    const pinned = waterFill(0.6, [0.9, 0.1], [0.1, 0.2]);
    expect(pinned[1]).toBeCloseTo(0.2, 9);
    expect(pinned[0]).toBeCloseTo(0.4, 9);
    waterFill(0.2, [0.5, 0.5], [0.2, 0.2]).forEach((x) => expect(x).toBeCloseTo(0.1, 12));
    expect(waterFill(1, [0, -1], [0.1, 0.1])).toEqual([0, 0]);
  });
});

describe("settling a row", () => {
  it.each([
    {
      name: "two documents wanting 0.5 beside a terminal get a third each",
      row: row([b(1), b(2, "read:/a.md"), b(3, "diff:/b.rs")]),
      r: room(1000, { shares: { read: 0.5, diff: 0.5 } }),
      expected: [0.34, 0.33, 0.33],
    },
    {
      name: "without the terminal the two documents keep their wants",
      row: row([b(2, "read:/a.md"), b(3, "diff:/b.rs")], [1.5, 0.5]),
      r: room(1000, { shares: { read: 0.5, diff: 0.5 } }),
      expected: [0.5, 0.5],
    },
    {
      name: "a row of only dock views grows them to fill it",
      row: row([b(1, "monitor"), b(2, "settings")], [1, 3]),
      r: room(2000),
      expected: [294 / (294 + 399), 399 / (294 + 399)],
    },
    {
      name: "in a 700-pixel window an agent is kept at 0.6 of it rather than its working width",
      row: row([agent(1), b(2)]),
      r: room(700),
      expected: [0.6, 0.4],
    },
    {
      name: "an agent's working width is 528 pixels at font size 14",
      row: row([agent(1), b(2)]),
      r: room(1200),
      expected: [0.5, 0.5],
    },
    {
      name: "docks take their width and ordinary work shares the rest evenly",
      row: row([b(1), b(2), b(3, "monitor")]),
      r: room(1000),
      expected: [0.353, 0.353, 0.294],
    },
    {
      name: "two dragged blocks keep the shares they were given",
      row: row([b(1, "terminal", { sized: 0.7 }), agent(2)]),
      r: room(2000, { shares: { agent: 0.3 } }),
      expected: [0.7, 0.3],
    },
    {
      name: "an agent's remembered share never takes it under its working width",
      row: row([b(1, "terminal", { sized: 0.7 }), agent(2)]),
      r: room(1000, { shares: { agent: 0.3 } }),
      expected: [0.472, 0.528],
    },
    {
      name: "a dragged block leaves an even neighbour its equal part",
      row: row([b(1, "terminal", { sized: 0.7 }), b(2)]),
      r: room(1000),
      expected: [0.5, 0.5],
    },
  ])("$name", ({ row: input, r, expected }) => {
    const out = settleRow(input, r);
    shares(out).forEach((s, i) => expect(s).toBeCloseTo(expected[i]!, 3));
  });

  it("a settled row settles to itself, the same object", () => {
    const once = settleRow(row([b(1), b(2, "monitor"), agent(3)]), room(1400));
    expect(settleRow(once, room(1400))).toBe(once);
  });

  it("a row whose shares moved less than 0.005 is kept as it was", () => {
    const near = row([b(1), b(2)], [1.008, 0.992]);
    expect(settleRow(near, room(1000))).toBe(near);
  });

  it("folded children keep their size and get no share", () => {
    const input = row([b(1), b(2, "terminal", { folded: true }), b(3, "monitor")], [1, 5, 1]);
    const out = settleRow(input, room(1000)) as SplitNode;
    expect(out.sizes[1]).toBe(5);
    const sum = out.sizes[0]! + out.sizes[2]!;
    expect(out.sizes[2]! / sum).toBeCloseTo(0.294, 6);
  });

  it("with no width measured nothing is settled", () => {
    const input = row([b(1), b(2, "monitor")], [1, 1]);
    expect(settleRow(input, room(0))).toBe(input);
    expect(settleTab(input, 1, room(0))).toBe(input);
  });
});

describe("dock stacks", () => {
  it("two free dock views at the dock edge stack when the agent would be short of room", () => {
    const input = row([agent(1), b(2), b(4, "settings"), b(3, "monitor")]);
    const out = stackDocks(input, room(1000));
    expect(kindsIn(out)).toEqual(["row(1,2,stack(3,4))"]);
    const settled = settleTab(input, 2, room(1000));
    expect(shares(settled)[0]).toBeCloseTo(0.528, 3);
  });

  it("without an agent the dock views stay side by side", () => {
    const input = row([b(1), b(2), b(4, "settings"), b(3, "monitor")]);
    expect(stackDocks(input, room(1000))).toBe(input);
  });

  it("a dock view with a remembered place is not stacked", () => {
    const input = row([agent(1), b(2), b(4, "settings"), b(3, "monitor")]);
    expect(stackDocks(input, room(1000, { places: { settings: "right" } }))).toBe(input);
  });

  it("a stack that is still needed is kept as it was; one no longer needed is taken apart", () => {
    const input = row([agent(1), b(2), b(4, "settings"), b(3, "monitor")]);
    const stacked = settleTab(input, 2, room(1000));
    expect(stackDocks(stacked, room(1000))).toBe(stacked);
    expect(kindsIn(stackDocks(stacked, room(3000)))).toEqual(["row(1,2,3,4)"]);
  });

  it.each([
    ["agent, terminal and two docks", row([agent(1), b(2), b(3, "monitor"), b(4, "settings")])],
    ["agent and two docks", row([agent(1), b(3, "monitor"), b(4, "settings")])],
    ["terminal, agent, monitor and board", row([b(2), agent(1), b(3, "monitor"), b(4, "board")])],
  ])("%s: growing the window pixel by pixel takes the stack apart once and for all", (_n, input) => {
    const decisions: string[] = [];
    for (let W = 1000; W <= 3000; W++) {
      const flat = stackDocks(input, room(W)) === input ? "flat" : "stack";
      if (decisions.at(-1) !== flat) decisions.push(flat);
    }
    expect(decisions).toEqual(["stack", "flat"]);
  });
});

describe("settling a tab", () => {
  it("when only an agent and the active terminal are left and the agent is under 280 px, the terminal folds", () => {
    const out = settleTab(row([agent(1), b(2)]), 2, room(400));
    expect(find(out, 2)!.folded).toBe(true);
    expect(find(out, 1)!.folded).toBeUndefined();
  });

  it("a too narrow tile folds the lowest non-dock block that is not active and not an agent", () => {
    // 600 px: the monitor takes 240 and three even blocks get 120 each, too
    // narrow for the page and the terminals; folding one leaves 180 each.
    const input = row([b(5, "web:https://a.b"), b(2), b(3), b(1, "monitor")]);
    const out = settleTab(input, 2, room(600));
    expect(leaves(out).filter((x) => x.folded).map((x) => x.id)).toEqual([3]);
    expect(shares(out)[0]).toBeCloseTo(0.3, 3);
  });

  it("a roomy tab is the same object", () => {
    const input = settleTab(row([b(1), b(2)]), 1, room(1000));
    expect(settleTab(input, 1, room(1000))).toBe(input);
  });

  it("whether a folded block would stay unfolded", () => {
    const tree = row([agent(1), agent(2), b(3, "terminal", { folded: true })]);
    expect(wouldStayUnfolded(tree, 3, room(600))).toBe(false);
    expect(wouldStayUnfolded(tree, 3, room(2000))).toBe(true);
    expect(wouldStayUnfolded(tree, 3, room(0))).toBe(true);
  });
});

describe("placing a new view", () => {
  it("a web page opens below the first web block", () => {
    const input = row([b(1), b(2, "web:https://a.b")]);
    const out = placeNewView(input, "web:https://c.d", 9, 1, room(0));
    expect(kindsIn(out)).toEqual(["row(1,col(2,9))"]);
  });

  it("the files panel opens at the files side with its share", () => {
    const out = placeNewView(row([b(1), b(2)]), "files", 9, 1, room(0));
    expect(kindsIn(out)).toEqual(["row(9,1,2)"]);
    expect(shares(out)[0]).toBeCloseTo(0.1461, 6);
  });

  it("with no width measured, placement still works with shares alone", () => {
    const out = placeNewView(b(1), "monitor", 9, 1, room(0));
    expect(kindsIn(out)).toEqual(["row(1,9)"]);
    expect(shares(out)[1]).toBeCloseTo(0.294, 6);
  });

  it("an ordinary view splits the active work block, taking its wanted share of the tab", () => {
    const out = placeNewView(row([b(1), b(2, "files")]), "guide:start", 9, 1, room(0, { shares: { guide: 0.25 } }));
    expect(kindsIn(out)).toEqual(["row(1,9,2)"]);
    shares(out).forEach((s, i) => expect(s).toBeCloseTo([0.25, 0.25, 0.5][i]!, 9));
  });

  it("from a side view the largest work block is split", () => {
    const input = row([b(1), b(2), b(3, "files")], [0.5, 2, 0.5]);
    const out = placeNewView(input, "search:x", 9, 3, room(0));
    expect(kindsIn(out)).toEqual(["row(1,2,9,3)"]);
  });

  it("a split beside a dock view goes to the far side of the docks", () => {
    const input = row([b(1), b(2, "monitor"), b(3, "settings")]);
    expect(adjustDockTarget(input, 3, "right", room(0))).toEqual({ targetId: 2, side: "left" });
    const out = placeNewView(input, "guide:x", 9, 3, room(0));
    expect(kindsIn(out)).toEqual(["row(1,9,2,3)"]);
  });

  it("beside a dock stack the neighbouring work block is split on the side facing the docks", () => {
    const stack: SplitNode = { kind: "split", dir: "col", dockStack: true, children: [b(2, "monitor"), b(3, "settings")], sizes: [1, 1] };
    const input = row([b(1), stack]);
    expect(adjustDockTarget(input, 3, "right", room(0))).toEqual({ targetId: 1, side: "right" });
  });

  it("placing a monitor beside work blocks of 60 pixels leaves each of them 40", () => {
    const input = row([agent(1), b(2), b(3)], [880, 60, 60]);
    const out = sideInsert(input, b(9, "monitor"), "right", 0.294, room(1000));
    const px = shares(out).map((s) => s * 1000);
    expect(px[1]).toBeCloseTo(40, 6);
    expect(px[2]).toBeCloseTo(40, 6);
    expect(px[3]).toBeCloseTo(40, 6);
    expect(px[0]).toBeCloseTo(880, 6);
  });

  it("a non-dock view opening on the dock's side stays inside the docks", () => {
    const input = row([b(1), b(2, "monitor")]);
    const out = sideInsert(input, b(9, "editor:/a"), "right", 0.3, room(1000));
    expect(kindsIn(out)).toEqual(["row(1,9,2)"]);
  });

  it("a remembered position places the view among the row's children", () => {
    const input = row([b(1), b(2), b(3)]);
    const out = sideInsert(input, b(9, "editor:/a"), 0.5, 0.2, room(1000));
    expect(kindsIn(out)).toEqual(["row(1,2,9,3)"]);
  });

  it("making room folds side views before the protected block, never terminals or agents", () => {
    const input = row([agent(1), b(2), b(3, "editor:/a"), b(4, "monitor")], [600, 150, 150, 100]);
    const out = makeRoom(input, 4, room(1000));
    expect(leaves(out).filter((x) => x.folded).map((x) => x.id)).toEqual([3]);
  });
});

describe("unfolding and moving docks", () => {
  it("a folded dock view comes back at its side as a fresh block", () => {
    const input = row([b(4, "monitor", { folded: true, running: "x" }), b(1), b(2)]);
    const out = unfoldPlaced(input, 4, room(1000));
    expect(kindsIn(out)).toEqual(["row(1,2,4)"]);
    expect(find(out, 4)).toEqual(b(4, "monitor"));
  });

  it("an unfolded block is left alone", () => {
    const input = row([b(1), b(2)]);
    expect(unfoldPlaced(input, 1, room(1000))).toBe(input);
  });

  it("when the dock changes sides its items go to the other edge, reversed, placed docks staying outermost", () => {
    const stack: SplitNode = { kind: "split", dir: "col", dockStack: true, children: [b(5, "board"), b(6, "plugins")], sizes: [1, 1] };
    const input = row([b(7, "settings"), b(1), b(2), b(3, "monitor"), stack], [1, 2, 3, 4, 5]);
    const r = room(1000, { places: { settings: "left" } });
    const out = moveDocksToSide(input, "right", "left", r) as SplitNode;
    expect(kindsIn(out)).toEqual(["row(7,stack(5,6),3,1,2)"]);
    expect(out.sizes).toEqual([1, 5, 4, 2, 3]);
    expect(moveDocksToSide(input, "right", "right", r)).toBe(input);
  });
});

describe("placing and settling keep the tree whole", () => {
  const VIEWS = ["terminal", "agent:claude", "files", "monitor", "settings", "board", "plugins", "editor:/a", "read:/b", "web:https://x.y", "guide:g", "plugin:p"];

  function fault(node: LayoutNode, seen: Set<number>): string | null {
    if (node.kind === "block") {
      if (seen.has(node.id)) return `block ${node.id} twice`;
      seen.add(node.id);
      return null;
    }
    if (node.children.length < 2) return "a split of one";
    if (node.sizes.length !== node.children.length) return "sizes and children differ in number";
    if (node.sizes.some((s) => !Number.isFinite(s) || s < 0)) return `sizes ${node.sizes}`;
    if (!(node.sizes.reduce((a, c) => a + c, 0) > 0)) return "no size at all";
    for (const c of node.children) {
      const f = fault(c, seen);
      if (f) return f;
    }
    return null;
  }

  it("over random openings, settlings, unfoldings and closes no block is lost, doubled or left without a size", () => {
    fc.assert(
      fc.property(
        fc.array(fc.record({ op: fc.integer({ min: 0, max: 4 }), n: fc.nat(), view: fc.constantFrom(...VIEWS), W: fc.constantFrom(0, 350, 700, 1400, 2600) }), {
          minLength: 1,
          maxLength: 30,
        }),
        (steps) => {
          let tree: LayoutNode = b(1);
          let expected = new Set([1]);
          let next = 2;
          for (const step of steps) {
            const r = room(step.W, { shares: { web: 0.4, agent: 0.35 } });
            const ids: number[] = leaves(tree).map((x) => x.id);
            const pick: number = ids[step.n % ids.length]!;
            if (step.op === 0) {
              tree = placeNewView(tree, step.view, next, pick, r);
              expected.add(next++);
            } else if (step.op === 1) tree = settleTab(tree, pick, r);
            else if (step.op === 2) tree = unfoldPlaced(tree, pick, r);
            else if (step.op === 3) tree = stackDocks(tree, r);
            else if (ids.length > 1) {
              tree = remove(tree, pick)!;
              expected = new Set([...expected].filter((id) => id !== pick));
            }
            const seen = new Set<number>();
            const f = fault(tree, seen);
            if (f) throw new Error(f);
            if (seen.size !== expected.size || [...seen].some((id) => !expected.has(id))) {
              throw new Error(`blocks ${[...seen]} where ${[...expected]} were expected`);
            }
          }
        },
      ),
      { numRuns: 150, seed: 114 },
    );
  }, 60_000);

  it("settling a settled tab again gives back the very same tree", () => {
    fc.assert(
      fc.property(
        fc.array(fc.record({ n: fc.nat(), view: fc.constantFrom(...VIEWS) }), { minLength: 1, maxLength: 8 }),
        fc.constantFrom(350, 700, 1000, 1400, 2600),
        (steps, W) => {
          const r = room(W, { shares: { web: 0.4, agent: 0.35 } });
          let tree: LayoutNode = b(1);
          let next = 2;
          for (const step of steps) {
            const ids = leaves(tree).map((x) => x.id);
            tree = placeNewView(tree, step.view, next++, ids[step.n % ids.length]!, r);
          }
          const active = leaves(tree)[0]!.id;
          const settled = settleTab(tree, active, r);
          expect(settleTab(settled, active, r)).toBe(settled);
        },
      ),
      { numRuns: 200, seed: 14 },
    );
  }, 60_000);
});
