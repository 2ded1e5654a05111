// The strip of tabs across the top of the window. It only shows and asks:
// every change goes through the store or the dispatcher.
import { useEffect, useRef, useState } from "react";
import { useShallow } from "zustand/react/shallow";
import { TAB_DRAG } from "../../model/drop";
import { reorder } from "../../model/tabs";
import { tabTitle, unique } from "../../model/actions/board";
import { leaves } from "../../model/tree";
import type { Tab } from "../../model/types";
import { isAgentBlock, isShellName, isTabColour, TAB_COLOURS } from "../../model/views";
import { useApp, usePage, useT } from "../shell/context";
import type { PageRuntime } from "../shell/runtime";
import { startDragging } from "../shell/window";
import { armPress } from "./press";
import { dispatch } from "./actions";
import { TabTools } from "./Dock";
import { Icon } from "./icons";
import { ProjectBadge } from "./ProjectBadge";

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The shown titles of the window's tabs, as the bar, the menus and the palette show them. */
export function useTabTitles(): string[] {
  const page = usePage();
  const state = useApp(useShallow((s) => ({ tabs: s.tabs, activeBlock: s.activeBlock, agents: s.agents, cwd: s.cwd })));
  return unique(state.tabs.map((tab) => tabTitle(tab, state.activeBlock, state.agents, state.cwd, (k) => page.lang.t(k))));
}

export function TabsBar() {
  const page = usePage();
  const { t } = useT();
  const tabs = useApp((s) => s.tabs);
  const dragOverStrip = useApp((s) => s.dragOverStrip);
  const titles = useTabTitles();
  const [landing, setLanding] = useState<number | null>(null);
  const showDock = obj(page.effective.window).showDock !== false;
  const withDirector = Object.hasOwn(obj(page.config?.plugins), "director");
  return (
    <nav
      className={`tabbar${dragOverStrip ? " landing" : ""}`}
      role="tablist"
      data-drag-region
      onMouseDown={(e) => {
        if (e.button !== 0 || e.target !== e.currentTarget) return;
        void startDragging().catch(() => undefined);
      }}
    >
      <ProjectBadge />
      {tabs.map((tab, i) => (
        <TabView key={tab.id} tab={tab} n={i + 1} title={titles[i] ?? tab.title} only={tabs.length === 1} landing={landing === tab.id} setLanding={setLanding} />
      ))}
      <button
        className="tab-add tab-new"
        data-id="tab.new"
        title={t("New tab")}
        aria-haspopup={withDirector ? "menu" : undefined}
        onClick={(e) => {
          if (!withDirector) {
            page.store.getState().addTab();
            return;
          }
          const r = e.currentTarget.getBoundingClientRect();
          page.store.getState().openBlockMenu({ x: r.left, y: r.bottom + 4, id: -1, view: "tab-add" });
        }}
      >
        +
      </button>
      <Integrate />
      {/* The keep-awake badge (night-wrap) and the plug-in strip stand here once their areas exist:
          the core has no keep-awake state to show yet and plug-ins are not built, so nothing is drawn for them. */}
      {!showDock && <TabTools />}
    </nav>
  );
}

function Integrate() {
  const page = usePage();
  const { t } = useT();
  const at = useApp((s) => Number(obj(s.integration).at) || 0);
  const [, redraw] = useState(0);
  const left = at + 6000 - Date.now();
  useEffect(() => {
    if (left <= 0) return;
    const timer = setTimeout(() => redraw((n) => n + 1), left);
    return () => clearTimeout(timer);
  }, [left]);
  return (
    <button
      className={`tab-integrate${left > 0 ? " done" : ""}`}
      data-id="agent.integrate"
      data-ui="integration"
      title={t("Claude Code and Codex learn they are inside sorvin: the links are put in and the agent in this tab is told what the window can do")}
      onClick={() => dispatch(page, "agent.integrate")}
    >
      {t("Integration")}
    </button>
  );
}

/** Whether closing the tab needs the close question: pinned, unsaved edits, or a program at work. */
function needsQuestion(page: PageRuntime, tab: Tab): boolean {
  const unsaved = page.store.getState().unsaved;
  return !!tab.pinned || leaves(tab.root).some((b) => unsaved[b.id] || (b.running !== null && !isShellName(b.running)));
}

