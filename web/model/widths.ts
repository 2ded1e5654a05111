// Widths of a tab's top row: what each kind of view wants, how the row is
// shared out, when dock views stack into one column and which blocks fold
// away when even that leaves an agent too narrow to work; and where a newly
// opened view goes. Every function is pure and returns its input object when
// nothing changes, so the store and the views can skip work by identity.

import { layoutTiles, type Tile } from "./tiles";
import {
  areaOf,
  find,
  firstLeaf,
  fold,
  insertBeside,
  lastLeaf,
  leaves,
  normalise,
  parentOf,
  remove,
  shown,
  shownLeaves,
  shownSum,
  splitWith,
  withoutFolded,
} from "./tree";
import type { Agents, BlockNode, Edge, LayoutNode, Place, Side, SplitNode } from "./types";
import {
  agentWorkingWidth,
  defaultShare,
  isAgentBlock,
  isDockKind,
  isDocumentKind,
  isPlainTerminalView,
  isSideKind,
  minWidth,
  placeSide,
  viewKind,
  viewPlace,
  widthKind,
  type SideSettings,
} from "./views";

/** Everything besides the tree that decides widths. */
export interface Room extends SideSettings {
  /** Width of the tiles area in pixels; 0 until measured. */
  W: number;
  /** Remembered shares by width kind. */
  shares: Record<string, number>;
  /** Remembered pixel widths of the dock kinds, "files" and "stack". */
  widths: Record<string, number>;
  fontSize: number;
  agents: Agents;
}

const DEFAULT_DOCK_WIDTHS: Record<string, number> = { monitor: 294, settings: 399 };
const DOCUMENT_CAP = 0.66;
const TOLERANCE = 0.005;
const TALL = 1000;
/** Widths closer than this to a bound count as on it. */
const PIXEL_SLACK = 0.01;

export const WIDTH_KEYS: readonly string[] = ["monitor", "plugins", "settings", "board", "files", "stack"];

/** Only finite shares from 0.03 to 0.9 are kept. */
export function cleanShares(map: Record<string, unknown>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [k, v] of Object.entries(map ?? {})) {
    if (typeof v === "number" && Number.isFinite(v) && v >= 0.03 && v <= 0.9) out[k] = v;
  }
  return out;
}

/** Only finite widths from 40 to 10,000 pixels, under the keys that have widths. */
export function cleanWidths(map: Record<string, unknown>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const [k, v] of Object.entries(map ?? {})) {
    if (WIDTH_KEYS.includes(k) && typeof v === "number" && Number.isFinite(v) && v >= 40 && v <= 10000) out[k] = v;
  }
  return out;
}

/** Only "left", "right" or a position strictly inside the row, never for the files panel. */
export function cleanPlaces(map: Record<string, unknown>): Record<string, Place> {
  const out: Record<string, Place> = {};
  for (const [k, v] of Object.entries(map ?? {})) {
    if (k === "files") continue;
    if (v === "left" || v === "right") out[k] = v;
    else if (typeof v === "number" && v > 0 && v < 1) out[k] = v;
  }
  return out;
}

const agentKeep = (room: Room): number => Math.min(agentWorkingWidth(room.fontSize), 0.6 * room.W);

export function dockShare(kind: string, room: Room): number {
  const { W, widths } = room;
  const ownDefault = kind === "monitor" || kind === "settings";
  if (W <= 0) return ownDefault ? defaultShare(kind) : defaultShare("monitor");
  const remembered = widths[kind] ?? (ownDefault ? undefined : widths.monitor);
  if (remembered !== undefined) return Math.min(remembered, 0.9 * W) / W;
  const preferred = widths[kind] ?? DEFAULT_DOCK_WIDTHS[kind] ?? widths.monitor ?? 294;
  return Math.min(preferred, Math.max(0.4 * W, Math.min(220, W / 2))) / W;
}

export function filesShare(fit: number | undefined, room: Room): number {
  const { W, widths } = room;
  if (W <= 0) return defaultShare("files");
  if (widths.files !== undefined) return Math.min(widths.files, 0.9 * W) / W;
  const lower = Math.min(200, W / 2);
  const upper = Math.max(W / 3, lower);
  return Math.min(upper, Math.max(lower, fit ?? 0)) / W;
}

