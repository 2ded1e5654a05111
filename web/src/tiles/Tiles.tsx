// A tab's tiles: every shown block an absolutely placed tile, a handle on every
// border between siblings, the drop hint while a block is dragged, and the
// folded strip. Tiles are keyed by block, so a block that moves in the tree
// keeps its content (and its terminal) alive. Hidden tabs stay mounted and
// report nothing.
import { useShallow } from "zustand/react/shallow";
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import { Folder, Globe, Gauge, Puzzle, Settings as Gear, SquareTerminal, BookOpen, FileText, Bot } from "lucide-react";
import { dropHint, dropZone, BLOCK_DRAG, type Drop } from "../../model/drop";
import { layoutTiles, type Handle, type Tile as TileRect } from "../../model/tiles";
import { blockTitle } from "../../model/actions/board";
import { find, foldedLeaves, shownLeaves, withoutFolded } from "../../model/tree";
import type { BlockNode, Rect, Tab } from "../../model/types";
import { isAgentBlock, viewKind } from "../../model/views";
import { roomOf } from "../../model/slices/shared";
import { wouldStayUnfolded } from "../../model/widths";
import { requestBlockClose } from "../../model/closing";
import { Boundary } from "../frame/Boundary";
import { useApp, usePage, useT } from "../shell/context";
import type { PageRuntime } from "../shell/runtime";
import { armPress } from "../chrome/press";
import { afterBorderDoubleClick, afterBorderDrag, afterMove } from "../chrome/memory";
import { BlockContent } from "./BlockView";
import "./tiles.css";

const STRIP = 30;
const OFF = -100000;
const RIM_MS = 1500;
const NOTE_MS = 8000;

const round = (r: Rect): Rect => ({
  left: Math.round(r.left),
  top: Math.round(r.top),
  width: Math.round(r.width),
  height: Math.round(r.height),
});

export interface Placed {
  tiles: TileRect[];
  handles: Handle[];
  strip: BlockNode[];
}

/** Where each block of a tab stands in an area of the given size. */
function place(tab: Tab, width: number, height: number, zoom: number | null, ctx: { agents: Record<string, never> | object; fontSize: number }): Placed {
  const strip = foldedLeaves(tab.root);
  const areaH = Math.max(0, height - (strip.length > 0 ? STRIP : 0));
  const laid = withoutFolded(tab.root) ?? tab.root;
  const { tiles, handles } = layoutTiles(laid, { left: 0, top: 0, width, height: areaH }, ctx as never);
  const drawn = new Set(tiles.map((t) => t.id));
  for (const b of strip) {
    if (drawn.has(b.id)) continue;
    tiles.push({ id: b.id, running: b.running, tree: b.tree, view: b.view, rect: { left: OFF, top: 0, width, height } });
  }
  const zoomed = zoom !== null && tiles.some((t) => t.id === zoom && t.rect.left !== OFF);
  if (!zoomed) return { tiles: tiles.map((t) => ({ ...t, rect: round(t.rect) })), handles, strip };
  return {
    tiles: tiles.map((t) =>
      t.id === zoom ? { ...t, rect: { left: 0, top: 0, width, height: areaH } } : { ...t, rect: round({ ...t.rect, left: t.rect.left + OFF }) },
    ),
    handles: [],
    strip,
  };
}

