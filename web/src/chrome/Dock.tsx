// The dock: the person's own buttons from buttons.json and three fixed
// controls, at any side of the window; and the same buttons in small form in
// the tabs bar when the dock is hidden.
import { useLayoutEffect, useRef, useState } from "react";
import { chosenGroup, isSeparator, isShown, moveVisible, visibleList, type ButtonEntry, type DockEntry, type Groups } from "../../model/buttons";
import { DOCK_DRAG } from "../../model/drop";
import { dockSide, dockStyle } from "../../model/menus";
import { activeTabOf, firstShown } from "../../model/slices/shared";
import { find } from "../../model/tree";
import type { Rect } from "../../model/types";
import { useApp, usePage, useT } from "../shell/context";
import type { PageRuntime } from "../shell/runtime";
import { terminals } from "../terminal/registry";
import { dispatch, writeButtons } from "./actions";
import { armPress } from "./press";
import { Icon } from "./icons";

const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
const labelOf = (b: ButtonEntry): string => str(b.label) ?? b.id;

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

interface DockModel {
  groups: Groups;
  group: string;
  list: DockEntry[];
}

function dockModel(page: PageRuntime): DockModel {
  const buttons = obj(page.config?.buttons);
  const groups = obj(buttons.groups) as Groups;
  const group = typeof buttons.group === "string" ? buttons.group : "default";
  const own = groups[chosenGroup(groups, group)] ?? [];
  return { groups, group, list: visibleList(Array.isArray(own) ? own : []) };
}

/** A dock press: type the button's text into the block in front, then run its action. */
export function pressButton(page: PageRuntime, button: ButtonEntry): void {
  const s = page.store.getState();
  const tab = activeTabOf(s);
  const target = tab ? (find(tab.root, s.activeBlock) ? s.activeBlock : firstShown(tab.root)) : -1;
  if (button.send !== undefined && tab && target > 0) {
    if (tab.asleep?.[target]) {
      page.log(`dock: block ${target} is asleep with its tab; wake the tab first`);
    } else {
      terminals.get(target)?.terminal.focus();
      page.commandQuiet("pty_write", { id: `${page.label}:${target}`, data: button.send });
      window.dispatchEvent(new CustomEvent("sorvin-person-keys", { detail: { block: target, data: button.send } }));
    }
  }
  // A dock button opens a new terminal where the layout places new views; it never splits the block in front.
  if (button.action) dispatch(page, button.action === "block.split" ? "block.new" : button.action);
}

