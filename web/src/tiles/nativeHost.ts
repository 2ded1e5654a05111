// The native view host: a child web view of the window shell kept exactly over
// its place in the page, hidden whenever something of the page would lie over
// it, and closed 400 ms after its place went away (a block moved in the tree
// mounts its host again at once, which keeps the view).
import { useEffect, useRef, useState } from "react";
import type { AppState } from "../../model/store";
import type { AppStore } from "../../model/store";
import { activeTabOf } from "../../model/slices/shared";
import { find, shownLeaves } from "../../model/tree";

export interface ViewRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface NativeViewInput {
  id: number;
  kind: string;
  floating?: boolean;
  open(rect: ViewRect): Promise<unknown>;
  place(rect: ViewRect, shown: boolean): Promise<unknown>;
  close(): Promise<unknown>;
}

const CLOSE_MS = 400;
const PLACE_MS = 250;

/** Elements under which no native view may lie. */
export const OVERLAYS =
  ".agentbar-menu, .agentbar-drop, .agent-question, .ws-menu, .limits-menu, .ctx, .float, .leaving, .cmd-veil, .changes-shade, .profile-ask, .ask-strip, [data-over-window]";

// Page-wide, so that two hosts of one key (a block's old and new place) share one view.
const pendingCloses = new Map<string, ReturnType<typeof setTimeout>>();
const inUse = new Set<string>();

export function overlaysOpen(s: AppState): boolean {
  return s.closing !== null || s.blockMenu !== null || s.commands || !!s.floatSettings || s.veils > 0;
}

const overlap = (a: ViewRect, b: DOMRect): boolean =>
  a.x < b.right && a.x + a.width > b.left && a.y < b.bottom && a.y + a.height > b.top;

export function covered(rect: ViewRect, host: Element): boolean {
  for (const el of document.querySelectorAll(OVERLAYS)) {
    if (el.contains(host)) continue;
    const b = el.getBoundingClientRect();
    if (b.width > 0 && b.height > 0 && overlap(rect, b)) return true;
  }
  return false;
}

/** A block's view stands in place when its block is shown in the tab in front and no other block fills the window. */
export function inPlace(s: AppState, id: number): boolean {
  const tab = activeTabOf(s);
  if (!tab || !find(tab.root, id)) return false;
  const shown = shownLeaves(tab.root);
  if (shown.length > 0 && !shown.some((b) => b.id === id)) return false;
  return s.zoom === null || s.zoom === id || !find(tab.root, s.zoom);
}

const rectOf = (el: Element): ViewRect => {
  const b = el.getBoundingClientRect();
  return { x: Math.round(b.left), y: Math.round(b.top), width: Math.round(b.width), height: Math.round(b.height) };
};
const same = (a: ViewRect | null, b: ViewRect): boolean => !!a && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

export function useNativeView(store: AppStore, label: string, input: NativeViewInput): { host: React.RefObject<HTMLDivElement | null>; refusal: string | null } {
  const host = useRef<HTMLDivElement>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  const latest = useRef(input);
  latest.current = input;
  const key = `${label}:${input.kind}:${input.id}`;

  useEffect(() => {
    const el = host.current;
    if (!el) return;
    let mounted = true;
    let opened = false;
    let last: ViewRect | null = null;
    let lastShown = false;
    const timer = pendingCloses.get(key);
    if (timer) clearTimeout(timer);
    pendingCloses.delete(key);
    inUse.add(key);
    setRefusal(null);

    const placeNow = () => {
      if (!opened || !mounted) return;
      const s = store.getState();
      const rect = rectOf(el);
      const shown =
        (latest.current.floating || inPlace(s, latest.current.id)) && !s.blockDrag && !overlaysOpen(s) && !covered(rect, el);
      if (shown && lastShown && same(last, rect)) return;
      if (!shown && !lastShown && last === null) return;
      latest.current.place(rect, shown).catch(() => undefined);
      last = shown ? rect : null;
      lastShown = shown;
    };

    latest.current
      .open(rectOf(el))
      .then(() => {
        if (!mounted) {
          if (!inUse.has(key)) {
            const t = pendingCloses.get(key);
            if (t) clearTimeout(t);
            pendingCloses.delete(key);
            latest.current.close().catch(() => undefined);
          }
          return;
        }
        opened = true;
        last = null;
        lastShown = false;
        placeNow();
      })
      .catch((err: unknown) => {
        if (mounted) setRefusal(err instanceof Error ? err.message : String(err));
      });

    const watch = new ResizeObserver(placeNow);
    watch.observe(el);
    const every = setInterval(placeNow, PLACE_MS);
    const soon = () => requestAnimationFrame(placeNow);
    window.addEventListener("resize", placeNow);
    window.addEventListener("pointerup", soon, true);
    window.addEventListener("mouseup", soon, true);
    window.addEventListener("keyup", soon, true);
    const unsubscribe = store.subscribe(placeNow);
    return () => {
      mounted = false;
      watch.disconnect();
      clearInterval(every);
      window.removeEventListener("resize", placeNow);
      window.removeEventListener("pointerup", soon, true);
      window.removeEventListener("mouseup", soon, true);
      window.removeEventListener("keyup", soon, true);
      unsubscribe();
      inUse.delete(key);
      const old = pendingCloses.get(key);
      if (old) clearTimeout(old);
      const close = latest.current.close;
      pendingCloses.set(
        key,
        setTimeout(() => {
          pendingCloses.delete(key);
          if (!inUse.has(key)) close().catch(() => undefined);
        }, CLOSE_MS),
      );
    };
  }, [key, store]);

  return { host, refusal };
}
