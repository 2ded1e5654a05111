// Native views over the page (web pages, plug-in panels): the page-wide
// tables that let two hosts of one key share a view, when a view stands in
// place, when something of the page lies over it, and when a placing may be
// skipped.

import { find, shownLeaves } from "./tree";
import type { Tab } from "./types";

export type HostKind = "web" | "plugin";

/** A host element's box relative to the page's viewport, in page pixels. */
export interface HostRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** How long a view outlives the last host of its key: a block moved or redrawn comes back sooner. */
export const CLOSE_DELAY_MS = 400;
/** Views are placed at least this often, besides resizes and releases. */
export const PLACE_EVERY_MS = 250;

/** Elements under which no native view may lie. */
export const OVERLAY_LIST = [
  ".agentbar-menu",
  ".agentbar-drop",
  ".agent-question",
  ".ws-menu",
  ".limits-menu",
  ".ctx",
  ".float",
  ".leaving",
  ".cmd-veil",
  ".changes-shade",
  ".profile-ask",
  ".ask-strip",
  "[data-over-window]",
].join(", ");

export const hostKey = (label: string, kind: HostKind, id: string | number): string => `${label}:${kind}:${id}`;

type Timer = ReturnType<typeof setTimeout>;

/**
 * Pending closes and the keys in use, for the whole page. A key counts its
 * mounted hosts, so the old and the new place of a moved block can overlap
 * in any order without the view going.
 */
export class HostTables {
  private pending = new Map<string, Timer>();
  private used = new Map<string, number>();

  mount(key: string): void {
    this.cancel(key);
    this.used.set(key, (this.used.get(key) ?? 0) + 1);
  }

  unmount(key: string, close: () => void): void {
    const left = (this.used.get(key) ?? 1) - 1;
    if (left > 0) {
      this.used.set(key, left);
      return;
    }
    this.used.delete(key);
    this.cancel(key);
    this.pending.set(
      key,
      setTimeout(() => {
        this.pending.delete(key);
        if (!this.inUse(key)) close();
      }, CLOSE_DELAY_MS),
    );
  }

  /** An open that completed after its host went: the view goes now unless another host took it over. */
  openedAfterUnmount(key: string, close: () => void): void {
    if (this.inUse(key)) return;
    this.cancel(key);
    close();
  }

  inUse(key: string): boolean {
    return (this.used.get(key) ?? 0) > 0;
  }

  closing(key: string): boolean {
    return this.pending.has(key);
  }

  private cancel(key: string): void {
    const timer = this.pending.get(key);
    if (timer === undefined) return;
    clearTimeout(timer);
    this.pending.delete(key);
  }
}

/** The one set of tables of this page. */
export const hostTables = new HostTables();

/** What of the store decides whether views may show. */
export interface OverlayFields {
  closing: unknown;
  blockMenu: unknown;
  commands: boolean;
  filePalette: boolean;
  floatSettings: unknown;
  veils: number;
}

/** A close question, a block menu, the palette or the floating settings is open, or a covering view is shown. */
export function overlaysOpen(s: OverlayFields): boolean {
  return s.closing !== null || s.blockMenu !== null || s.commands || s.filePalette || (s.floatSettings ?? null) !== null || s.veils > 0;
}

/** An element's box on the page, and whether the element holds the host itself. */
export interface OverlayBox {
  left: number;
  top: number;
  width: number;
  height: number;
  holdsHost: boolean;
}

/** True when a shown overlay element that does not hold the host overlaps the rectangle. */
export function covered(rect: HostRect, boxes: readonly OverlayBox[]): boolean {
  return boxes.some(
    (b) =>
      !b.holdsHost &&
      b.width > 0 &&
      b.height > 0 &&
      b.left < rect.x + rect.width &&
      rect.x < b.left + b.width &&
      b.top < rect.y + rect.height &&
      rect.y < b.top + b.height,
  );
}

/** What of the store decides whether a block's view stands in place. */
export interface PlaceFields {
  tabs: Tab[];
  activeTab: number | null;
  zoom: number | null;
}

/**
 * A floating host is always in place; a block's host when its block is among
 * the unfolded blocks of the active tab (the whole tab when all are folded)
 * and no other block of it is zoomed.
 */
export function inPlace(s: PlaceFields, block: number, floating: boolean): boolean {
  if (floating) return true;
  const tab = s.tabs.find((t) => t.id === s.activeTab);
  if (!tab || !find(tab.root, block)) return false;
  const unfolded = shownLeaves(tab.root);
  if (unfolded.length > 0 && !unfolded.some((b) => b.id === block)) return false;
  return s.zoom === null || s.zoom === block || !find(tab.root, s.zoom);
}

/**
 * Whether a placing calls the core, and the rectangle to remember after it:
 * showing at the rectangle last shown is skipped; a hidden view is forgotten.
 */
export function placing(last: HostRect | null, rect: HostRect, shown: boolean): { call: boolean; remember: HostRect | null } {
  if (shown && last !== null && sameRect(last, rect)) return { call: false, remember: last };
  return { call: true, remember: shown ? rect : null };
}

export const sameRect = (a: HostRect, b: HostRect): boolean => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;
