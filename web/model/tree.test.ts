import fc from "fast-check";
import { describe as group, expect, it } from "vitest";
import {
  areaOf,
  canFold,
  describe,
  ensureShown,
  even,
  find,
  findResizePair,
  fold,
  holdColumn,
  insertBeside,
  leaves,
  move,
  newBlock,
  normalise,
  remove,
  resize,
  setHost,
  splitWith,
  swap,
  withoutFolded,
} from "./tree";
import type { BlockNode, LayoutNode, Side, SplitNode } from "./types";

const b = (id: number, extra: Partial<BlockNode> = {}): BlockNode => ({ ...newBlock(id), ...extra });
const row = (children: LayoutNode[], sizes = children.map(() => 1), extra: Partial<SplitNode> = {}): SplitNode => ({
  kind: "split",
  dir: "row",
  children,
  sizes,
  ...extra,
});
const col = (children: LayoutNode[], sizes = children.map(() => 1), extra: Partial<SplitNode> = {}): SplitNode => ({
  kind: "split",
  dir: "col",
  children,
  sizes,
  ...extra,
});
const sizesOf = (n: LayoutNode | null): number[] => (n && n.kind === "split" ? n.sizes : []);
const idsOf = (n: LayoutNode): number[] => leaves(n).map((x) => x.id);

group("insert beside", () => {
  it.each([
    {
      name: "an unheld column gives every shown child the same height",
      tree: col([b(1), b(2)]),
      target: 2,
      side: "bottom" as Side,
      ids: [1, 2, 9],
      sizes: [2 / 3, 2 / 3, 2 / 3],
    },
    {
      name: "a held column of three equal children: the newcomer gets the mean, the others three quarters",
      tree: col([b(1), b(2), b(3)], [1, 1, 1], { held: true }),
      target: 3,
      side: "bottom" as Side,
      ids: [1, 2, 3, 9],
      sizes: [0.75, 0.75, 0.75, 0.75],
    },
    {
      name: "a held column of unequal children keeps their proportions",
      tree: col([b(1), b(2), b(3)], [2, 1, 1], { held: true }),
      target: 1,
      side: "top" as Side,
      ids: [9, 1, 2, 3],
      sizes: [1, 1.5, 0.75, 0.75],
    },
    {
      name: "a row: the target gives up the fraction and the row is normalised",
      tree: row([b(1), b(2)]),
      target: 2,
      side: "right" as Side,
      ids: [1, 2, 9],
      sizes: [1, 0.5, 0.5].map((s) => (s / 2) * 3),
    },
    {
      name: "a lone block becomes a row with the new node's fraction",
      tree: b(1),
      target: 1,
      side: "left" as Side,
      ids: [9, 1],
      sizes: [0.5, 1.5],
      fraction: 0.25,
    },
    {
      name: "a block in a column split sideways becomes a row of its own",
      tree: col([b(1), b(2)]),
      target: 2,
      side: "right" as Side,
      ids: [1, 2, 9],
      sizes: [1, 1],
    },
  ])("$name", ({ tree, target, side, ids, sizes, fraction }) => {
    const out = insertBeside(tree, target, side, b(9), fraction ?? 0.5);
    expect(idsOf(out)).toEqual(ids);
    const holder = out.kind === "split" && out.children.some((c) => c.kind === "block" && c.id === 9) ? out : null;
    const inner = holder ?? (out.kind === "split" ? out.children.find((c) => c.kind === "split" && idsOf(c).includes(9)) : null);
    expect(inner).toBeTruthy();
    const got = sizesOf(inner as LayoutNode);
    expect(got).toHaveLength(sizes.length);
    got.forEach((s, i) => expect(s).toBeCloseTo(sizes[i]!, 9));
  });

  it("a held column skips folded children when making room", () => {
    const out = insertBeside(col([b(1), b(2, { folded: true }), b(3)], [1, 5, 1], { held: true }), 3, "bottom", b(9));
    sizesOf(out).forEach((s, i) => expect(s).toBeCloseTo([2 / 3, 5, 2 / 3, 2 / 3][i]!, 9));
  });

  it("changes nothing when the target is absent", () => {
    const tree = row([b(1), b(2)]);
    expect(insertBeside(tree, 7, "left", b(9))).toBe(tree);
  });
});

