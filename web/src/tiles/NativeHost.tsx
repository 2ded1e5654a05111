// The place of a native view in the page: the core keeps a child web view
// exactly over this element, hides it while something of the page lies over
// it, and closes it a moment after the element goes for good.
import { useEffect, useRef, useState } from "react";
import {
  covered,
  hostKey,
  hostTables,
  inPlace,
  OVERLAY_LIST,
  overlaysOpen,
  placing,
  PLACE_EVERY_MS,
  type HostKind,
  type HostRect,
  type OverlayBox,
} from "../../model/hosts";
import { usePage, useT } from "../shell/context";

export interface HostInput {
  id: number;
  kind: HostKind;
  floating: boolean;
  open: (rect: HostRect) => Promise<unknown>;
  place: (rect: HostRect, shown: boolean) => Promise<unknown>;
  close: () => Promise<unknown>;
}

const rectOf = (el: HTMLElement): HostRect => {
  const b = el.getBoundingClientRect();
  return { x: b.left, y: b.top, width: b.width, height: b.height };
};

function coveredInPage(rect: HostRect, host: HTMLElement): boolean {
  const boxes: OverlayBox[] = [];
  for (const el of document.querySelectorAll<HTMLElement>(OVERLAY_LIST)) {
    const b = el.getBoundingClientRect();
    boxes.push({ left: b.left, top: b.top, width: b.width, height: b.height, holdsHost: el.contains(host) });
  }
  return covered(rect, boxes);
}

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

export function NativeHost({ input, className }: { input: HostInput; className: string }) {
  const page = usePage();
  const { t } = useT();
  const ref = useRef<HTMLDivElement>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  // The operations change with every draw; the effects read the latest ones.
  const latest = useRef(input);
  latest.current = input;
  const refused = useRef<string | null>(null);
  const opened = useRef(false);
  const placeRef = useRef<() => void>(() => undefined);
  const { id, kind, floating } = input;

  useEffect(() => {
    const key = hostKey(page.label, kind, id);
    let mounted = true;
    let last: HostRect | null = null;
    opened.current = false;
    refused.current = null;
    setRefusal(null);
    const close = () => void latest.current.close().catch(() => undefined);

    const placeNow = () => {
      const el = ref.current;
      if (!mounted || !opened.current || !el) return;
      const rect = rectOf(el);
      const s = page.store.getState();
      const shown =
        inPlace(s, id, floating) && !s.blockDrag && refused.current === null && !overlaysOpen(s) && !coveredInPage(rect, el);
      const step = placing(last, rect, shown);
      last = step.remember;
      if (step.call) void latest.current.place(rect, shown).catch(() => undefined);
    };
    placeRef.current = placeNow;

    hostTables.mount(key);
    const el = ref.current;
    latest.current.open(el ? rectOf(el) : { x: 0, y: 0, width: 0, height: 0 }).then(
      () => {
        if (!mounted) {
          hostTables.openedAfterUnmount(key, close);
          return;
        }
        last = null;
        opened.current = true;
        placeNow();
      },
      (err: unknown) => {
        if (!mounted) return;
        refused.current = messageOf(err);
        setRefusal(refused.current);
      },
    );
    return () => {
      mounted = false;
      opened.current = false;
      hostTables.unmount(key, close);
    };
  }, [page, id, kind, floating]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const place = () => placeRef.current();
    const afterRelease = () => requestAnimationFrame(place);
    const watch = new ResizeObserver(place);
    watch.observe(el);
    window.addEventListener("resize", place);
    document.addEventListener("pointerup", afterRelease, true);
    document.addEventListener("mouseup", afterRelease, true);
    document.addEventListener("keyup", afterRelease, true);
    const every = setInterval(place, PLACE_EVERY_MS);
    // Whatever opens over the views (the palette, a menu, a question) comes
    // through the store: hide at once rather than at the next tick.
    const unsubscribe = page.store.subscribe(place);
    return () => {
      watch.disconnect();
      window.removeEventListener("resize", place);
      document.removeEventListener("pointerup", afterRelease, true);
      document.removeEventListener("mouseup", afterRelease, true);
      document.removeEventListener("keyup", afterRelease, true);
      clearInterval(every);
      unsubscribe();
    };
  }, [page]);

  return (
    <div ref={ref} className={`native-host ${className}${refusal !== null ? ` ${kind}-refused` : ""}`} data-host-kind={kind}>
      {refusal !== null && <div className={`${kind}-refused-why`}>{t(refusal)}</div>}
    </div>
  );
}