export function TabTiles({ tab, visible }: { tab: Tab; visible: boolean }) {
  const page = usePage();
  const area = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [resizing, setResizing] = useState(false);
  const [drag, setDrag] = useState<{ id: number; hint: Rect | null } | null>(null);
  const zoom = useApp((s) => s.zoom);
  const agents = useApp((s) => s.agents);
  const fontSize = useApp((s) => s.fontSize);

  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);

  useEffect(() => {
    if (!visible || size.width <= 0) return;
    const s = page.store.getState();
    s.setLayoutWidth(size.width);
    s.settleSizes();
  }, [visible, size.width, page]);

  const placed = useMemo(() => place(tab, size.width, size.height, zoom, { agents, fontSize }), [tab, size, zoom, agents, fontSize]);

  useEffect(() => {
    if (!visible || size.width <= 0) return;
    const map: Record<number, Rect> = {};
    for (const t of placed.tiles) map[t.id] = t.rect;
    page.store.getState().setTiles(map);
  }, [visible, placed, page, size.width]);

  const startBlockDrag = (e: React.MouseEvent, block: BlockNode) => {
    const shownWeb = shownLeaves(tab.root).some((b) => viewKind(b.view) === "web");
    if (shownWeb) page.store.getState().setBlockDrag(true);
    let last: { kind: "tab"; id: number } | { kind: "strip" } | { kind: "zone"; target: number; drop: Drop } | null = null;
    const clear = () => {
      const s = page.store.getState();
      s.setBlockDrag(false);
      s.setDragOverTab(null);
      s.setDragOverStrip(false);
      setDrag(null);
    };
    armPress(e, {
      threshold: BLOCK_DRAG,
      onStart: () => {
        page.store.getState().setBlockDrag(true);
        setDrag({ id: block.id, hint: null });
      },
      onMove: (ev) => {
        last = targetAt(page, tab, block.id, placed.tiles, area.current, ev.clientX, ev.clientY);
        const s = page.store.getState();
        s.setDragOverTab(last?.kind === "tab" ? last.id : null);
        s.setDragOverStrip(last?.kind === "strip");
        const over = last?.kind === "zone" ? last : null;
        const rect = over && placed.tiles.find((t) => t.id === over.target)?.rect;
        setDrag({ id: block.id, hint: over && rect ? dropHint(rect, over.drop) : null });
      },
      onEnd: (_ev, dragged) => {
        clear();
        if (!dragged || !last) return;
        const s = page.store.getState();
        if (last.kind === "tab") s.moveBlockToTab(block.id, last.id);
        else if (last.kind === "strip") s.moveBlockToNewTab(block.id, blockTitle(block, s.agents, (k) => page.lang.t(k)) || "Terminal");
        else {
          const moved = last.drop.swap ? [block.id, last.target] : [block.id];
          if (last.drop.swap) s.swapBlocks(block.id, last.target);
          else s.moveBlock(block.id, last.target, last.drop.side, last.drop.outer);
          void afterMove(page, moved).catch((err) => page.pageFault("promise", err));
        }
      },
      onCancel: clear,
    });
  };

  const still = size.width <= 0;
  return (
    <div
      className={`tiles${resizing ? " resizing" : ""}${still ? " still" : ""}`}
      ref={area}
      data-tab={tab.id}
    >
      {placed.tiles.map((t) => {
        const block = find(tab.root, t.id);
        if (!block) return null;
        return (
          <TileView
            key={t.id}
            block={block}
            rect={t.rect}
            tabId={tab.id}
            visible={visible}
            dragged={drag?.id === t.id}
            onHeaderPress={(e) => startBlockDrag(e, block)}
          />
        );
      })}
      {placed.handles.map((h) => (
        <HandleView key={`${h.path.join(".")}:${h.index}`} handle={h} area={size} setResizing={setResizing} />
      ))}
      {drag?.hint && <div className="drop-hint" style={rectStyle(drag.hint)} />}
      {placed.strip.length > 0 && <FoldedStrip tab={tab} blocks={placed.strip} />}
    </div>
  );
}

type Target = { kind: "tab"; id: number } | { kind: "strip" } | { kind: "zone"; target: number; drop: Drop } | null;

function targetAt(page: PageRuntime, tab: Tab, dragged: number, tiles: TileRect[], area: HTMLElement | null, x: number, y: number): Target {
  for (const el of document.querySelectorAll<HTMLElement>(".tabbar [data-tab-id]")) {
    const r = el.getBoundingClientRect();
    if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) {
      const id = Number(el.dataset.tabId);
      // The active tab's own tab counts as the bar: the block goes to a new tab.
      return id === page.store.getState().activeTab ? { kind: "strip" } : { kind: "tab", id };
    }
  }
  const bar = document.querySelector(".tabbar")?.getBoundingClientRect();
  if (bar && x >= bar.left && x <= bar.right && y >= bar.top && y <= bar.bottom) return { kind: "strip" };
  if (!area) return null;
  const box = area.getBoundingClientRect();
  const ax = x - box.left;
  const ay = y - box.top;
  for (const t of tiles) {
    if (t.id === dragged || t.rect.left < 0) continue;
    const drop = dropZone(t.rect, ax, ay);
    if (drop && find(tab.root, t.id)) return { kind: "zone", target: t.id, drop };
  }
  return null;
}

const rectStyle = (r: Rect): CSSProperties => ({
  transform: `translate(${r.left}px, ${r.top}px)`,
  width: r.width,
  height: r.height,
});

