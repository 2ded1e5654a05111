// Width memory: after the person drags or double-clicks a border of the top
// row, or moves a block, the window remembers how wide that kind of view
// should be and on which side it belongs, so that the next view of the same
// kind opens the same way. Pure: each function returns the new tree (when the
// `sized` marks change) and the patch for `window` in settings.json.

import { layoutTiles } from "./tiles";
import { find, leaves, mapBlock, shown, withoutFolded } from "./tree";
import type { Agents, BlockNode, Edge, LayoutNode, Place, SplitNode } from "./types";
import { isAgentBlock, isDockKind, isSideKind, viewKind, widthKind } from "./views";
import { cleanPlaces, cleanShares, cleanWidths } from "./widths";

/** A null forgets the key. */
export interface MemoryPatch {
  shares?: Record<string, number | null>;
  widths?: Record<string, number | null>;
  places?: Record<string, Place | null>;
  filesSide?: Edge;
}

export interface MemoryInput {
  root: LayoutNode;
  /** The tiles area's width in pixels. */
  W: number;
  agents: Agents;
  /** Where the dock stands: left, else right (a top or bottom dock counts as right). */
  dockEdge: Edge;
  fontSize?: number;
}

export interface BorderHandle {
  vertical: boolean;
  before: number;
  after: number;
}

export interface Remembered {
  root: LayoutNode;
  patch: MemoryPatch;
}

const isEmpty = (p: MemoryPatch): boolean =>
  !p.filesSide && [p.shares, p.widths, p.places].every((m) => !m || Object.keys(m).length === 0);

/** The two children of the top row beside a border, or null when the border is not one of the top row. */
function besideBorder(root: LayoutNode, h: BorderHandle): { row: SplitNode; indexes: [number, number] } | null {
  if (root.kind !== "split" || root.dir !== "row") return null;
  const a = root.children.findIndex((c) => find(c, h.before) !== undefined);
  const b = root.children.findIndex((c) => find(c, h.after) !== undefined);
  if (a < 0 || b < 0 || a === b) return null;
  return { row: root, indexes: [a, b] };
}

/** A shown block of a side kind that runs no agent is remembered in pixels, not as a share. */
const byWidth = (b: BlockNode, agents: Agents): boolean => isSideKind(viewKind(b.view)) && !isAgentBlock(b, agents);

export function rememberDrag(input: MemoryInput, h: BorderHandle): Remembered | null {
  if (h.vertical || input.W <= 0) return null;
  const pair = besideBorder(input.root, h);
  if (!pair) return null;
  const { row } = pair;
  const sum = row.children.reduce((acc, c, i) => acc + (shown(c) ? (row.sizes[i] ?? 0) : 0), 0) || 1;
  const patch: MemoryPatch = {};
  let root = input.root;
  for (const i of pair.indexes) {
    const child = row.children[i]!;
    if (!shown(child)) continue;
    const share = (row.sizes[i] ?? 0) / sum;
    if (share < 0.03 || share > 0.9) continue;
    if (child.kind === "split") {
      if (child.dockStack) (patch.widths ??= {}).stack = Math.round(share * input.W);
      continue;
    }
    if (byWidth(child, input.agents)) {
      (patch.widths ??= {})[viewKind(child.view)] = Math.round(share * input.W);
    } else {
      (patch.shares ??= {})[widthKind(child, input.agents)] = share;
      root = mapBlock(root, child.id, (b) => ({ ...b, sized: share }));
    }
  }
  return isEmpty(patch) ? null : { root, patch };
}

export function forgetBorder(input: MemoryInput, h: BorderHandle): Remembered | null {
  if (h.vertical) return null;
  const pair = besideBorder(input.root, h);
  if (!pair) return null;
  const patch: MemoryPatch = {};
  let root = input.root;
  for (const i of pair.indexes) {
    const child = pair.row.children[i]!;
    if (child.kind === "split") {
      if (child.dockStack) (patch.widths ??= {}).stack = null;
      continue;
    }
    const kind = viewKind(child.view);
    if (byWidth(child, input.agents)) (patch.widths ??= {})[kind] = null;
    else (patch.shares ??= {})[widthKind(child, input.agents)] = null;
    if (kind !== "files") (patch.places ??= {})[widthKind(child, input.agents)] = null;
    if (child.sized !== undefined) {
      root = mapBlock(root, child.id, (b) => {
        const { sized: _gone, ...rest } = b;
        return rest;
      });
    }
  }
  return { root, patch };
}

const dockItem = (n: LayoutNode, agents: Agents): boolean =>
  n.kind === "split" ? n.dockStack === true : isDockKind(viewKind(n.view)) && !isAgentBlock(n, agents);

export function rememberMove(input: MemoryInput, ids: readonly number[]): MemoryPatch | null {
  if (input.W <= 0) return null;
  const laid = withoutFolded(input.root) ?? input.root;
  const { tiles } = layoutTiles(laid, { left: 0, top: 0, width: input.W, height: 1000 }, {
    agents: input.agents,
    fontSize: input.fontSize ?? 14,
  });
  const patch: MemoryPatch = {};
  for (const id of ids) {
    const block = find(input.root, id);
    const tile = tiles.find((t) => t.id === id);
    if (!block || !tile) continue;
    const position = (tile.rect.left + tile.rect.width / 2) / input.W;
    const side: Edge = position < 0.5 ? "left" : "right";
    const kind = viewKind(block.view);
    if (kind === "files") {
      patch.filesSide = side;
      continue;
    }
    const key = widthKind(block, input.agents);
    const dockKind = isDockKind(kind) && !isAgentBlock(block, input.agents);
    let place: Place | null = side;
    const root = input.root;
    const at = root.kind === "split" && root.dir === "row" ? root.children.findIndex((c) => c.kind === "block" && c.id === id) : -1;
    if (root.kind === "split" && at >= 0) {
      const before = root.children.slice(0, at);
      const after = root.children.slice(at + 1);
      const towards = input.dockEdge === "right" ? after : before;
      const onlyDockward = towards.every((c) => !shown(c) || dockItem(c, input.agents));
      if (dockKind && onlyDockward) place = null;
      else if (!before.some(shown)) place = "left";
      else if (!after.some(shown)) place = "right";
      else if (!dockKind && onlyDockward) place = input.dockEdge;
      else place = Math.round(position * 1000) / 1000;
    }
    if (dockKind && place === input.dockEdge) place = null;
    (patch.places ??= {})[key] = place;
  }
  return isEmpty(patch) ? null : patch;
}

export interface MemoryCopy {
  shares: Record<string, number>;
  widths: Record<string, number>;
  places: Record<string, Place>;
  filesSide: Edge;
}

/** The page's own copy with a patch laid over it, cleaned as the width settling reads it. */
export function layPatch(copy: MemoryCopy, patch: MemoryPatch): MemoryCopy {
  const over = <V>(base: Record<string, V>, p: Record<string, V | null> | undefined): Record<string, unknown> => {
    const out: Record<string, unknown> = { ...base };
    for (const [k, v] of Object.entries(p ?? {})) {
      if (v === null) delete out[k];
      else out[k] = v;
    }
    return out;
  };
  return {
    shares: cleanShares(over(copy.shares, patch.shares)),
    widths: cleanWidths(over(copy.widths, patch.widths)),
    places: cleanPlaces(over(copy.places, patch.places)),
    filesSide: patch.filesSide ?? copy.filesSide,
  };
}

/** Every block id of a tree, for the moves that carry more than one block. */
export const blockIds = (n: LayoutNode): number[] => leaves(n).map((b) => b.id);