group("remove", () => {
  it("removing one of two children replaces the split by the other, its size entry gone with it", () => {
    const tree = row([col([b(1), b(2)]), b(3)], [1.2, 0.8]);
    const out = remove(tree, 2)!;
    expect(out).toEqual(row([b(1), b(3)], [1.2, 0.8]));
  });

  it("an unheld column that lost a child is evened; a held one keeps its proportions", () => {
    expect(sizesOf(remove(col([b(1), b(2), b(3)], [2, 0.5, 0.5]), 3))).toEqual([1, 1]);
    const held = remove(col([b(1), b(2), b(3)], [2, 0.5, 0.5], { held: true }), 3);
    const [x, y] = sizesOf(held);
    expect(x! / y!).toBeCloseTo(4, 9);
  });

  it("the only block gives nothing; an absent id gives the same tree", () => {
    expect(remove(b(1), 1)).toBeNull();
    const tree = row([b(1), b(2)]);
    expect(remove(tree, 5)).toBe(tree);
  });
});

group("resize", () => {
  const tree = row([b(1), b(2)]);

  it("moves the border by the pointer's movement", () => {
    const pair = findResizePair(tree, 1, 2)!;
    expect(pair).toEqual({ path: [], from: 0, to: 1 });
    const out = resize(tree, pair.path, pair.from, pair.to, 100 / 1000, 1000);
    expect(sizesOf(out)[0]).toBeCloseTo(1.2, 9);
    expect(sizesOf(out)[1]).toBeCloseTo(0.8, 9);
  });

  it.each([
    ["the left side", -0.465],
    ["the right side", 0.465],
  ])("a resize that would bring %s under 40 pixels changes nothing", (_side, delta) => {
    expect(resize(tree, [], 0, 1, delta, 1000)).toBe(tree);
  });

  it("a split that covers part of the axis scales the movement and the 40-pixel floor", () => {
    // The inner row covers half the width: 100 px of movement is 0.4 of its shares.
    const nested = row([b(1), row([b(2), b(3)])]);
    const pair = findResizePair(nested, 2, 3)!;
    expect(pair).toEqual({ path: [1], from: 0, to: 1 });
    const out = resize(nested, pair.path, 0, 1, 0.1, 1000) as SplitNode;
    expect(sizesOf(out.children[1]!)[0]).toBeCloseTo(1.4, 9);
    expect(resize(nested, pair.path, 0, 1, 0.215, 1000)).toBe(nested);
  });

  it("with no pixels the floor is 0.15 of the shares", () => {
    expect(resize(tree, [], 0, 1, 0.9, 0)).toBe(tree);
    expect(sizesOf(resize(tree, [], 0, 1, 0.5, 0))).toEqual([1.5, 0.5]);
  });
});

group("fold and unfold", () => {
  it.each([
    ["a remembered 70 % gets the mean of the others", 7, [1, 1, 1, 1]],
    ["a remembered 30 % is kept", 3 / 7, [3 / 7, 1]],
  ])("unfolding in a row: %s", (_name, own, expected) => {
    const others = own === 7 ? [b(2), b(3), b(4)] : [b(2)];
    const tree = row([b(1, { folded: true }), ...others], [own, ...others.map(() => 1)]);
    const out = fold(tree, 1, false);
    expect(find(out, 1)!.folded).toBeUndefined();
    expect(sizesOf(out)).toEqual(expected);
  });

  it("unfolding in an unheld column gives every shown child the mean", () => {
    const out = fold(col([b(1, { folded: true }), b(2), b(3)], [0.1, 1, 2]), 1, false);
    sizesOf(out).forEach((s) => expect(s).toBeCloseTo(3.1 / 3, 9));
  });

  it("unfolding beside only folded siblings changes no size", () => {
    const tree = row([b(1, { folded: true }), b(2, { folded: true })], [3, 1]);
    expect(sizesOf(fold(tree, 1, false))).toEqual([3, 1]);
  });

  it("folding keeps sizes; folding a folded block is no change", () => {
    const tree = row([b(1), b(2)], [1.5, 0.5]);
    const out = fold(tree, 1, true);
    expect(sizesOf(out)).toEqual([1.5, 0.5]);
    expect(fold(out, 1, true)).toBe(out);
  });

  it("canFold needs another shown block; ensureShown brings back the first", () => {
    const tree = row([b(1, { folded: true }), b(2)]);
    expect(canFold(tree, 2)).toBe(false);
    expect(canFold(tree, 1)).toBe(true);
    const dark = fold(tree, 2, true);
    expect(find(ensureShown(dark), 1)!.folded).toBeUndefined();
    expect(ensureShown(tree)).toBe(tree);
  });

  it("withoutFolded keeps the shown part, or nothing", () => {
    const tree = row([b(1, { folded: true }), col([b(2), b(3, { folded: true })])], [1, 3]);
    expect(withoutFolded(tree)).toEqual(b(2));
    expect(withoutFolded(fold(tree, 2, true))).toBeNull();
    const plain = row([b(1), b(2)]);
    expect(withoutFolded(plain)).toBe(plain);
  });
});