export function stackShare(kinds: readonly string[], room: Room): number {
  const { W, widths } = room;
  if (W > 0 && widths.stack !== undefined) return Math.min(widths.stack, 0.9 * W) / W;
  return kinds.reduce((m, k) => Math.max(m, dockShare(k, room)), 0);
}

/** The share a view of this width kind wants, or undefined when it wants none in particular. */
export function wantedShare(kind: string, room: Room): number | undefined {
  if (kind === "files") return filesShare(undefined, room);
  if (isDockKind(kind)) return dockShare(kind, room);
  const share = room.shares[kind];
  if (share === undefined) return undefined;
  return room.W <= 0 || share * room.W >= minWidth(kind) ? share : undefined;
}

interface Plan {
  index: number;
  kind: "dock" | "sized" | "even";
  want: number;
  floor: number;
  agent: boolean;
  document: boolean;
  share: number;
}

/** Share total among wants, none under its floor. */
export function waterFill(total: number, wants: readonly number[], floors: readonly number[]): number[] {
  const out = wants.map(() => 0);
  const live = wants.map((w, i) => (w > 0 ? i : -1)).filter((i) => i >= 0);
  if (live.length === 0) return out;
  const floorSum = live.reduce((s, i) => s + floors[i]!, 0);
  if (floorSum >= total) {
    for (const i of live) out[i] = floorSum > 0 ? (floors[i]! * total) / floorSum : total / live.length;
    return out;
  }
  const pinned = new Set<number>();
  for (;;) {
    const free = live.filter((i) => !pinned.has(i));
    const left = total - [...pinned].reduce((s, i) => s + floors[i]!, 0);
    const wantSum = free.reduce((s, i) => s + wants[i]!, 0);
    const factor = wantSum > 0 ? left / wantSum : 0;
    const under = free.filter((i) => wants[i]! * factor < floors[i]!);
    if (under.length === 0 || free.length === under.length) {
      for (const i of free) out[i] = under.length === 0 ? wants[i]! * factor : floors[i]!;
      for (const i of pinned) out[i] = floors[i]!;
      return out;
    }
    for (const i of under) pinned.add(i);
  }
}

const isDockStack = (n: LayoutNode): n is SplitNode => n.kind === "split" && n.dockStack === true;

