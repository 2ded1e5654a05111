// Where a dragged block lands on a tile, and the press-and-drag rule every
// pointer drag of the window shares.

import type { Rect, Side } from "./types";

export type Drop = { swap: true } | { swap: false; side: Side; outer: boolean };

/**
 * The drop zone under a pointer at (x, y): the middle fifth swaps, the rest is
 * split by the tile's diagonals into four sides; the outer fifth band drops
 * beside the whole split rather than beside the tile alone.
 */
export function dropZone(r: Rect, x: number, y: number): Drop | null {
  if (r.width <= 0 || r.height <= 0) return null;
  const u = (x - r.left) / r.width;
  const v = (y - r.top) / r.height;
  if (u < 0 || u > 1 || v < 0 || v > 1) return null;
  if (u >= 0.4 && u <= 0.6 && v >= 0.4 && v <= 0.6) return { swap: true };
  // Above the falling diagonal (v < u) is the top or the right, above the rising one (v < 1 − u) the top or the left.
  const side: Side = v < u ? (v < 1 - u ? "top" : "right") : v < 1 - u ? "left" : "bottom";
  const outer = u < 0.2 || u > 0.8 || v < 0.2 || v > 0.8;
  return { swap: false, side, outer };
}

/** The hint drawn for a drop: the whole tile for a swap, else its half on that side. */
export function dropHint(r: Rect, d: Drop): Rect {
  if (d.swap) return r;
  const halfW = r.width / 2;
  const halfH = r.height / 2;
  switch (d.side) {
    case "left":
      return { ...r, width: halfW };
    case "right":
      return { ...r, left: r.left + halfW, width: halfW };
    case "top":
      return { ...r, height: halfH };
    case "bottom":
      return { ...r, top: r.top + halfH, height: halfH };
  }
}

/**
 * A press becomes a drag once the pointer has gone `threshold` pixels
 * (horizontal plus vertical); anything less is a click.
 */
export function pastThreshold(from: { x: number; y: number }, to: { x: number; y: number }, threshold: number): boolean {
  return Math.abs(to.x - from.x) + Math.abs(to.y - from.y) >= threshold;
}

export const BLOCK_DRAG = 5;
export const TAB_DRAG = 4;
export const DOCK_DRAG = 4;
