// Queries and edits of a tab's block tree. Every edit returns a new tree and
// leaves its input alone; an edit that changes nothing returns its input
// object, so that callers can tell "unchanged" by identity.

import type { BlockNode, Dir, LayoutNode, Side, SplitNode, Tab } from "./types";

export function newBlock(id: number, view = "terminal"): BlockNode {
  return { kind: "block", id, running: null, tree: [], view };
}

export function leaves(node: LayoutNode): BlockNode[] {
  const out: BlockNode[] = [];
  const walk = (n: LayoutNode): void => {
    if (n.kind === "block") out.push(n);
    else n.children.forEach(walk);
  };
  walk(node);
  return out;
}

export function firstLeaf(node: LayoutNode): BlockNode {
  let n = node;
  while (n.kind === "split") n = n.children[0]!;
  return n;
}

export function lastLeaf(node: LayoutNode): BlockNode {
  let n = node;
  while (n.kind === "split") n = n.children[n.children.length - 1]!;
  return n;
}

export function find(node: LayoutNode, id: number): BlockNode | undefined {
  if (node.kind === "block") return node.id === id ? node : undefined;
  for (const child of node.children) {
    const hit = find(child, id);
    if (hit) return hit;
  }
  return undefined;
}

export function contains(tabs: readonly Tab[], id: number): boolean {
  return tabs.some((t) => find(t.root, id) !== undefined);
}

export function tabOf(tabs: readonly Tab[], id: number): Tab | undefined {
  return tabs.find((t) => find(t.root, id) !== undefined);
}

export function shown(node: LayoutNode): boolean {
  return node.kind === "block" ? !node.folded : node.children.some(shown);
}

export function shownSum(split: SplitNode): number {
  let sum = 0;
  split.children.forEach((c, i) => {
    if (shown(c)) sum += split.sizes[i] ?? 0;
  });
  return sum;
}

export function shownLeaves(node: LayoutNode): BlockNode[] {
  return leaves(node).filter((b) => !b.folded);
}

/** The fraction of the tab's area block id covers, 0 when absent. */
export function areaOf(node: LayoutNode, id: number): number {
  if (node.kind === "block") return node.id === id ? 1 : 0;
  const sum = shownSum(node);
  for (let i = 0; i < node.children.length; i++) {
    const inner = areaOf(node.children[i]!, id);
    if (inner > 0) return sum > 0 ? ((node.sizes[i] ?? 0) / sum) * inner : 0;
  }
  return 0;
}

export function foldedLeaves(node: LayoutNode): BlockNode[] {
  return leaves(node).filter((b) => b.folded);
}

/** The tree with every folded block removed; null when all are folded. */
export function withoutFolded(node: LayoutNode): LayoutNode | null {
  if (node.kind === "block") return node.folded ? null : node;
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  let changed = false;
  node.children.forEach((c, i) => {
    const kept = withoutFolded(c);
    if (kept !== c) changed = true;
    if (kept) {
      children.push(kept);
      sizes.push(node.sizes[i] ?? 0);
    }
  });
  if (!changed) return node;
  if (children.length === 0) return null;
  if (children.length === 1) return children[0]!;
  return { ...node, children, sizes };
}

export function canFold(node: LayoutNode, id: number): boolean {
  return leaves(node).some((b) => b.id !== id && !b.folded);
}

export function isFolded(tabs: readonly Tab[], id: number): boolean {
  return tabs.some((t) => find(t.root, id)?.folded === true);
}

/** The compact text of a tree the layout log writes. */
export function describe(node: LayoutNode): string {
  if (node.kind === "block") return `#${node.id}:${node.view ?? "terminal"}${node.folded ? "~" : ""}`;
  return `${node.dir}(${node.children.map(describe).join(",")})`;
}

export function normalise(sizes: readonly number[]): number[] {
  const n = sizes.length;
  const total = sizes.reduce((a, b) => a + b, 0);
  if (!(total > 0)) return sizes.map(() => 1);
  return sizes.map((s) => (s / total) * n);
}

function sameSizes(a: readonly number[], b: readonly number[], tolerance = 0): boolean {
  return a.length === b.length && a.every((x, i) => Math.abs(x - b[i]!) <= tolerance);
}

/** Replace one child of a split, keeping the split when the child did not change. */
function withChild(split: SplitNode, index: number, child: LayoutNode): SplitNode {
  if (split.children[index] === child) return split;
  const children = split.children.slice();
  children[index] = child;
  return { ...split, children };
}

export function mapBlock(node: LayoutNode, id: number, change: (b: BlockNode) => BlockNode): LayoutNode {
  return replaceBlock(node, id, change);
}