group("move and swap", () => {
  it("a drop beside a block in a split of the same direction halves the target", () => {
    const tree = row([b(1), b(2), b(3)]);
    const out = move(tree, 3, 1, "left", false);
    expect(idsOf(out)).toEqual([3, 1, 2]);
    expect(sizesOf(out)).toEqual([0.5, 0.5, 1].map((s) => (s / 2) * 3));
  });

  it("a drop across the direction makes a split of both with equal sizes", () => {
    const out = move(row([b(1), b(2), b(3)]), 3, 1, "bottom", false) as SplitNode;
    expect(out.children[0]).toEqual(col([b(1), b(3)], [1, 1]));
  });

  it("an outer drop goes beside the target's column in the row that holds it", () => {
    const tree2 = row([col([b(1), b(2)]), b(3), b(4)]);
    const out2 = move(tree2, 4, 1, "left", true) as SplitNode;
    expect(idsOf(out2)).toEqual([4, 1, 2, 3]);
    expect(sizesOf(out2)).toEqual([0.5, 0.5, 1].map((s) => (s / 2) * 3));
  });

  it("the moved block keeps its fields", () => {
    const out = move(row([b(1), b(2, { note: "hi", folded: true })]), 2, 1, "top", false);
    expect(find(out, 2)).toEqual(b(2, { note: "hi", folded: true }));
  });

  it("an outer drop without such a row splits the target itself", () => {
    const out = move(row([col([b(1), b(2)]), b(3)]), 3, 2, "right", true);
    expect(describe(out)).toBe("col(#1:terminal,row(#2:terminal,#3:terminal))");
  });

  it.each([
    ["onto itself", 1, 1],
    ["of an absent block", 7, 1],
    ["onto an absent block", 1, 7],
  ])("a move %s changes nothing", (_n, source, target) => {
    const tree = row([b(1), b(2)]);
    expect(move(tree, source, target, "left", false)).toBe(tree);
  });

  it("moving the only block changes nothing: nothing would be left to drop it on", () => {
    const tree = b(1);
    expect(move(tree, 1, 2, "left", false)).toBe(tree);
  });

  it("swap exchanges two blocks with their fields", () => {
    const tree = row([b(1, { note: "a" }), col([b(2), b(3, { note: "c" })])]);
    const out = swap(tree, 1, 3);
    expect(idsOf(out)).toEqual([3, 2, 1]);
    expect(find(out, 3)!.note).toBe("c");
    expect(swap(tree, 1, 9)).toBe(tree);
  });
});

group("holding a column", () => {
  const tree = row([col([b(1), b(2), b(3)], [2, 1, 1]), b(4)]);

  it("holding marks the column between the two blocks", () => {
    const held = holdColumn(tree, 1, 2, true) as SplitNode;
    expect((held.children[0] as SplitNode).held).toBe(true);
    expect(holdColumn(held, 1, 2, true)).toBe(held);
  });

  it("releasing evens the column", () => {
    const held = holdColumn(tree, 2, 3, true);
    const released = holdColumn(held, 2, 3, false) as SplitNode;
    expect((released.children[0] as SplitNode).held).toBeUndefined();
    expect(sizesOf(released.children[0]!)).toEqual([4 / 3, 4 / 3, 4 / 3]);
  });

  it("blocks that are not neighbours in a column change nothing", () => {
    expect(holdColumn(tree, 1, 3, true)).toBe(tree);
    expect(holdColumn(tree, 3, 4, true)).toBe(tree);
  });
});

