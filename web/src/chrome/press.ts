// The one press-and-drag rule of the window's pointer drags (blocks, borders,
// tabs, dock buttons, the floating panel's head): a press becomes a drag once
// the pointer has gone the threshold (horizontal plus vertical); anything less
// stays a click. Escape, the window losing focus or a context-menu press cancel
// a drag; the click a drag's release produces is swallowed, so that a drag
// never also selects.
import { pastThreshold } from "../../model/drop";

export interface PressHandlers {
  threshold: number;
  /** The drag began (the pointer went past the threshold). */
  onStart?: (e: MouseEvent) => void;
  /** Every move once dragging. */
  onMove?: (e: MouseEvent) => void;
  /** The left button came up; `dragged` says whether it was a drag. */
  onEnd?: (e: MouseEvent, dragged: boolean) => void;
  /** Escape, focus lost or a context-menu press ended a drag that had begun, or dropped an armed one. */
  onCancel?: (dragged: boolean) => void;
  /** The cursor while dragging. */
  cursor?: string;
}

const SWALLOW_MS = 300;

function swallowNextClick(): void {
  const until = performance.now() + SWALLOW_MS;
  const eat = (e: MouseEvent) => {
    window.removeEventListener("click", eat, true);
    if (performance.now() <= until) {
      e.stopPropagation();
      e.preventDefault();
    }
  };
  window.addEventListener("click", eat, true);
  setTimeout(() => window.removeEventListener("click", eat, true), SWALLOW_MS + 50);
}

/**
 * After a drag was cancelled the left button is still down: the click its
 * release makes is swallowed too. A new press means that release was missed
 * (it came outside the window), and nothing is waited for any longer.
 */
function swallowReleaseClick(): void {
  const up = (e: MouseEvent) => {
    if (e.button !== 0) return;
    done();
    swallowNextClick();
  };
  const down = (e: MouseEvent) => {
    if (e.button === 0) done();
  };
  const done = () => {
    window.removeEventListener("mouseup", up, true);
    window.removeEventListener("mousedown", down, true);
  };
  window.addEventListener("mouseup", up, true);
  window.addEventListener("mousedown", down, true);
}

/** Arms a drag from a left-button press. */
export function armPress(down: { clientX: number; clientY: number; button: number }, h: PressHandlers): void {
  if (down.button !== 0) return;
  const from = { x: down.clientX, y: down.clientY };
  let dragged = false;
  const root = document.documentElement;
  const stop = () => {
    window.removeEventListener("mousemove", move, true);
    window.removeEventListener("mouseup", up, true);
    window.removeEventListener("keydown", key, true);
    window.removeEventListener("blur", cancel);
    window.removeEventListener("contextmenu", menu, true);
    root.classList.remove("dragging");
    root.style.removeProperty("--drag-cursor");
  };
  const move = (e: MouseEvent) => {
    if (!dragged) {
      if (!pastThreshold(from, { x: e.clientX, y: e.clientY }, h.threshold)) return;
      dragged = true;
      root.classList.add("dragging");
      root.style.setProperty("--drag-cursor", h.cursor ?? "grabbing");
      h.onStart?.(e);
    }
    h.onMove?.(e);
  };
  const up = (e: MouseEvent) => {
    if (e.button !== 0) return;
    stop();
    if (dragged) swallowNextClick();
    h.onEnd?.(e, dragged);
  };
  const cancel = () => {
    stop();
    if (dragged) swallowReleaseClick();
    h.onCancel?.(dragged);
  };
  const key = (e: KeyboardEvent) => {
    if (e.key !== "Escape" || !dragged) return;
    e.stopPropagation();
    cancel();
  };
  const menu = (e: MouseEvent) => {
    // Before the drag began a context-menu press only drops the armed drag.
    if (dragged) e.preventDefault();
    cancel();
  };
  window.addEventListener("mousemove", move, true);
  window.addEventListener("mouseup", up, true);
  window.addEventListener("keydown", key, true);
  window.addEventListener("blur", cancel);
  window.addEventListener("contextmenu", menu, true);
}