/** Put a node (block or split) in the place of block id. */
export function replaceBlock(node: LayoutNode, id: number, change: (b: BlockNode) => LayoutNode): LayoutNode {
  if (node.kind === "block") return node.id === id ? change(node) : node;
  for (let i = 0; i < node.children.length; i++) {
    const child = node.children[i]!;
    const next = replaceBlock(child, id, change);
    if (next !== child) return withChild(node, i, next);
  }
  return node;
}

export function mapAll(node: LayoutNode, change: (b: BlockNode) => BlockNode): LayoutNode {
  if (node.kind === "block") return change(node);
  let out: SplitNode = node;
  node.children.forEach((child, i) => {
    out = withChild(out, i, mapAll(child, change));
  });
  return out;
}

/**
 * Column evening: an unheld column gives each shown child the mean of the
 * shown children's sizes; folded children keep theirs. Rows and held columns
 * are left alone.
 */
export function evenColumn(split: SplitNode): SplitNode {
  if (split.dir !== "col" || split.held) return split;
  const shownIdx = split.children.map((c, i) => (shown(c) ? i : -1)).filter((i) => i >= 0);
  if (shownIdx.length === 0) return split;
  const sum = shownIdx.reduce((a, i) => a + (split.sizes[i] ?? 0), 0);
  const mean = (sum > 0 ? sum : shownIdx.length) / shownIdx.length;
  const sizes = split.sizes.slice();
  for (const i of shownIdx) sizes[i] = mean;
  if (sameSizes(sizes, split.sizes, 1e-9)) return split;
  return { ...split, sizes };
}

const dirOfSide = (side: Side): Dir => (side === "left" || side === "right" ? "row" : "col");
const firstOnSide = (side: Side): boolean => side === "left" || side === "top";

/** Insert a node beside block targetId; the same tree when the target is absent. */
export function insertBeside(
  node: LayoutNode,
  targetId: number,
  side: Side,
  newNode: LayoutNode,
  fraction = 0.5,
): LayoutNode {
  const dir = dirOfSide(side);
  const before = firstOnSide(side);
  const walk = (n: LayoutNode): LayoutNode => {
    if (n.kind === "block") {
      if (n.id !== targetId) return n;
      const sizes = dir === "col" ? [0.5, 0.5] : before ? [fraction, 1 - fraction] : [1 - fraction, fraction];
      return {
        kind: "split",
        dir,
        children: before ? [newNode, n] : [n, newNode],
        sizes: normalise(sizes),
      };
    }
    const at = n.children.findIndex((c) => c.kind === "block" && c.id === targetId);
    if (at >= 0 && n.dir === dir) return insertIntoSplit(n, at, before, newNode, fraction);
    for (let i = 0; i < n.children.length; i++) {
      const child = n.children[i]!;
      const next = walk(child);
      if (next !== child) return withChild(n, i, next);
    }
    return n;
  };
  return walk(node);
}

function insertIntoSplit(split: SplitNode, at: number, before: boolean, newNode: LayoutNode, fraction: number): SplitNode {
  const place = before ? at : at + 1;
  const children = split.children.slice();
  children.splice(place, 0, newNode);
  if (split.dir === "row") {
    const sizes = split.sizes.slice();
    const target = sizes[at] ?? 1;
    sizes[at] = target * (1 - fraction);
    sizes.splice(place, 0, target * fraction);
    return { ...split, children, sizes: normalise(sizes) };
  }
  const sizes = split.sizes.slice();
  sizes.splice(place, 0, 0);
  const column: SplitNode = { ...split, children, sizes };
  if (!split.held) return evenColumn(column);
  // A held column keeps the person's proportions: the newcomer gets what an
  // equal share would be and the others shrink alike to make that room.
  const others = split.children.map((c, i) => (shown(c) ? i : -1)).filter((i) => i >= 0);
  const count = others.length;
  const sum = others.reduce((a, i) => a + (split.sizes[i] ?? 0), 0);
  const base = sum > 0 ? sum : count > 0 ? count : 1;
  const held = column.sizes.slice();
  for (const i of others) {
    const j = i >= place ? i + 1 : i;
    held[j] = (held[j] ?? 0) * (count / (count + 1));
  }
  held[place] = base / (count + 1);
  return { ...column, sizes: held };
}

export function splitWith(
  node: LayoutNode,
  targetId: number,
  side: Side,
  newId: number,
  view: string,
  fraction = 0.5,
): LayoutNode {
  return insertBeside(node, targetId, side, newBlock(newId, view), fraction);
}

/** The tree without block id; null when it was the only block. */
export function remove(node: LayoutNode, id: number): LayoutNode | null {
  if (node.kind === "block") return node.id === id ? null : node;
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  let changed = false;
  node.children.forEach((c, i) => {
    const kept = remove(c, id);
    if (kept !== c) changed = true;
    if (kept) {
      children.push(kept);
      sizes.push(node.sizes[i] ?? 0);
    }
  });
  if (!changed) return node;
  if (children.length === 0) return null;
  if (children.length === 1) return children[0]!;
  const next: SplitNode = { ...node, children, sizes: normalise(sizes) };
  return children.length < node.children.length ? evenColumn(next) : next;
}

