// Laying a tree out into tiles: each block gets a rectangle, each border
// between siblings a handle. The width settling lays trees out the same way
// to see how wide each block really ends up.

import { firstLeaf, lastLeaf, leaves } from "./tree";
import type { Agents, LayoutNode, Rect } from "./types";
import { agentWorkingWidth, isAgentBlock, viewKind } from "./views";

export interface Tile {
  id: number;
  running: string | null;
  tree: string[];
  view: string | undefined;
  rect: Rect;
}

export interface Handle {
  path: number[];
  index: number;
  before: number;
  after: number;
  vertical: boolean;
  rect: Rect;
}

export interface TileLayout {
  tiles: Tile[];
  handles: Handle[];
}

export interface TileContext {
  agents: Agents;
  fontSize: number;
}

export const GAP = 3;
const HANDLE = 6;

const holdsPlugin = (n: LayoutNode): boolean => leaves(n).some((b) => viewKind(b.view) === "plugin");
const onlyPages = (n: LayoutNode): boolean => leaves(n).every((b) => viewKind(b.view) === "web");

/** Lengths of a split's children along its direction. */
function childLengths(node: LayoutNode & { kind: "split" }, length: number, ctx: TileContext): number[] {
  const sum = node.sizes.reduce((a, b) => a + b, 0);
  const n = node.children.length;
  let lengths = node.children.map((_, i) => (sum > 0 ? ((node.sizes[i] ?? 0) / sum) * length : length / n));
  if (node.dir === "row" && n >= 3 && node.children.some(holdsPlugin)) {
    const agentFloor = Math.min(agentWorkingWidth(ctx.fontSize), 0.6 * length);
    const floors = node.children.map((c) => (leaves(c).some((b) => isAgentBlock(b, ctx.agents)) ? agentFloor : 160));
    // Plug-in panels and pages are unreadable when squeezed, so they may take
    // room from their neighbours, but only what those have above their own floor.
    const widen = (wants: (c: LayoutNode) => boolean, least: number): void => {
      node.children.forEach((c, i) => {
        if (!wants(c) || lengths[i]! >= least) return;
        const need = least - lengths[i]!;
        const spare = lengths.map((l, j) => (j === i || wants(node.children[j]!) ? 0 : Math.max(0, l - floors[j]!)));
        const total = spare.reduce((a, b) => a + b, 0);
        if (total <= 0) return;
        const take = Math.min(need, total);
        lengths = lengths.map((l, j) => (j === i ? l + take : l - (take * spare[j]!) / total));
      });
    };
    widen(holdsPlugin, Math.min(480, 0.45 * length));
    widen(onlyPages, Math.min(400, 0.38 * length));
  }
  lengths = lengths.map((l) => (Number.isFinite(l) && l > 0 ? l : 0));
  const total = lengths.reduce((a, b) => a + b, 0);
  if (total > length && total > 0) lengths = lengths.map((l) => (l * length) / total);
  return lengths;
}

/** Lay a tree out in rectangle r. */
export function layoutTiles(node: LayoutNode, r: Rect, ctx: TileContext): TileLayout {
  const tiles: Tile[] = [];
  const handles: Handle[] = [];
  const walk = (n: LayoutNode, rect: Rect, path: number[]): void => {
    if (n.kind === "block") {
      tiles.push({ id: n.id, running: n.running, tree: n.tree, view: n.view, rect });
      return;
    }
    const row = n.dir === "row";
    const lengths = childLengths(n, row ? rect.width : rect.height, ctx);
    let at = row ? rect.left : rect.top;
    n.children.forEach((child, i) => {
      const len = lengths[i]!;
      const lead = i > 0 ? GAP / 2 : 0;
      const trail = i < n.children.length - 1 ? GAP / 2 : 0;
      const inner: Rect = row
        ? { left: at + lead, top: rect.top, width: Math.max(0, len - lead - trail), height: rect.height }
        : { left: rect.left, top: at + lead, width: rect.width, height: Math.max(0, len - lead - trail) };
      if (i > 0) {
        handles.push({
          path,
          index: i - 1,
          before: lastLeaf(n.children[i - 1]!).id ?? -1,
          after: firstLeaf(child).id ?? -1,
          vertical: !row,
          rect: row
            ? { left: at - HANDLE / 2, top: rect.top, width: HANDLE, height: rect.height }
            : { left: rect.left, top: at - HANDLE / 2, width: rect.width, height: HANDLE },
        });
      }
      walk(child, inner, [...path, i]);
      at += len;
    });
  };
  walk(node, r, []);
  return { tiles, handles };
}