/** New sizes for a row's children from what each wants. */
export function settleRow(row: SplitNode, room: Room): SplitNode {
  const { W, agents } = room;
  if (W <= 0 || row.dir !== "row") return row;
  const F0 = Math.max(40, Math.min(160, W / 6)) / W;
  const agentFloor = Math.min(0.6, agentWorkingWidth(room.fontSize) / W);
  const plans: Plan[] = [];
  row.children.forEach((c, index) => {
    if (!shown(c)) return;
    const base = { index, want: 0, agent: false, document: false, share: 0 };
    if (c.kind === "split") {
      if (c.dockStack) {
        const kinds = shownLeaves(c).map((b) => viewKind(b.view));
        plans.push({ ...base, kind: "dock", want: stackShare(kinds, room), floor: F0 });
      } else plans.push({ ...base, kind: "even", floor: F0 });
      return;
    }
    const agent = isAgentBlock(c, agents);
    const wk = agent ? "agent" : viewKind(c.view);
    const floor = agent ? agentFloor : Math.max(F0, Math.min(minWidth(wk), W / 6) / W);
    const document = isDocumentKind(viewKind(c.view));
    const plan = { ...base, agent, document };
    if (!agent && isDockKind(wk)) plans.push({ ...plan, kind: "dock", want: dockShare(wk, room), floor: F0 });
    else if (wk === "files") plans.push({ ...plan, kind: "dock", want: filesShare(c.fit, room), floor: F0 });
    else if (c.sized !== undefined && c.sized > 0 && c.sized < 1)
      plans.push({ ...plan, kind: "sized", want: Math.max(c.sized, floor), floor });
    else {
      const share = room.shares[wk];
      if (share !== undefined && share * W >= minWidth(wk))
        plans.push({ ...plan, kind: "sized", want: Math.max(share, floor), floor });
      else plans.push({ ...plan, kind: "even", floor });
    }
  });
  if (plans.length === 0) return row;

  const docks = plans.filter((p) => p.kind === "dock");
  const sized = plans.filter((p) => p.kind === "sized");
  const evens = plans.filter((p) => p.kind === "even");
  const sum = (ps: Plan[], f: (p: Plan) => number): number => ps.reduce((s, p) => s + f(p), 0);

  const D = sum(docks, (p) => p.want);
  const dockRoom = Math.max(
    sum(docks, (p) => Math.min(p.want, F0)),
    1 - sum(plans.filter((p) => p.kind !== "dock"), (p) => p.floor),
  );
  for (const p of docks) p.share = D > dockRoom ? (p.want * dockRoom) / D : p.want;
  const M = 1 - sum(docks, (p) => p.share);

  if (plans.some((p) => p.kind !== "dock" && !p.document && !p.agent)) {
    const documents = sized.filter((p) => p.document);
    const docWants = sum(documents, (p) => p.want);
    if (docWants > DOCUMENT_CAP) for (const p of documents) p.want = (p.want * DOCUMENT_CAP) / docWants;
  }

  const V = sum(sized, (p) => p.want);
  const y = evens.length;
  const k = sized.length;
  const B = Math.min(
    M - Math.min(M, sum(sized, (p) => p.floor)),
    sum(evens, (p) => Math.max(p.floor, M / Math.max(1, y + k))),
  );
  const X = y > 0 ? Math.max(0, M - B) : M;
  const sizedTotal = V > 0 && (V > X || y === 0) ? X : V;
  const filled = waterFill(
    sizedTotal,
    sized.map((p) => p.want),
    sized.map((p) => p.floor),
  );
  sized.forEach((p, i) => (p.share = filled[i]!));
  const E = Math.max(0, M - sum(sized, (p) => p.share));

  if (y === 0 && k === 0 && docks.length > 0) {
    const total = sum(docks, (p) => p.share);
    if (total > 0) for (const p of docks) p.share /= total;
  }

  if (y > 0) {
    const floorSum = sum(evens, (p) => p.floor);
    if (floorSum >= E) {
      const agentPlans = evens.filter((p) => p.agent);
      const others = evens.filter((p) => !p.agent);
      const agentFloors = sum(agentPlans, (p) => p.floor);
      const agentTotal = Math.min(agentFloors, Math.max(0, E - F0 * others.length));
      for (const p of agentPlans) p.share = agentFloors > 0 ? (agentTotal * p.floor) / agentFloors : 0;
      const rest = E - agentTotal;
      const otherFloors = sum(others, (p) => p.floor);
      for (const p of others) p.share = otherFloors > 0 ? (rest * p.floor) / otherFloors : rest / others.length;
    } else {
      let free = evens.slice();
      let left = E;
      while (free.length > 0) {
        const part = left / free.length;
        const over = free.filter((p) => p.floor > part);
        if (over.length === 0) {
          for (const p of free) p.share = part;
          break;
        }
        for (const p of over) {
          p.share = p.floor;
          left -= p.floor;
        }
        free = free.filter((p) => !over.includes(p));
      }
    }
  }

  const oldSum = shownSum(row) > 0 ? shownSum(row) : row.children.filter(shown).length;
  const moved = plans.some((p) => !(Math.abs(p.share - (row.sizes[p.index] ?? 0) / oldSum) < TOLERANCE));
  if (!moved) return row;
  let sizes = row.sizes.slice();
  for (const p of plans) sizes[p.index] = p.share * oldSum;
  if (row.children.every(shown)) sizes = normalise(sizes);
  return { ...row, sizes };
}

/** The least width a node needs, by its blocks' kinds. */
function minimumOf(node: LayoutNode, agents: Agents): number {
  if (node.kind === "block") return node.folded ? 0 : minWidth(widthKind(node, agents));
  const mins = node.children.map((c) => minimumOf(c, agents));
  return node.dir === "row" ? mins.reduce((a, b) => a + b, 0) : Math.max(0, ...mins);
}

/**
 * Every row of the tree makes sure each shown child gets its minimum plus the
 * gap, taking the room from the children that have more than they need.
 */