interface Place {
  parent: SplitNode | null;
  index: number;
}

function placeOf(node: LayoutNode, id: number, parent: SplitNode | null = null, index = -1): Place | null {
  if (node.kind === "block") return node.id === id ? { parent, index } : null;
  for (let i = 0; i < node.children.length; i++) {
    const hit = placeOf(node.children[i]!, id, node, i);
    if (hit) return hit;
  }
  return null;
}

/** The split that holds block id directly, with the block's index in it. */
export function parentOf(node: LayoutNode, id: number): { parent: SplitNode; index: number } | null {
  const p = placeOf(node, id);
  return p && p.parent ? { parent: p.parent, index: p.index } : null;
}

/** Replace a split somewhere in the tree (found by identity). */
function replaceSplit(node: LayoutNode, old: SplitNode, next: LayoutNode): LayoutNode {
  if (node === old) return next;
  if (node.kind === "block") return node;
  for (let i = 0; i < node.children.length; i++) {
    const child = node.children[i]!;
    const replaced = replaceSplit(child, old, next);
    if (replaced !== child) return withChild(node, i, replaced);
  }
  return node;
}

export function fold(node: LayoutNode, id: number, folded: boolean): LayoutNode {
  const block = find(node, id);
  if (!block || !!block.folded === folded) return node;
  if (folded) return mapBlock(node, id, (b) => ({ ...b, folded: true }));
  const unfolded = mapBlock(node, id, (b) => {
    const { folded: _gone, ...rest } = b;
    return rest;
  });
  const p = parentOf(unfolded, id);
  if (!p) return unfolded;
  const { parent, index } = p;
  if (parent.sizes.length !== parent.children.length) return unfolded;
  if (parent.dir === "col" && !parent.held) return replaceSplit(unfolded, parent, evenColumn(parent));
  const others = parent.children.map((c, i) => (i !== index && shown(c) ? i : -1)).filter((i) => i >= 0);
  if (others.length === 0) return unfolded;
  const a = others.reduce((s, i) => s + (parent.sizes[i] ?? 0), 0);
  const own = parent.sizes[index] ?? 0;
  const o = a + own > 0 ? own / (a + own) : 0;
  if (a > 0 && o >= 0.05 && o <= 0.6) return unfolded;
  const sizes = parent.sizes.slice();
  sizes[index] = a > 0 ? a / others.length : 1;
  if (a === 0) for (const i of others) sizes[i] = 1;
  return replaceSplit(unfolded, parent, { ...parent, sizes });
}

/** Equal shares everywhere. */
export function even(node: LayoutNode): LayoutNode {
  if (node.kind === "block") return node;
  let out: SplitNode = node;
  node.children.forEach((c, i) => {
    out = withChild(out, i, even(c));
  });
  if (out.sizes.every((s) => s === 1) && out.sizes.length === out.children.length) return out;
  return { ...out, sizes: out.children.map(() => 1) };
}

/** A tree whose blocks are all folded gets its first block back. */
export function ensureShown(node: LayoutNode): LayoutNode {
  if (shown(node)) return node;
  return fold(node, firstLeaf(node).id, false);
}

/** Drop block sourceId onto block targetId at a side; outer means the outer band of the target. */
export function move(node: LayoutNode, sourceId: number, targetId: number, side: Side, outer: boolean): LayoutNode {
  if (sourceId === targetId) return node;
  const source = find(node, sourceId);
  if (!source) return node;
  const rest = remove(node, sourceId);
  if (!rest || !find(rest, targetId)) return node;
  const dir = dirOfSide(side);
  const before = firstOnSide(side);
  if (outer) {
    const moved = insertBesideParent(rest, targetId, dir, before, source);
    if (moved) return moved;
  }
  const p = parentOf(rest, targetId);
  if (p && p.parent.dir === dir) {
    const { parent, index } = p;
    const children = parent.children.slice();
    const sizes = parent.sizes.slice();
    const half = (sizes[index] ?? 1) / 2;
    sizes[index] = half;
    const place = before ? index : index + 1;
    children.splice(place, 0, source);
    sizes.splice(place, 0, half);
    return replaceSplit(rest, parent, { ...parent, children, sizes: normalise(sizes) });
  }
  return replaceBlock(rest, targetId, (target) => ({
    kind: "split",
    dir,
    children: before ? [source, target] : [target, source],
    sizes: [1, 1],
  }));
}

