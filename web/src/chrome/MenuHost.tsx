// The window's one context menu: its rows come from the menu model at every
// draw, so a row's state always reflects the present.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  menuRows,
  clampWidth,
  guessSize,
  placeMenu,
  press,
  rowLabel,
  sessionReading,
  showsQuick,
  isBlockMenu,
  type MenuRow,
  type SessionReading,
} from "../../model/menus";
import { rowKey } from "../../model/actions/board";
import { blockAgent } from "../../model/views";
import type { PageRuntime } from "../shell/runtime";
import { boardMemory, boardRows } from "../actions/board";
import { blockPids } from "../actions/tabs";
import { contains, find, tabOf } from "../../model/tree";
import { quickListsOf } from "../../model/quick";
import { refreshForMenu } from "../quick/quick";
import { TAB_COLOURS } from "../../model/views";
import { settingsSectionName, type MenuRecord } from "../../model/store";
import { useApp, usePage, useT } from "../shell/context";
import { terminals } from "../terminal/registry";
import { useTabTitles } from "./TabsBar";
import { dispatch } from "./actions";
import { Icon } from "./icons";

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

// The agents' sessions by block, as the core last answered; a menu that opens
// shows the last answer at once and redraws when the new one comes.
const sessions = new Map<number, SessionReading>();

async function readSession(page: PageRuntime, block: number, agent: string): Promise<SessionReading | null> {
  try {
    const got = sessionReading(await page.call("agent_session", { pids: await blockPids(page, block), agent }));
    if (got) sessions.set(block, got);
    return got;
  } catch {
    // A failed read leaves the rows as they were.
    return null;
  }
}

/** How many rows of the board are picked, and in how many tabs: this window's by tab, the others' by window and tab title. */
function pickedOf(page: PageRuntime): { count: number; tabs: number } {
  const picked = boardMemory().picked;
  const rows = boardRows(page).filter((r) => picked.includes(rowKey(r)));
  const s = page.store.getState();
  const tabs = new Set(rows.map((r) => (r.window === null ? `:${tabOf(s.tabs, r.block)?.id}` : `${r.window}:${r.tab}`)));
  return { count: rows.length, tabs: tabs.size };
}

export function MenuHost() {
  const menu = useApp((s) => s.blockMenu);
  if (!menu) return null;
  // A new record draws a new menu, with no sub-menu and no measured size.
  return <Menu key={`${menu.view}:${menu.id}:${menu.x}:${menu.y}`} menu={menu} />;
}