export function applyMinimums(root: LayoutNode, room: Room): LayoutNode {
  if (room.W <= 0) return root;
  const { agents } = room;
  const walk = (node: LayoutNode, width: number): LayoutNode => {
    if (node.kind === "block") return node;
    let split = node;
    const kids = node.children;
    let widths: number[] = kids.map(() => width);
    if (node.dir === "row") {
      const sum = shownSum(node);
      widths = kids.map((c, i) => (shown(c) && sum > 0 ? ((node.sizes[i] ?? 0) / sum) * width : 0));
      const need = kids.map((c) => minimumOf(c, agents) + 3);
      const live = kids.map((c, i) => (shown(c) ? i : -1)).filter((i) => i >= 0);
      const S = live.reduce((s, i) => s + Math.max(0, need[i]! - widths[i]!), 0);
      if (S > 0) {
        const strict = kids.map((c, i) => {
          if (c.kind !== "block") return need[i]!;
          if (isAgentBlock(c, agents)) return Math.max(need[i]!, Math.min(agentWorkingWidth(room.fontSize), 0.6 * width));
          if (isPlainTerminalView(c.view)) return Math.max(need[i]!, 163);
          return need[i]!;
        });
        const attempt = (keep: number[]): number[] | null => {
          const surplus = kids.map((_, i) =>
            live.includes(i) && widths[i]! >= need[i]! ? Math.max(0, widths[i]! - keep[i]!) : 0,
          );
          const total = surplus.reduce((a, b) => a + b, 0);
          if (total < S || total <= 0) return null;
          return widths.map((w, i) => {
            if (!live.includes(i)) return w;
            if (w < need[i]!) return need[i]!;
            return w - (S * surplus[i]!) / total;
          });
        };
        const next = attempt(strict) ?? attempt(need);
        if (next) {
          widths = next;
          const sizes = node.sizes.slice();
          for (const i of live) sizes[i] = (next[i]! / width) * sum;
          split = { ...split, sizes };
        }
      }
    }
    kids.forEach((c, i) => {
      if (!shown(c)) return;
      const child = walk(c, widths[i]!);
      if (child !== c) {
        const children = split.children.slice();
        children[i] = child;
        split = { ...split, children };
      }
    });
    return split;
  };
  return walk(root, room.W);
}

function tilesOf(tree: LayoutNode, room: Room): Tile[] {
  const visible = withoutFolded(tree);
  if (!visible) return [];
  return layoutTiles(visible, { left: 0, top: 0, width: room.W, height: TALL }, room).tiles;
}

const hasPlace = (block: BlockNode, room: Room): boolean => room.places[viewKind(block.view)] !== undefined;
const isFreeDock = (n: LayoutNode, room: Room): n is BlockNode =>
  n.kind === "block" && isDockKind(viewKind(n.view)) && !hasPlace(n, room);

