// The page's start gate: no block spawns before the core has let go of the
// blocks of the page's previous life (`pty_page_start`), and before the saved
// session is back or 5 s have passed, so that a restored block joins its
// keeper instead of starting a new shell.

import { command } from "../shell";

const GATE_WAIT_MS = 5000;
const pageStartedAt = typeof performance !== "undefined" ? performance.now() : 0;

let pageStart: Promise<void> | null = null;
let restored = false;
let openRestored: (() => void) | null = null;
const restoredOrLate = new Promise<void>((resolve) => {
  openRestored = resolve;
  const left = Math.max(0, GATE_WAIT_MS - ((typeof performance !== "undefined" ? performance.now() : 0) - pageStartedAt));
  setTimeout(resolve, left);
});

/** Called once by the page when the saved session has been applied. */
export function openStartGate(): void {
  restored = true;
  openRestored?.();
}

export function startGateRestored(): boolean {
  return restored;
}

/** Once per page load; a failure still opens the gate, the spawn then says what is wrong. */
export function pageStarted(): Promise<void> {
  pageStart ??= command("pty_page_start", {}).then(
    () => undefined,
    () => undefined,
  );
  return pageStart;
}

/** Resolves when blocks may spawn. */
export async function startGate(): Promise<void> {
  await pageStarted();
  await restoredOrLate;
}

let fonts: Promise<void> | null = null;

/** Once per page: the shipped font's Hebrew glyphs, regular and bold, or 800 ms, whichever comes first. */
export function fontsReady(): Promise<void> {
  fonts ??= Promise.race([
    Promise.all([document.fonts.load('14px "Cascadia Mono"', "א"), document.fonts.load('bold 14px "Cascadia Mono"', "א")]).then(
      () => undefined,
      () => undefined,
    ),
    new Promise<void>((r) => setTimeout(r, 800)),
  ]);
  return fonts;
}
