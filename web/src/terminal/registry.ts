// What each mounted terminal offers the rest of the window, by block id.

import type { Terminal } from "@xterm/xterm";
import type { InvisibleCount } from "../../model/terminal/invisible";
import { RunsStore } from "../../model/terminal/runs";

export interface TerminalOffer {
  terminal: Terminal;
  find: { next(text: string): boolean; previous(text: string): boolean; clear(): void };
  prompts: {
    previous(): boolean;
    next(): boolean;
    selectOutput(): boolean;
    summary(): { count: number; lastExit: number | null };
  };
  /** The output of the newest failed command, or null. */
  failedOutput(): string | null;
  /** The whole buffer's text (wrapped rows joined). */
  wholeText(): string;
  /** The last lines of the buffer. */
  lastLines(n: number): string;
  ports: number[];
  /** The time column: which screen, its rows, how many show a time and the last minute shown. */
  timeSummary(): { screen: "normal" | "alternate"; rows: number; timed: number; last: string | null };
  /** The selection to the clipboard, as Super+C does. */
  copy?(): void;
  /** The clipboard's text typed as a paste, as Super+V does. */
  paste?(): void;
}

export const terminals = new Map<number, TerminalOffer>();

/** Window-wide: exit codes of runs and which runs are kept. */
export const runs = new RunsStore();

/** Blocks that have shown a prompt mark (a run may be typed at once). */
export const promptedBlocks = new Set<number>();

// ---- invisible counts, one page-wide table with a change counter ----
const counts = new Map<number, InvisibleCount>();
const countListeners = new Set<() => void>();
export let countVersion = 0;

export function invisibleCountOf(block: number): InvisibleCount {
  return counts.get(block) ?? { hidden: 0, tells: 0 };
}

export function setInvisibleCount(block: number, c: InvisibleCount): void {
  const old = counts.get(block);
  if (old && old.hidden === c.hidden && old.tells === c.tells) return;
  if (!old && c.hidden === 0 && c.tells === 0) {
    counts.set(block, c);
    return;
  }
  counts.set(block, c);
  countVersion++;
  for (const fn of [...countListeners]) fn();
}

export function forgetInvisibleCount(block: number): void {
  if (!counts.delete(block)) return;
  countVersion++;
  for (const fn of [...countListeners]) fn();
}

export function onInvisibleCounts(fn: () => void): () => void {
  countListeners.add(fn);
  return () => countListeners.delete(fn);
}