/** Stack the dock views at the dock edge into one column when the row is short of room. */
export function stackDocks(root: LayoutNode, room: Room): LayoutNode {
  if (room.W <= 0 || root.kind !== "split" || root.dir !== "row") return root;
  const stacks = root.children.filter(isDockStack);
  const children: LayoutNode[] = [];
  const sizes: number[] = [];
  root.children.forEach((c, i) => {
    if (!isDockStack(c)) {
      children.push(c);
      sizes.push(root.sizes[i] ?? 1);
      return;
    }
    const inner = room.dockSide === "right" ? c.children : c.children.slice().reverse();
    for (const b of inner) {
      children.push(b);
      sizes.push(root.sizes[i] ?? 1);
    }
  });
  const flat: SplitNode = stacks.length > 0 ? { ...root, children, sizes } : root;

  const settled = settleRow(flat, room);
  const tiles = tilesOf(settled, room);
  const blockOf = (t: Tile): BlockNode | undefined => find(settled, t.id);
  const agentTiles = tiles.filter((t) => {
    const b = blockOf(t);
    return b !== undefined && isAgentBlock(b, room.agents);
  });
  // Tile widths are sums of shares times W: a width that lands exactly on its
  // bound may come out a rounding error under it, so the bound has slack.
  const reaches = (width: number, bound: number): boolean => width >= bound - 3 - PIXEL_SLACK;
  const roomy =
    agentTiles.length === 0 ||
    (agentTiles.every((t) => reaches(t.rect.width, agentKeep(room))) &&
      tiles.every((t) => {
        const b = blockOf(t);
        if (!b || !isDockKind(viewKind(b.view))) return true;
        return reaches(t.rect.width, dockShare(viewKind(b.view), room) * room.W);
      }));
  if (roomy) return flat;

  const order = flat.children.map((_, i) => i);
  if (room.dockSide === "right") order.reverse();
  const picked: number[] = [];
  for (const i of order) {
    const c = flat.children[i]!;
    if (!shown(c)) continue;
    if (!isFreeDock(c, room)) break;
    picked.push(i);
  }
  if (picked.length < 2) return flat;

  const blocks = picked.map((i) => flat.children[i] as BlockNode).sort((a, b) => a.id - b.id);
  const ids = blocks.map((b) => b.id);
  const same = stacks.find(
    (s) => s.children.length === ids.length && s.children.every((c, i) => c.kind === "block" && c.id === ids[i]),
  );
  let stack: SplitNode;
  if (same) stack = same;
  else {
    const heldStack = stacks.find((s) => s.held && s.children.some((c) => c.kind === "block" && ids.includes(c.id)));
    const known = blocks.map((b) => {
      if (!heldStack) return undefined;
      const at = heldStack.children.findIndex((c) => c.kind === "block" && c.id === b.id);
      return at >= 0 ? heldStack.sizes[at] : undefined;
    });
    const knownSizes = known.filter((s): s is number => s !== undefined);
    const mean = knownSizes.length > 0 ? knownSizes.reduce((a, b) => a + b, 0) / knownSizes.length : 1;
    stack = {
      kind: "split",
      dir: "col",
      children: blocks,
      sizes: known.map((s) => s ?? mean),
      dockStack: true,
      ...(knownSizes.length > 0 ? { held: true as const } : {}),
    };
  }
  const first = Math.min(...picked);
  const stackSize = Math.max(...picked.map((i) => flat.sizes[i] ?? 1));
  const outChildren: LayoutNode[] = [];
  const outSizes: number[] = [];
  flat.children.forEach((c, i) => {
    if (i === first) {
      outChildren.push(stack);
      outSizes.push(stackSize);
    }
    if (picked.includes(i)) return;
    outChildren.push(c);
    outSizes.push(flat.sizes[i] ?? 1);
  });
  const unchanged =
    outChildren.length === root.children.length &&
    outChildren.every((c, i) => c === root.children[i]) &&
    outSizes.every((s, i) => s === root.sizes[i]);
  return unchanged ? root : { ...root, children: outChildren, sizes: outSizes };
}

/** The full settling of a tab: stacking, row sizes, nested minimums, folding. */
export function settleTab(root: LayoutNode, activeId: number, room: Room): LayoutNode {
  if (room.W <= 0) return root;
  // Settling the row and then its minimums can move sizes away and back; a
  // tree that comes back equal is handed back as the same object.
  const tree = settleOnce(root, activeId, room);
  return sameLayout(tree, root) ? root : tree;
}

/** Whether two trees hold the same blocks with the same marks and sizes (to rounding noise). */
function sameLayout(a: LayoutNode, b: LayoutNode): boolean {
  if (a === b) return true;
  if (a.kind === "block" || b.kind === "block") {
    if (a.kind !== "block" || b.kind !== "block") return false;
    const ka = Object.keys(a) as (keyof BlockNode)[];
    return ka.length === Object.keys(b).length && ka.every((k) => a[k] === b[k]);
  }
  const ka = Object.keys(a).filter((k) => k !== "children" && k !== "sizes") as (keyof SplitNode)[];
  return (
    ka.length === Object.keys(b).length - 2 &&
    ka.every((k) => a[k] === b[k]) &&
    a.children.length === b.children.length &&
    sameProportions(a.sizes, b.sizes) &&
    a.children.every((c, i) => sameLayout(c, b.children[i]!))
  );
}

/** Sizes only mean their proportions: a rescaled list lays out the same. */
function sameProportions(a: number[], b: number[]): boolean {
  const sa = a.reduce((x, y) => x + y, 0);
  const sb = b.reduce((x, y) => x + y, 0);
  if (a.length !== b.length || !(sa > 0) || !(sb > 0)) return a.length === b.length && a.every((x, i) => x === b[i]);
  return a.every((x, i) => Math.abs(x / sa - b[i]! / sb) <= 1e-9);
}

