// One settings section in a panel floating over the window, opened from a
// menu's "Settings: …" rows; its head drags it about.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { settingsSectionName } from "../../model/store";
import { SectionRows, SECTIONS } from "../settings/SettingsPage";
import { useApp, usePage, useT } from "../shell/context";
import { armPress } from "./press";
import { Icon } from "./icons";

const MARGIN = 12;
const WIDTH = 500;

/** The panel's top-left corner, 12 pixels inside every window edge. */
export function keepInside(x: number, y: number, w: number, h: number, winW: number, winH: number): { left: number; top: number } {
  return {
    left: Math.max(MARGIN, Math.min(x, winW - MARGIN - w)),
    top: Math.max(MARGIN, Math.min(y, winH - MARGIN - h)),
  };
}

export function FloatSettings() {
  const value = useApp((s) => s.floatSettings) as { section?: unknown; at?: { x: number; y: number } | null; x?: unknown; y?: unknown } | null;
  if (!value) return null;
  const section = settingsSectionName(String(value.section ?? ""));
  // The buttons and keys have their own editor panel.
  if (section === "keys") return null;
  const at = value.at ?? (typeof value.x === "number" && typeof value.y === "number" ? { x: value.x, y: value.y } : null);
  return <Panel key={section} section={section} at={at} />;
}

function Panel({ section, at }: { section: string; at: { x: number; y: number } | null }) {
  const page = usePage();
  const { t } = useT();
  const el = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number } | null>(null);
  const info = SECTIONS.find((s) => s.id === section);
  const close = () => page.store.getState().closeFloatSettings();

  useLayoutEffect(() => {
    const node = el.current;
    if (!node || pos) return;
    const h = node.offsetHeight;
    const x = at ? at.x : (window.innerWidth - WIDTH) / 2;
    const y = at ? at.y : (window.innerHeight - h) / 2;
    setPos(keepInside(x, y, WIDTH, h, window.innerWidth, window.innerHeight));
  }, [at, pos]);

  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      close();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <div
      className="float float-settings"
      ref={el}
      role="dialog"
      aria-label={t("Settings")}
      style={{ left: pos?.left ?? -10000, top: pos?.top ?? 0, width: WIDTH }}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      <div
        className="float-head"
        onMouseDown={(e) => {
          if ((e.target as HTMLElement).closest("button") || !pos) return;
          e.preventDefault();
          const from = { x: e.clientX, y: e.clientY, ...pos };
          armPress(e, {
            threshold: 0,
            cursor: "move",
            onMove: (ev) => {
              const h = el.current?.offsetHeight ?? 0;
              setPos(keepInside(from.left + ev.clientX - from.x, from.top + ev.clientY - from.y, WIDTH, h, window.innerWidth, window.innerHeight));
            },
          });
        }}
      >
        <span className="float-title">
          <Icon name={info?.icon} size={15} />
          {`${t("Settings")}: ${t(info?.title ?? section)}`}
        </span>
        <button className="float-close" title={t("Close")} onClick={close}>
          ✕
        </button>
      </div>
      <div className="float-body">
        <SectionRows section={section} />
      </div>
    </div>
  );
}
