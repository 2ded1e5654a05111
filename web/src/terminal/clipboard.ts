// The window's clipboard bookkeeping: every write goes through one queue, and
// the clipboard's change count tells whether a text a program copied is still
// what the clipboard holds.

import { connected, listen, command } from "../shell";

export interface ProgramCopy {
  text: string;
  at: number;
  count: number;
  adoptable: boolean;
  /** For a copy kept for Cmd+C: whether the selection it stands for still stands. */
  held?: () => boolean;
}

type Who = "the core's watch" | "its own write" | "asked after Cmd+C" | "asked after a program's copy" | "asked, back in front" | "asked as the window loaded";

let queue: Promise<unknown> = Promise.resolve();
let lastCount = -1;
let told: { by: Who; at: number } | null = null;
let sequence = 0;
const copies = new Map<number, ProgramCopy>();
const notes = new Map<number, { characters: number; at: number }>();
const noteListeners = new Set<() => void>();

function noteCount(count: number, by: Who, force = false): void {
  if (!force && count < lastCount) return;
  lastCount = count;
  told = { by, at: Date.now() };
}

export function knownCount(): { count: number; by: Who | null; ago: number | null } {
  return { count: lastCount, by: told?.by ?? null, ago: told ? Date.now() - told.at : null };
}

/** One write after another; the answer's count is the last known one. */
export function clipboardWrite(text: string): Promise<{ characters: number; count: number }> {
  const run = queue.then(async () => {
    const r = await command<{ characters: number; count: number }>("clipboard_write", { text });
    noteCount(r.count, "its own write");
    return r;
  });
  queue = run.catch(() => undefined);
  return run;
}

export async function askCount(by: Who): Promise<number> {
  await queue;
  const count = await command<number>("clipboard_count", {});
  noteCount(count, by);
  return count;
}

export function nextSequence(): number {
  return ++sequence;
}

export function recordProgramCopy(block: number, text: string, count: number, held?: () => boolean): void {
  copies.set(block, { text, at: nextSequence(), count: held ? -1 : count, adoptable: !held, held });
}

export function programCopy(block: number): ProgramCopy | undefined {
  return copies.get(block);
}

/** Whether the block's program copy still is what the clipboard holds (a count one higher may be adopted once). */
export function programCopyOnClipboard(block: number): boolean {
  const c = copies.get(block);
  if (!c) return false;
  if (c.held) {
    if (c.held()) return true;
    copies.delete(block);
    return false;
  }
  if (lastCount === c.count) return true;
  if (c.adoptable && lastCount === c.count + 1) {
    c.count = lastCount;
    c.adoptable = false;
    return true;
  }
  return false;
}

/** After a confirmed program copy: ask once more, and close adoption. */
export function confirmProgramCopy(block: number): void {
  const c = copies.get(block);
  setTimeout(() => {
    if (copies.get(block) !== c) return;
    askCount("asked after a program's copy")
      .then(() => {
        programCopyOnClipboard(block);
        const now = copies.get(block);
        if (now) now.adoptable = false;
      })
      .catch(() => undefined);
  }, 300);
}

export function forgetBlockClipboard(block: number): void {
  copies.delete(block);
  if (notes.delete(block)) for (const fn of [...noteListeners]) fn();
}

export function showCopiedNote(block: number, characters: number): void {
  notes.set(block, { characters, at: Date.now() });
  for (const fn of [...noteListeners]) fn();
}

export function copiedNote(block: number): { characters: number; at: number } | undefined {
  return notes.get(block);
}

export function dropCopiedNote(block: number): void {
  if (notes.delete(block)) for (const fn of [...noteListeners]) fn();
}

export function onCopiedNotes(fn: () => void): () => void {
  noteListeners.add(fn);
  return () => noteListeners.delete(fn);
}

let watching = false;

/** The page's side of the change count: at load, from the core's watch, and on coming back to the front. */
export function watchClipboard(): void {
  if (watching || !connected()) return;
  watching = true;
  askCount("asked as the window loaded").catch(() => undefined);
  listen<number>("clipboard://count", (e) => {
    if (typeof e.payload === "number") noteCount(e.payload, "the core's watch", true);
  }).catch(() => undefined);
  window.addEventListener("focus", () => {
    askCount("asked, back in front")
      .then(() => {
        for (const block of [...copies.keys()]) if (!programCopyOnClipboard(block)) copies.delete(block);
      })
      .catch(() => undefined);
  });
}