function settleOnce(root: LayoutNode, activeId: number, room: Room): LayoutNode {
  const { agents } = room;
  let tree = root;
  for (let round = 0; round <= leaves(root).length; round++) {
    tree = stackDocks(tree, room);
    if (tree.kind === "split" && tree.dir === "row") tree = settleRow(tree, room);
    tree = applyMinimums(tree, room);
    const tiles = tilesOf(tree, room);
    const active = find(tree, activeId);
    const activeDock = active !== undefined && !isAgentBlock(active, agents) && isDockKind(viewKind(active.view));
    const kindOf = (t: Tile): string => {
      const b = find(tree, t.id);
      return b ? widthKind(b, agents) : "terminal";
    };
    const narrow = tiles.some((t) => {
      const kind = kindOf(t);
      if (t.rect.width + 1 < minWidth(kind)) return true;
      return activeDock && kind === "agent" && t.rect.width < agentKeep(room) - 1;
    });
    const showing = shownLeaves(tree);
    if (!narrow || showing.length <= 1) return tree;
    const candidates = showing
      .filter((b) => b.id !== activeId && !isAgentBlock(b, agents))
      .filter((b) => !(activeDock && isDockKind(viewKind(b.view))))
      .sort(foldOrder);
    if (candidates.length > 0) tree = fold(tree, candidates[0]!.id, true);
    else if (
      active !== undefined &&
      !active.folded &&
      !isAgentBlock(active, agents) &&
      tiles.some((t) => kindOf(t) === "agent" && t.rect.width < 280)
    )
      tree = fold(tree, activeId, true);
    else return tree;
  }
  return tree;
}

/** Non-dock views before dock views, then the lowest id. */
function foldOrder(a: BlockNode, b: BlockNode): number {
  const da = isDockKind(viewKind(a.view)) ? 1 : 0;
  const db = isDockKind(viewKind(b.view)) ? 1 : 0;
  return da - db || a.id - b.id;
}

/** Whether unfolding block id survives the settling it causes. */
export function wouldStayUnfolded(root: LayoutNode, id: number, room: Room): boolean {
  if (room.W <= 0) return true;
  const settled = settleTab(unfoldPlaced(root, id, room), id, room);
  return find(settled, id)?.folded !== true;
}

const isDockItem = (n: LayoutNode): boolean =>
  isDockStack(n) || (n.kind === "block" && isDockKind(viewKind(n.view)));
const isSideChild = (n: LayoutNode, agents: Agents): boolean =>
  isDockStack(n) || (n.kind === "block" && (isSideKind(viewKind(n.view)) || isAgentBlock(n, agents)));

/** Put a block into the tab's top row at its side, taking its room from the work blocks. */
export function sideInsert(root: LayoutNode, block: BlockNode, place: Place, want: number, room: Room): LayoutNode {
  const side = placeSide(place);
  if (root.kind !== "split" || root.dir !== "row") {
    const sizes = side === "left" ? [want, 1 - want] : [1 - want, want];
    return {
      kind: "split",
      dir: "row",
      children: side === "left" ? [block, root] : [root, block],
      sizes: normalise(sizes),
    };
  }
  const w = Math.min(0.9, Math.max(0.05, want));
  const n = root.children.length;
  const rawSum = shownSum(root);
  const oldSum = rawSum > 0 ? rawSum : root.children.filter(shown).length || 1;
  const shares = root.children.map((c, i) => (shown(c) ? (root.sizes[i] ?? 0) / oldSum : 0));
  let take: number;
  if (room.W > 0) {
    const least = 40 / room.W;
    const work = root.children.map((c, i) => (shown(c) && !isSideChild(c, room.agents) ? i : -1)).filter((i) => i >= 0);
    const give = work.map((i) => Math.max(0, shares[i]! - least));
    const canGive = give.reduce((a, b) => a + b, 0);
    take = Math.max(least, Math.min(w, canGive));
    if (canGive > 0) work.forEach((i, j) => (shares[i] = shares[i]! - (take * give[j]!) / canGive));
  } else {
    root.children.forEach((c, i) => {
      if (shown(c)) shares[i] = shares[i]! * (1 - w);
    });
    take = w;
  }
  const isDock = isDockKind(viewKind(block.view));
  let leading = 0;
  while (leading < n && isDockItem(root.children[leading]!)) leading++;
  let trailing = 0;
  while (trailing < n - leading && isDockItem(root.children[n - 1 - trailing]!)) trailing++;
  const leftEdge = !isDock && room.dockSide === "left" ? leading : 0;
  const rightEdge = !isDock && room.dockSide === "right" ? n - trailing : n;
  let index: number;
  if (typeof place === "number") {
    index = 0;
    let cumulative = 0;
    root.children.forEach((c, i) => {
      if (!shown(c)) return;
      if (cumulative + shares[i]! / 2 < place) index = i + 1;
      cumulative += shares[i]!;
    });
    index = Math.min(rightEdge, Math.max(leftEdge, index));
  } else index = side === "left" ? leftEdge : rightEdge;
  const children = root.children.slice();
  let sizes = root.children.map((c, i) => (shown(c) ? shares[i]! * oldSum : (root.sizes[i] ?? 0)));
  children.splice(index, 0, block);
  sizes.splice(index, 0, take * oldSum);
  if (children.every(shown)) sizes = normalise(sizes);
  return { ...root, children, sizes };
}