function TileView(props: {
  block: BlockNode;
  rect: Rect;
  tabId: number;
  visible: boolean;
  dragged: boolean;
  onHeaderPress: (e: React.MouseEvent) => void;
}) {
  const { block, rect, visible } = props;
  const page = usePage();
  const { t } = useT();
  const activeBlock = useApp((s) => s.activeBlock);
  const agents = useApp((s) => s.agents);
  const active = visible && activeBlock === block.id;
  const [rim, setRim] = useState(false);
  useEffect(() => {
    if (!active) return;
    setRim(true);
    const timer = setTimeout(() => setRim(false), RIM_MS);
    return () => clearTimeout(timer);
  }, [active]);
  const win = (page.effective.window ?? {}) as Record<string, unknown>;
  const kind = viewKind(viewText(block));
  const dims = !["monitor", "plugins", "settings", "board", "files"].includes(kind);
  const cls = `tile term-block${active ? " active" : ""}${props.dragged ? " dragged" : ""}${dims ? " dims" : ""}${rim ? " rim" : ""}${block.folded ? " folded" : ""}`;
  const close = () => requestBlockClose(page.store, block.id, "cross");
  return (
    <section
      className={cls}
      data-block={block.id}
      data-block-id={block.id}
      data-view={viewText(block)}
      style={rectStyle(rect)}
      onMouseDown={() => page.store.getState().selectBlock(block.id)}
      onContextMenu={(e) => {
        e.preventDefault();
        e.stopPropagation();
        const s = page.store.getState();
        s.selectBlock(block.id);
        s.openBlockMenu({ x: e.clientX, y: e.clientY, id: block.id, view: viewText(block) });
      }}
    >
      {/* The header reads the block's record too, so a record it cannot read breaks only this block. */}
      <Boundary what="this block" onClose={close}>
        {win.showBlockHeader !== false && (
          <header
            className="block-head"
            title={t("Drag to move the block")}
            onMouseDown={(e) => {
              if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
              e.preventDefault();
              props.onHeaderPress(e);
            }}
          >
            <span className="block-grip">⠿</span>
            <span className="block-name">{blockTitle(block, agents, (k) => t(k))}</span>
            <button className="block-fold" title={t("Fold the block away")} onClick={() => page.store.getState().foldBlock(block.id, true)}>
              –
            </button>
            <button className="block-close" title={t("Close block")} onClick={close}>
              ×
            </button>
          </header>
        )}
        <div className="block-body">
          <BlockContent block={block} tabId={props.tabId} active={active} visible={visible} />
        </div>
      </Boundary>
    </section>
  );
}

/** The block's view as text; a damaged record's view counts as a terminal's. */
const viewText = (block: BlockNode): string => (typeof block.view === "string" ? block.view : "terminal");

function HandleView({ handle, area, setResizing }: { handle: Handle; area: { width: number; height: number }; setResizing: (on: boolean) => void }) {
  const page = usePage();
  const border = { vertical: handle.vertical, before: handle.before, after: handle.after };
  return (
    <div
      className={`handle${handle.vertical ? " vertical" : ""}`}
      style={rectStyle(round(handle.rect))}
      onMouseDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        e.stopPropagation();
        const length = Math.max(1, handle.vertical ? area.height : area.width);
        let at = handle.vertical ? e.clientY : e.clientX;
        setResizing(true);
        armPress(e, {
          threshold: 1,
          cursor: handle.vertical ? "row-resize" : "col-resize",
          onMove: (ev) => {
            const now = handle.vertical ? ev.clientY : ev.clientX;
            const moved = now - at;
            at = now;
            if (moved !== 0) page.store.getState().resizeSplit(handle.before, handle.after, moved / length, length);
          },
          onEnd: (_ev, dragged) => {
            setResizing(false);
            if (dragged) void afterBorderDrag(page, border).catch((err) => page.pageFault("promise", err));
          },
          onCancel: () => setResizing(false),
        });
      }}
      onDoubleClick={() => void afterBorderDoubleClick(page, border).catch((err) => page.pageFault("promise", err))}
    />
  );
}

function viewIcon(view: string | undefined) {
  const kind = viewKind(view);
  if (kind === "agent" || kind === "board") return Bot;
  if (["editor", "picture", "diff"].includes(kind)) return FileText;
  if (kind === "guide" || kind === "read") return BookOpen;
  if (kind === "web") return Globe;
  if (kind === "plugin" || kind === "plugins") return Puzzle;
  if (kind === "files") return Folder;
  if (kind === "monitor") return Gauge;
  if (kind === "settings") return Gear;
  return SquareTerminal;
}

function FoldedStrip({ tab, blocks }: { tab: Tab; blocks: BlockNode[] }) {
  const page = usePage();
  const { t } = useT();
  const agents = useApp((s) => s.agents);
  const room = useApp(useShallow((s) => roomOf(s)));
  const [note, setNote] = useState<string | null>(null);
  useEffect(() => {
    if (!note) return;
    const timer = setTimeout(() => setNote(null), NOTE_MS);
    return () => clearTimeout(timer);
  }, [note]);
  const shownAgents = shownLeaves(tab.root).filter((b) => isAgentBlock(b, agents)).length;
  return (
    <div className="folded-strip">
      {note ? (
        <span className="strip-note" role="status">
          {note}
        </span>
      ) : (
        blocks.map((b) => {
          const name = blockTitle(b, agents, (k) => t(k));
          const noRoom = room.W > 0 && !wouldStayUnfolded(tab.root, b.id, room)
            ? t("No room for {0}: the agents at work in this tab ({1}) keep their width. Widen the window, or fold one of them first.", name, shownAgents)
            : null;
          const Icon = viewIcon(b.view);
          return (
            <button
              key={b.id}
              className={`folded-one${noRoom ? " no-room" : ""}`}
              data-block-id={b.id}
              title={noRoom ?? undefined}
              onClick={() => (noRoom ? setNote(noRoom) : page.store.getState().foldBlock(b.id, false))}
            >
              <Icon size={13} />
              <span>{`${t("Unfold")}: ${name}`}</span>
            </button>
          );
        })
      )}
    </div>
  );
}