group("queries", () => {
  const tree = row([b(1), col([b(2, { view: "editor:/a" }), b(3, { folded: true })], [1, 3])], [1, 3]);

  it("describe writes the compact text of the layout log", () => {
    expect(describe(tree)).toBe("row(#1:terminal,col(#2:editor:/a,#3:terminal~))");
  });

  it("areaOf multiplies shares over shown sums", () => {
    expect(areaOf(tree, 1)).toBeCloseTo(0.25, 9);
    expect(areaOf(tree, 2)).toBeCloseTo(0.75, 9);
    expect(areaOf(tree, 9)).toBe(0);
  });

  it("normalise makes sizes add up to their count", () => {
    expect(normalise([1, 3])).toEqual([0.5, 1.5]);
    expect(normalise([0, 0, 0])).toEqual([1, 1, 1]);
  });

  it("even makes every share equal and is the same tree when they are", () => {
    const out = even(tree);
    expect(sizesOf(out)).toEqual([1, 1]);
    expect(even(out)).toBe(out);
  });

  it("setHost sets and clears a block's host", () => {
    const out = setHost(tree, 1, "mini");
    expect(find(out, 1)!.host).toBe("mini");
    expect(setHost(out, 1, "mini")).toBe(out);
    expect("host" in find(setHost(out, 1), 1)!).toBe(false);
  });

  it("splitWith places a new terminal block", () => {
    expect(find(splitWith(b(1), 1, "right", 5, "web:https://a.b", 0.4), 5)).toEqual(b(5, { view: "web:https://a.b" }));
  });
});

// Deep-frozen inputs make any edit that changes its input throw.
function freeze<T>(value: T): T {
  if (value && typeof value === "object") {
    Object.values(value).forEach(freeze);
    Object.freeze(value);
  }
  return value;
}

/** What is wrong with a tree, or null. Plain checks: the property runs thousands of them. */
function treeFault(node: LayoutNode, seen = new Set<number>()): string | null {
  if (node.kind === "block") {
    if (seen.has(node.id)) return `block ${node.id} twice`;
    seen.add(node.id);
    return null;
  }
  if (node.children.length < 2) return `a split of ${node.children.length}`;
  if (node.sizes.length !== node.children.length) return "sizes and children differ in number";
  if (node.sizes.some((s) => !Number.isFinite(s) || s < 0)) return `sizes ${node.sizes}`;
  const total = node.sizes.reduce((a, c) => a + c, 0);
  if (!(total > 0)) return "no size at all";
  if (Math.abs(node.sizes.reduce((a, c) => a + c / total, 0) - 1) > 1e-9) return "shares do not add up to one";
  for (const c of node.children) {
    const fault = treeFault(c, seen);
    if (fault) return fault;
  }
  return null;
}

const SIDES: Side[] = ["left", "right", "top", "bottom"];
const edit = fc.record({
  op: fc.integer({ min: 0, max: 9 }),
  a: fc.nat(),
  b: fc.nat(),
  side: fc.constantFrom(...SIDES),
  flag: fc.boolean(),
  x: fc.double({ min: -0.5, max: 0.5, noNaN: true }),
});

group("every edit keeps the tree valid", () => {
  it("over random edit sequences: no empty split, shares summing to one, ids unique, inputs untouched", () => {
    fc.assert(
      fc.property(fc.array(edit, { minLength: 1, maxLength: 40 }), (edits) => {
        let tree: LayoutNode = freeze(b(1));
        let next = 2;
        for (const e of edits) {
          const ids = idsOf(tree);
          const pick = (n: number): number => ids[n % ids.length]!;
          let out: LayoutNode | null = tree;
          switch (e.op) {
            case 0:
            case 1:
              out = insertBeside(tree, pick(e.a), e.side, b(next++), 0.1 + Math.abs(e.x));
              break;
            case 2:
              out = remove(tree, pick(e.a));
              break;
            case 3:
              out = fold(tree, pick(e.a), e.flag);
              break;
            case 4:
              out = move(tree, pick(e.a), pick(e.b), e.side, e.flag);
              break;
            case 5:
              out = swap(tree, pick(e.a), pick(e.b));
              break;
            case 6: {
              const pair = findResizePair(tree, pick(e.a), pick(e.b));
              if (pair) out = resize(tree, pair.path, pair.from, pair.to, e.x, e.flag ? 1200 : 0);
              break;
            }
            case 7:
              out = holdColumn(tree, pick(e.a), pick(e.b), e.flag);
              break;
            case 8:
              out = e.flag ? even(tree) : ensureShown(tree);
              break;
            case 9:
              out = splitWith(tree, pick(e.a), e.side, next++, "editor:/x", 0.5);
              break;
          }
          if (out === null) continue;
          const fault = treeFault(out);
          if (fault) throw new Error(`${fault} in ${describe(out)}`);
          tree = freeze(out);
        }
      }),
      { numRuns: 300, seed: 11 },
    );
  }, 60_000);
});