function Menu({ menu }: { menu: MenuRecord }) {
  const page = usePage();
  const { t } = useT();
  const el = useRef<HTMLDivElement>(null);
  const [sub, setSub] = useState<string | null>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  const tabs = useApp((s) => s.tabs);
  const activeTab = useApp((s) => s.activeTab);
  const history = useApp((s) => s.history);
  const agents = useApp((s) => s.agents);
  const unsaved = useApp((s) => s.unsaved);
  const titles = useTabTitles();
  const quickCache = useApp((s) => s.quick);
  const cwd = useApp((s) => s.cwd);
  const view = menu.view ?? "terminal";
  const id = menu.id;
  // A shell block's menu asks for its folder's quick commands; the answer redraws it.
  const holder = isBlockMenu(view, id) ? tabOf(tabs, id) : undefined;
  const node = holder && find(holder.root, id);
  const quickHere = !!node && showsQuick(node.view ?? "terminal");
  useEffect(() => {
    if (quickHere) refreshForMenu(page, id);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // While an agent is detected in the block, its session is asked for; the answer redraws the menu.
  const agent = quickHere && node ? blockAgent(node, agents) : null;
  const [session, setSession] = useState<SessionReading | null>(() => sessions.get(id) ?? null);
  useEffect(() => {
    if (!agent) return;
    let live = true;
    void readSession(page, id, agent).then((got) => {
      if (live && got) setSession(got);
    });
    return () => {
      live = false;
    };
  }, [agent, id, page]);
  const close = () => page.store.getState().closeBlockMenu();

  const selection =
    view === "chrome" ? (window.getSelection()?.toString() ?? "") !== "" : (terminals.get(id)?.terminal.hasSelection() ?? false);
  const rows = menuRows({
    view,
    id,
    tabs,
    activeTab,
    titles,
    history,
    agents,
    unsaved,
    settings: page.effective,
    buttons: obj(page.config?.buttons),
    selection,
    sub,
    ...(quickHere ? { quick: quickListsOf(quickCache, cwd[id] ?? null) } : {}),
    keys: page.config?.keys ?? null,
    session,
    // The agent bar's context reading is not in this window yet, so a handoff says the context is not read.
    context: null,
    ...(view === "board-selection" ? { picked: pickedOf(page) } : {}),
  });

  // The menu closes when the tab in front changes, or when its subject is gone.
  const opened = useRef(activeTab);
  useEffect(() => {
    if (activeTab !== opened.current) close();
    else if (view === "tab" && !tabs.some((x) => x.id === id)) close();
    else if (id > 0 && (view === "board-row" || isBlockMenu(view, id)) && !contains(tabs, id)) close();
  });

  useEffect(() => {
    const outside = (e: MouseEvent) => {
      if (el.current && !el.current.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      e.preventDefault();
      close();
    };
    // One tick later, so that the press that opened the menu does not close it.
    const timer = setTimeout(() => document.addEventListener("mousedown", outside, true), 0);
    window.addEventListener("keydown", key, true);
    window.addEventListener("blur", close);
    return () => {
      clearTimeout(timer);
      document.removeEventListener("mousedown", outside, true);
      window.removeEventListener("keydown", key, true);
      window.removeEventListener("blur", close);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useLayoutEffect(() => {
    const node = el.current;
    if (!node) return;
    const w = node.offsetWidth;
    const h = node.offsetHeight;
    if (!size || size.width !== w || size.height !== h) setSize({ width: w, height: h });
  });

  const winW = window.innerWidth;
  const winH = window.innerHeight;
  const guess = guessSize(rows, winW);
  const at = placeMenu(menu.x ?? 120, menu.y ?? 120, size?.width ?? guess.width, size?.height ?? guess.height, winW, winH);

  const run = (action: string) => {
    const s = page.store.getState();
    const got = press(action, { view, id }, s.tabs);
    if (got.kind === "sub") return setSub(got.name);
    if (got.kind === "toggle") return dispatch(page, got.action);
    close();
    if (got.kind === "float") s.openFloatSettings({ section: settingsSectionName(got.section), at: { x: menu.x ?? 120, y: menu.y ?? 120 } });
    else if (got.kind === "gone") page.log(got.log);
    else dispatch(page, got.action);
  };

  const heading = rows.find((r): r is Extract<MenuRow, { kind: "head" }> => r.kind === "head");
  return (
    <div
      className="ctx"
      role="menu"
      ref={el}
      aria-label={view === "tab" ? heading?.label : undefined}
      data-view={view}
      style={{ left: at.left, top: at.top, minWidth: 232, maxWidth: clampWidth(440, winW) }}
      onMouseDown={(e) => e.stopPropagation()}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
      }}
    >
      {rows.map((row, i) => {
        if (row.kind === "line") return <div className="ctx-line" key={i} />;
        if (row.kind === "head") {
          return (
            <div key={i} className={`ctx-head${row.named ? " named" : ""}${row.why ? " empty" : ""}`} title={row.why ? t(row.why) : undefined}>
              {row.named ? row.label : t(row.label, ...(row.values ?? []))}
            </div>
          );
        }
        if (row.kind === "colours") return <ColourDots key={i} n={row.n} current={row.current} run={run} />;
        const label = rowLabel(row, t);
        const why = row.why ? t(row.why) : undefined;
        return (
          <button
            key={i}
            className={`ctx-item${why ? " off" : ""}`}
            disabled={!!why}
            data-id={row.action}
            role={row.checked !== undefined ? "menuitemradio" : "menuitem"}
            aria-checked={row.checked}
            aria-label={label}
            data-why={why}
            title={why ?? row.hint}
            onClick={() => run(row.action)}
          >
            <span className="ctx-icon">
              <Icon name={row.icon} size={14} />
            </span>
            <span className="ctx-label">{label}</span>
            <span className="ctx-key">
              {row.checked ? (
                <span className="ctx-tick">✓</span>
              ) : row.more ? (
                <span className="ctx-more">▸</span>
              ) : row.chord ? (
                <span className="ctx-chord">{row.chord}</span>
              ) : row.note ? (
                t(row.note)
              ) : null}
            </span>
          </button>
        );
      })}
    </div>
  );
}

function ColourDots({ n, current, run }: { n: number; current: string | null; run: (action: string) => void }) {
  const { t } = useT();
  return (
    <div className="ctx-dots" role="group" aria-label={t("Colour")}>
      {Object.entries(TAB_COLOURS).map(([name, value]) => (
        <button
          key={name}
          className={`ctx-dot${current === name ? " on" : ""}`}
          aria-pressed={current === name}
          data-id={`tab.colour:${n}:${name}`}
          aria-label={t(name)}
          title={t(name)}
          style={{ background: value }}
          onClick={() => run(`tab.colour:${n}:${name}`)}
        />
      ))}
      <button
        className={`ctx-dot none${current === null ? " on" : ""}`}
        aria-pressed={current === null}
        data-id={`tab.colour:${n}:none`}
        aria-label={t("No colour")}
        title={t("No colour")}
        onClick={() => run(`tab.colour:${n}:none`)}
      />
    </div>
  );
}

/** A right-click anywhere else in the page, outside fields, opens the chrome menu. */
export function useChromeMenu(): void {
  const page = usePage();
  useEffect(() => {
    const open = (e: MouseEvent) => {
      if (e.defaultPrevented) return;
      const target = e.target as HTMLElement | null;
      if (target?.closest("input, textarea, [contenteditable=''], [contenteditable='true'], .xterm")) return;
      e.preventDefault();
      page.store.getState().openBlockMenu({ x: e.clientX, y: e.clientY, id: -1, view: "chrome" });
    };
    window.addEventListener("contextmenu", open);
    return () => window.removeEventListener("contextmenu", open);
  }, [page]);
}