/**
 * A split beside a dock view goes away from the docks: beside the outermost
 * dock view reached, or beside the work block next to a dock stack.
 */
export function adjustDockTarget(
  root: LayoutNode,
  targetId: number,
  side: Side,
  room: Room,
): { targetId: number; side: Side } {
  const target = find(root, targetId);
  if (!target || !isDockKind(viewKind(target.view)) || (side !== "left" && side !== "right")) return { targetId, side };
  const away: Edge = placeSide(viewPlace(target.view ?? "terminal", room)) === "right" ? "left" : "right";
  const step = away === "left" ? -1 : 1;
  const p = parentOf(root, targetId);
  if (!p) return { targetId, side: away };
  if (p.parent.dockStack) {
    const holder = holderOf(root, p.parent);
    if (!holder) return { targetId, side: away };
    for (let j = holder.index + step; j >= 0 && j < holder.parent.children.length; j += step) {
      const c = holder.parent.children[j]!;
      if (isDockItem(c)) continue;
      return away === "left"
        ? { targetId: lastLeaf(c).id, side: "right" }
        : { targetId: firstLeaf(c).id, side: "left" };
    }
    return { targetId, side: away };
  }
  if (p.parent.dir !== "row") return { targetId, side: away };
  const kids = p.parent.children;
  let last = p.index;
  for (let j = p.index + step; j >= 0 && j < kids.length; j += step) {
    const c = kids[j]!;
    if (c.kind !== "block" || !isDockKind(viewKind(c.view))) break;
    last = j;
  }
  return { targetId: (kids[last] as BlockNode).id, side: away };
}

function holderOf(node: LayoutNode, split: SplitNode): { parent: SplitNode; index: number } | null {
  if (node.kind === "block") return null;
  const at = node.children.indexOf(split);
  if (at >= 0) return { parent: node, index: at };
  for (const c of node.children) {
    const hit = holderOf(c, split);
    if (hit) return hit;
  }
  return null;
}

/** Fold side panels of the top row until every shown block there has room. */
export function makeRoom(root: LayoutNode, protectedId: number, room: Room): LayoutNode {
  if (room.W <= 0 || root.kind !== "split" || root.dir !== "row") return root;
  const { agents, W } = room;
  const protectedBlock = find(root, protectedId);
  const protectDocks = protectedBlock !== undefined && isDockKind(viewKind(protectedBlock.view));
  let tree: SplitNode = root;
  for (let round = 0; round <= root.children.length; round++) {
    tree = settleRow(tree, room);
    const sum = shownSum(tree);
    const blocks = tree.children
      .map((c, i) => ({ c, i }))
      .filter((x): x is { c: BlockNode; i: number } => x.c.kind === "block" && !x.c.folded);
    const lacks = (b: BlockNode, i: number): boolean => {
      const width = sum > 0 ? ((tree.sizes[i] ?? 0) / sum) * W : 0;
      if (isAgentBlock(b, agents)) return width + 3 < agentKeep(room);
      if (isPlainTerminalView(b.view)) return false;
      const kind = viewKind(b.view);
      const wanted = wantedShare(kind, room);
      const least = wanted === undefined ? minWidth(kind) : Math.min(minWidth(kind), wanted * W);
      return width + 0.5 < least;
    };
    if (!blocks.some(({ c, i }) => lacks(c, i))) return tree;
    const candidates = blocks
      .map(({ c }) => c)
      .filter((b) => b.id !== protectedId && !isAgentBlock(b, agents) && !isPlainTerminalView(b.view))
      .filter((b) => !(protectDocks && isDockKind(viewKind(b.view))))
      .sort(foldOrder);
    if (candidates.length === 0) return tree;
    tree = fold(tree, candidates[0]!.id, true) as SplitNode;
  }
  return tree;
}