function TabView(props: { tab: Tab; n: number; title: string; only: boolean; landing: boolean; setLanding: (id: number | null) => void }) {
  const { tab, n, title } = props;
  const page = usePage();
  const { t } = useT();
  const activeTab = useApp((s) => s.activeTab);
  const renaming = useApp((s) => s.renamingTab === tab.id);
  const dragOverTab = useApp((s) => s.dragOverTab);
  const menuFor = useApp((s) => s.blockMenu?.view === "tab" && s.blockMenu.id === tab.id);
  const agents = useApp((s) => s.agents);
  const keptUnread = useApp((s) => {
    const ids = new Set(leaves(tab.root).map((b) => b.id));
    return s.history.some((h) => ids.has(h.block) && h.keptUnread && !h.read);
  });
  const hasAgent = leaves(tab.root).some((b) => isAgentBlock(b, agents));
  const signals = obj(page.effective.signals);
  const styleName = tab.signal ?? (keptUnread ? "done" : null);
  const style = styleName ? obj(signals[styleName]) : null;
  const badge = style && typeof style.badge === "string" ? style : null;
  const cls =
    `tab${tab.id === activeTab ? " active" : ""}${props.landing || dragOverTab === tab.id ? " landing" : ""}` +
    `${menuFor ? " menu-for" : ""}${tab.asleep ? " asleep" : ""}`;
  return (
    <div
      className={cls}
      role="tab"
      aria-selected={tab.id === activeTab}
      data-tab-id={tab.id}
      data-id={`tab.${n}`}
      data-ui={`tab: ${title}`}
      data-ui-kind="tab"
      data-colour={tab.colour}
      data-pinned={tab.pinned ? "true" : undefined}
      data-asleep={tab.asleep ? "true" : undefined}
      onClick={() => page.store.getState().selectTab(tab.id)}
      onMouseDown={(e) => {
        if (renaming || e.button !== 0) return;
        let target: number | null = null;
        armPress(e, {
          threshold: TAB_DRAG,
          onMove: (ev) => {
            target = tabUnder(page, tab, ev.clientX, ev.clientY);
            props.setLanding(target);
          },
          onEnd: (_ev, dragged) => {
            props.setLanding(null);
            if (!dragged || target === null || target === tab.id) return;
            const tabs = page.store.getState().tabs;
            const next = reorder(tabs, tab.id, target);
            if (next !== tabs) page.store.setState({ tabs: next });
          },
          onCancel: () => props.setLanding(null),
        });
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        const r = e.currentTarget.getBoundingClientRect();
        page.store.getState().openBlockMenu({ x: e.clientX, y: r.bottom + 4, id: tab.id, view: "tab" });
      }}
    >
      {hasAgent && <span className="tab-dot" />}
      {isTabColour(tab.colour) && <span className="tab-colour" style={{ background: TAB_COLOURS[tab.colour] }} />}
      {tab.pinned && (
        <span className="tab-pin">
          <Icon name="pin" size={11} />
        </span>
      )}
      {tab.asleep && (
        <span className="tab-moon">
          <Icon name="moon" size={11} />
        </span>
      )}
      {badge && (
        <span className={`tab-badge${badge.blink ? " blink" : ""}`} style={{ background: String(badge.color ?? "") }}>
          {String(badge.badge)}
        </span>
      )}
      {renaming ? (
        <RenameField tab={tab} title={title} />
      ) : (
        <span className="tab-title" title={t("Double-click to rename")} onDoubleClick={() => page.store.getState().setRenamingTab(tab.id)}>
          {title}
        </span>
      )}
      {!props.only && (
        <button
          className="tab-close"
          title={t("Close")}
          onMouseDown={(e) => e.stopPropagation()}
          onClick={(e) => {
            e.stopPropagation();
            const s = page.store.getState();
            if (needsQuestion(page, tab)) s.askClosing({ kind: "tab", id: tab.id });
            else s.closeTab(tab.id);
          }}
        >
          ×
        </button>
      )}
    </div>
  );
}

/** The tab under the pointer that a dragged tab may land on: pinned among pinned, unpinned among unpinned. */
function tabUnder(page: PageRuntime, dragged: Tab, x: number, y: number): number | null {
  for (const el of document.querySelectorAll<HTMLElement>(".tabbar [data-tab-id]")) {
    const r = el.getBoundingClientRect();
    if (x < r.left || x > r.right || y < r.top || y > r.bottom) continue;
    const id = Number(el.dataset.tabId);
    const tab = page.store.getState().tabs.find((t) => t.id === id);
    return tab && !!tab.pinned === !!dragged.pinned ? id : null;
  }
  return null;
}

function RenameField({ tab, title }: { tab: Tab; title: string }) {
  const page = usePage();
  const field = useRef<HTMLInputElement>(null);
  const dropped = useRef(false);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  return (
    <input
      className="tab-rename"
      ref={field}
      defaultValue={title}
      onClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === "Enter") field.current?.blur();
        if (e.key === "Escape") {
          dropped.current = true;
          page.store.getState().setRenamingTab(null);
        }
      }}
      onBlur={(e) => {
        const s = page.store.getState();
        if (dropped.current) return;
        const text = e.currentTarget.value;
        if (text.trim() !== title) s.renameTab(tab.id, text);
        s.setRenamingTab(null);
      }}
    />
  );
}