/** The outer-band drop: beside the target's parent, in a grandparent of the drop's direction. */
function insertBesideParent(
  root: LayoutNode,
  targetId: number,
  dir: Dir,
  before: boolean,
  source: BlockNode,
): LayoutNode | null {
  const p = parentOf(root, targetId);
  if (!p) return null;
  const search = (n: LayoutNode): SplitNode | null => {
    if (n.kind === "block") return null;
    if (n.children.includes(p.parent)) return n;
    for (const c of n.children) {
      const hit = search(c);
      if (hit) return hit;
    }
    return null;
  };
  const grand = search(root);
  if (!grand || grand.dir !== dir) return null;
  const index = grand.children.indexOf(p.parent);
  const children = grand.children.slice();
  const sizes = grand.sizes.slice();
  const half = (sizes[index] ?? 1) / 2;
  sizes[index] = half;
  const place = before ? index : index + 1;
  children.splice(place, 0, source);
  sizes.splice(place, 0, half);
  return replaceSplit(root, grand, { ...grand, children, sizes: normalise(sizes) });
}

export function swap(node: LayoutNode, idA: number, idB: number): LayoutNode {
  if (idA === idB) return node;
  const a = find(node, idA);
  const b = find(node, idB);
  if (!a || !b) return node;
  return mapAll(node, (blk) => (blk.id === idA ? b : blk.id === idB ? a : blk));
}

/** The column where a child ends with block beforeId and the next child begins with afterId. */
function columnBetween(node: LayoutNode, beforeId: number, afterId: number): SplitNode | null {
  if (node.kind === "block") return null;
  if (node.dir === "col") {
    for (let i = 0; i + 1 < node.children.length; i++) {
      if (lastLeaf(node.children[i]!).id === beforeId && firstLeaf(node.children[i + 1]!).id === afterId) return node;
    }
  }
  for (const c of node.children) {
    const hit = columnBetween(c, beforeId, afterId);
    if (hit) return hit;
  }
  return null;
}

export function holdColumn(node: LayoutNode, beforeId: number, afterId: number, hold: boolean): LayoutNode {
  const column = columnBetween(node, beforeId, afterId);
  if (!column) return node;
  if (hold) return column.held ? node : replaceSplit(node, column, { ...column, held: true });
  const { held: _gone, ...released } = column;
  return replaceSplit(node, column, evenColumn(released));
}

export interface ResizePair {
  path: number[];
  from: number;
  to: number;
}

function holds(node: LayoutNode, id: number): boolean {
  return find(node, id) !== undefined;
}

/** The topmost split with beforeId and afterId in two different children. */
export function findResizePair(node: LayoutNode, beforeId: number, afterId: number): ResizePair | null {
  const walk = (n: LayoutNode, path: number[]): ResizePair | null => {
    if (n.kind === "block") return null;
    const from = n.children.findIndex((c) => holds(c, beforeId));
    const to = n.children.findIndex((c) => holds(c, afterId));
    if (from < 0 || to < 0) return null;
    if (from !== to) return { path, from, to };
    return walk(n.children[from]!, [...path, from]);
  };
  return walk(node, []);
}

/** Drag the border between children from and to of the split at path by delta (a fraction of totalPixels). */
export function resize(
  node: LayoutNode,
  path: readonly number[],
  from: number,
  to: number,
  delta: number,
  totalPixels: number,
): LayoutNode {
  const chain: SplitNode[] = [];
  let n: LayoutNode = node;
  for (const i of path) {
    if (n.kind !== "split" || !n.children[i]) return node;
    chain.push(n);
    n = n.children[i];
  }
  if (n.kind !== "split") return node;
  const split = n;
  if (split.sizes[from] === undefined || split.sizes[to] === undefined) return node;
  let length = 1;
  chain.forEach((s, depth) => {
    if (s.dir !== split.dir) return;
    const sum = shownSum(s);
    length *= sum > 0 ? (s.sizes[path[depth]!] ?? 0) / sum : 0;
  });
  const pixels = totalPixels * length;
  const o = shownSum(split);
  const least = pixels > 0 ? (40 * o) / pixels : 0.15;
  const u = pixels > 0 ? (delta * totalPixels * o) / pixels : delta;
  const a = split.sizes[from]! + u;
  const b = split.sizes[to]! - u;
  if (u === 0 || a < least || b < least) return node;
  const sizes = split.sizes.slice();
  sizes[from] = a;
  sizes[to] = b;
  return replaceSplit(node, split, { ...split, sizes });
}

export function setHost(node: LayoutNode, id: number, host?: string): LayoutNode {
  const block = find(node, id);
  if (!block || block.host === host) return node;
  return mapBlock(node, id, (b) => {
    const { host: _gone, ...rest } = b;
    return host === undefined ? rest : { ...rest, host };
  });
}