export function Dock() {
  const page = usePage();
  const { t } = useT();
  const buttons = obj(page.config?.buttons);
  const side = dockSide(buttons);
  const style = dockStyle(buttons);
  const model = dockModel(page);
  const el = useRef<HTMLElement>(null);
  const [over, setOver] = useState<number | null>(null);
  const [dragFrom, setDragFrom] = useState<number | null>(null);

  useLayoutEffect(() => {
    const dock = el.current;
    if (!dock) return;
    const measure = () => {
      const map: Record<string, Rect> = {};
      for (const b of dock.querySelectorAll<HTMLElement>("[data-btn]")) {
        const r = b.getBoundingClientRect();
        map[b.dataset.btn!] = { left: r.left, top: r.top, width: r.width, height: r.height };
      }
      page.store.getState().setDockButtons(map);
    };
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(dock);
    window.addEventListener("resize", measure);
    return () => {
      watch.disconnect();
      window.removeEventListener("resize", measure);
    };
  }, [page, side, style, model.group, model.list.length]);

  const startDrag = (e: React.MouseEvent, from: number) => {
    let to: number | null = null;
    armPress(e, {
      threshold: DOCK_DRAG,
      onStart: () => setDragFrom(from),
      onMove: (ev) => {
        const hit = document.elementsFromPoint(ev.clientX, ev.clientY).find((x) => x instanceof HTMLElement && x.dataset.dragIndex !== undefined);
        to = hit instanceof HTMLElement ? Number(hit.dataset.dragIndex) : null;
        setOver(to);
      },
      onEnd: (_ev, dragged) => {
        setOver(null);
        setDragFrom(null);
        if (!dragged || to === null || to === from) return;
        const groups = moveVisible(model.groups, model.group, model.list, [], from, to);
        void writeButtons(page, (b) => ({ ...b, groups })).catch((err) => page.pageFault("promise", err));
      },
      onCancel: () => {
        setOver(null);
        setDragFrom(null);
      },
    });
  };

  return (
    <aside
      className={`dock dock-${side} dock-${style}`}
      data-ui="dock"
      ref={el}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        const btn = (e.target as HTMLElement).closest<HTMLElement>("[data-btn]");
        const id = btn?.dataset.btn;
        const view = id && isShown(model.groups, model.group, id) ? `dock-button:${id}` : "dock";
        page.store.getState().openBlockMenu({ x: e.clientX, y: e.clientY, id: -1, view });
      }}
    >
      <div className="dock-list">
        {model.list.map((entry, i) =>
          isSeparator(entry) ? (
            <div className="dock-sep" key={`sep${i}`} />
          ) : (
            <button
              key={entry.id}
              className={`dock-btn${over === i && dragFrom !== null ? " over" : ""}${dragFrom === i ? " dragged" : ""}`}
              data-id={`dock.${entry.id}`}
              data-btn={entry.id}
              data-drag-index={i}
              title={t(labelOf(entry))}
              style={{ background: str(entry.bg), color: str(entry.fg) }}
              onMouseDown={(e) => startDrag(e, i)}
              onClick={() => pressButton(page, entry)}
            >
              <span className="dock-icon">
                <Icon name={str(entry.icon)} size={style === "tiles" ? 18 : 16} />
              </span>
              <span className="dock-label">{t(labelOf(entry))}</span>
            </button>
          ),
        )}
      </div>
      <div className="dock-fixed">
        <button className="dock-btn space" data-id="dock.project" title={t("New project: a separate window with its own layout")} onClick={() => dispatch(page, "workspace.new")}>
          <span className="dock-icon">
            <Icon name="space" size={16} />
          </span>
          <span className="dock-label">{t("Project")}</span>
        </button>
        <button className="dock-btn side" data-id="dock.side" title={t("Dock side")} onClick={() => dispatch(page, "dock.next")}>
          <span className="dock-icon">
            <Icon name="side" size={16} />
          </span>
          <span className="dock-label">{t("Side")}</span>
        </button>
        <div className="dock-style" role="group" aria-label={t("Button shape")}>
          {(
            [
              ["rows", "☰", "Icon beside the label"],
              ["tiles", "▦", "Icon above the label"],
            ] as const
          ).map(([name, mark, tip]) => (
            <button
              key={name}
              className={`dock-style-half${style === name ? " on" : ""}`}
              data-id={`dock.shape.${name}`}
              aria-pressed={style === name}
              title={t(tip)}
              onClick={() => style !== name && dispatch(page, "dock.style")}
            >
              {mark}
            </button>
          ))}
        </div>
      </div>
    </aside>
  );
}

/** The dock's own buttons in small form, in the tabs bar while the dock is hidden. */
export function TabTools() {
  const page = usePage();
  const { t } = useT();
  const list = dockModel(page).list.filter((e): e is ButtonEntry => !isSeparator(e));
  useApp((s) => s.activeBlock);
  return (
    <div className="tab-tools">
      {list.map((b) => (
        <button key={b.id} className="tab-tool" data-id={`dock.${b.id}`} title={t(labelOf(b))} onClick={() => pressButton(page, b)}>
          <Icon name={str(b.icon) ?? "dot"} size={14} />
        </button>
      ))}
      <button className="tab-tool" data-id="dock.project" title={t("New project: a separate window with its own layout")} onClick={() => dispatch(page, "workspace.new")}>
        <Icon name="space" size={14} />
      </button>
    </div>
  );
}