const PLACED_SIDE_KINDS = new Set(["files", "monitor", "settings", "board", "plugins", "editor"]);

/** The tree with a new block for the view, placed where that kind of view belongs. */
export function placeNewView(root: LayoutNode, view: string, newId: number, activeId: number, room: Room): LayoutNode {
  const kind = viewKind(view);
  const fresh: BlockNode = { kind: "block", id: newId, running: null, tree: [], view };
  let tree: LayoutNode | undefined;
  if (kind === "web") {
    const firstPage = leaves(root).find((b) => viewKind(b.view) === "web");
    if (firstPage) tree = insertBeside(root, firstPage.id, "bottom", fresh, 0.5);
  }
  if (!tree && (PLACED_SIDE_KINDS.has(kind) || room.places[kind] !== undefined)) {
    const want = wantedShare(kind, room) ?? defaultShare(kind);
    tree = sideInsert(root, fresh, viewPlace(view, room), want, room);
  }
  if (!tree) {
    const isWork = (b: BlockNode): boolean =>
      !b.folded && !isSideKind(viewKind(b.view)) && !isAgentBlock(b, room.agents);
    const active = find(root, activeId);
    let target: BlockNode | undefined = active && isWork(active) ? active : undefined;
    if (!target) {
      let best = -1;
      for (const b of leaves(root).filter(isWork)) {
        const area = areaOf(root, b.id);
        if (area > best) {
          best = area;
          target = b;
        }
      }
    }
    target ??= active ?? firstLeaf(root);
    const placed = adjustDockTarget(root, target.id, "right", room);
    const want = wantedShare(kind, room);
    const area = areaOf(root, placed.targetId);
    const fraction = want === undefined ? 0.5 : Math.min(0.85, Math.max(0.15, area > 0 ? want / area : 0.85));
    tree = splitWith(root, placed.targetId, placed.side, newId, view, fraction);
  }
  if (room.W <= 0) return tree;
  return makeRoom(stackDocks(tree, room), newId, room);
}

/** Unfold a block; a dock view goes back to its side as a fresh block. */
export function unfoldPlaced(root: LayoutNode, id: number, room: Room): LayoutNode {
  const block = find(root, id);
  if (!block || !block.folded) return root;
  const kind = viewKind(block.view);
  if (!isDockKind(kind)) return fold(root, id, false);
  const rest = remove(root, id);
  if (!rest) return fold(root, id, false);
  const fresh: BlockNode = { kind: "block", id, running: null, tree: [], view: block.view ?? kind };
  return sideInsert(rest, fresh, viewPlace(fresh.view!, room), dockShare(kind, room), room);
}

/** When the dock changes sides, the dock items of the top row go to the other edge. */
export function moveDocksToSide(root: LayoutNode, oldSide: Edge, newSide: Edge, room: Room): LayoutNode {
  if (oldSide === newSide || root.kind !== "split" || root.dir !== "row") return root;
  const entries = root.children.map((c, i) => ({ c, size: root.sizes[i] ?? 1 }));
  const placedDock = (c: LayoutNode): boolean =>
    c.kind === "block" && isDockKind(viewKind(c.view)) && hasPlace(c, room);
  const isItem = (c: LayoutNode): boolean => isDockStack(c) || isFreeDock(c, room);
  const edge: typeof entries = [];
  if (newSide === "right") {
    for (let i = entries.length - 1; i >= 0 && placedDock(entries[i]!.c); i--) edge.unshift(entries[i]!);
  } else {
    for (let i = 0; i < entries.length && placedDock(entries[i]!.c); i++) edge.push(entries[i]!);
  }
  const items = entries.filter((e) => isItem(e.c));
  if (items.length === 0) return root;
  const rest = entries.filter((e) => !isItem(e.c) && !edge.includes(e));
  items.reverse();
  const order = newSide === "right" ? [...rest, ...items, ...edge] : [...edge, ...items, ...rest];
  if (order.every((e, i) => e.c === root.children[i])) return root;
  return { ...root, children: order.map((e) => e.c), sizes: order.map((e) => e.size) };
}
