import "@xterm/xterm/css/xterm.css";
import "@fontsource/cascadia-mono/400.css";
import "@fontsource/cascadia-mono/700.css";
import "./terminal.css";
import { useCallback, useContext, useEffect, useRef, useState, useSyncExternalStore } from "react";
import { act } from "../actions/dispatch";
import { PageContext } from "../shell/context";
import type { AppStore, BlockNode } from "../../model";
import { parseRunView } from "../../model/terminal/runs";
import { connected, currentWindow, command } from "../shell";
import { copiedNote, dropCopiedNote, onCopiedNotes, watchClipboard } from "./clipboard";
import { FindBar } from "./FindBar";
import { GitChips, InvisiblePill, MemberMarks, PortButtons, RunMark } from "./marks";
import { terminals } from "./registry";
import { TerminalView, type Settings, type TypingRules } from "./view";
import { AskPill, RemoteChip } from "./notices";
import { pageShows } from "../../model/terminal/ports";
import { leaves } from "../../model/tree";
import { t, tCount } from "./words";

export interface TerminalBlockProps {
  block: BlockNode;
  tabId: number;
  /** The block has the keyboard in the tab in front. */
  active: boolean;
  /** The block's tab is in front (hidden tabs stay mounted off screen). */
  visible: boolean;
  /** The window's store; without it the view reads the settings itself and keeps its own find bar. */
  store?: AppStore;
  /** The settings (`ConfigBundle.settings`); the store's or the core's when absent. */
  settings?: Settings;
  /** The theme's keys (`term.bg`, `term.fg`, …). */
  theme?: Record<string, string>;
  /** The line typed once the shell is there. */
  autostart?: string | null;
  wiresLinks?: boolean;
}

// The settings as the core has them, read once per page when nobody hands them over.
let loadedSettings: Promise<Settings> | null = null;
function readSettings(): Promise<Settings> {
  loadedSettings ??= command<{ settings?: Settings }>("config_read", {}).then(
    (b) => b?.settings ?? {},
    () => ({}),
  );
  return loadedSettings;
}

let shellName: Promise<string> | null = null;
function blockShell(): Promise<string> {
  shellName ??= command<string>("shell_program", {}).then(
    (s) => s,
    () => "",
  );
  return shellName;
}

function useSettings(props: TerminalBlockProps): Settings | null {
  const given = props.settings ?? (props.store && Object.keys(props.store.beside.settings).length ? props.store.beside.settings : undefined);
  const [loaded, setLoaded] = useState<Settings | null>(null);
  useEffect(() => {
    if (given || !connected()) return;
    let live = true;
    readSettings().then((s) => live && setLoaded(s));
    return () => {
      live = false;
    };
  }, [given]);
  return given ?? loaded ?? (connected() ? null : {});
}

const termKey = (s: Settings, key: string) => (s.term as Record<string, unknown> | undefined)?.[key];

/** A terminal block's view: the shell's screen inside the block's frame. */
export function TerminalBlock(props: TerminalBlockProps) {
  const { block, active, visible, store } = props;
  const page = useContext(PageContext);
  const host = useRef<HTMLDivElement>(null);
  const column = useRef<HTMLDivElement>(null);
  const view = useRef<TerminalView | null>(null);
  const settings = useSettings(props);
  const [, redraw] = useState(0);
  const [localFind, setLocalFind] = useState(false);
  const run = parseRunView(block.view);
  const finding = useSyncExternalStore(
    (fn) => (store ? store.subscribe(fn) : () => undefined),
    () => (store ? store.getState().finding?.block === block.id : localFind),
  );

  // A question over the window (first start, close, quit) keeps the keyboard:
  // the terminal takes it only once no veil is up.
  const veiled = useSyncExternalStore(
    (fn) => (store ? store.subscribe(fn) : () => undefined),
    () => (store ? store.getState().veils > 0 : false),
  );

  const toggleFind = useCallback(() => {
    if (store) store.getState().toggleFind(block.id);
    else setLocalFind((v) => !v);
  }, [store, block.id]);

  // The view lives from mount to unmount; settings and theme changes reach it live.
  const ready = settings !== null;
  useEffect(() => {
    if (!ready || !host.current) return;
    if (!connected()) return;
    watchClipboard();
    const s = settings ?? {};
    const state = store?.getState();
    const label = currentWindow() || "main";
    const element = host.current;
    let disposed = false;
    let v: TerminalView | null = null;
    const start = async () => {
      const shell = run ? await blockShell() : "";
      if (disposed) return;
      v = new TerminalView({
        block: block.id,
        label,
        element,
        timeColumn: column.current,
        settings: s,
        theme: props.theme,
        active: active && !(store && store.getState().veils > 0),
        cwd: state?.cwdFor(block.id) ?? null,
        host: block.host,
        autostart: props.autostart ?? null,
        takeOwedLine: store
          ? () => {
              const owed = store.beside.startLines.get(block.id);
              store.beside.startLines.delete(block.id);
              return owed;
            }
          : undefined,
        oweLine: store ? (line) => store.beside.startLines.set(block.id, line) : undefined,
        wiresLinks: props.wiresLinks,
        run: run ? { id: run.id, command: run.command, shell } : undefined,
        typingRules: () => typingRulesFor(store, block.id, s),
        onChrome: () => redraw((n) => n + 1),
        onCwd: (folder) => store?.getState().setCwd(block.id, folder),
        onRunning: (name, tree) => store?.getState().setRunning(block.id, name, tree),
        onFind: toggleFind,
        blockStillShown: () => !!store && findBlock(store.getState().tabs, block.id) !== null,
        // The window's own rules say where an address opens; a page without the window (the lab) hears it as an event.
        openAddress: (address) =>
          page ? void act(page, `web.open:${address}`) : window.dispatchEvent(new CustomEvent("sorvin-open-address", { detail: { block: block.id, address } })),
        pageShows: (address) => !!store && pageShows(store.getState().tabs.flatMap((tab) => leaves(tab.root).map((b) => b.view)), address),
      });
      view.current = v;
      await v.mount();
    };
    start().catch((err: unknown) => {
      command("log_front", { message: `[pty] block ${block.id}: ${String(err)}` }).catch(() => undefined);
    });
    return () => {
      disposed = true;
      v?.dispose();
      view.current = null;
    };
    // The view is made once per block; later changes go through update().
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ready, block.id]);

  useEffect(() => {
    if (settings) view.current?.update(settings, props.theme);
  }, [settings, props.theme]);

  useEffect(() => {
    if (active && visible && !veiled) view.current?.focus();
  }, [active, visible, veiled]);

  if (!connected()) {
    return (
      <div className="terminal-block terminal-away" data-block={block.id}>
        {t("this page is not connected to the program")}
      </div>
    );
  }

  const s = settings ?? {};
  const closeRun = () => store?.getState().closeBlock(block.id);
  return (
    <div className="terminal-block" data-block={block.id}>
      <div className="terminal-marks" data-block={block.id}>
        {run && <RunMark run={run.id} closeOnSuccess={(s.run as Settings | undefined)?.closeOnSuccess !== false} onClose={closeRun} />}
        <GitChips
          folder={block.view?.startsWith("agent:") ? (store?.getState().cwdFor(block.id) ?? null) : null}
          copy={store?.getState().copies[block.id]?.path ?? null}
          focusTick={block.tree.join("/")}
        />
        <RemoteChip block={block} />
        <AskPill block={block} />
        <MemberMarks block={block.id} />
        <PortButtons block={block.id} ports={terminals.get(block.id)?.ports ?? []} />
        <InvisiblePill block={block.id} enabled={termKey(s, "invisible") !== false} />
      </div>
      {finding && <FindBar block={block.id} onFound={(text, found) => store?.getState().setFinding(text, found)} onClose={() => (store ? store.getState().toggleFind(null) : setLocalFind(false))} />}
      <div className="terminal-body">
        <div className="time-column" ref={column} aria-hidden="true" />
        <div className="terminal-host" ref={host} />
      </div>
      <CopiedNote block={block.id} shown={visible && active} />
      <LineOnBlock block={block.id} />
    </div>
  );
}

function typingRulesFor(store: AppStore | undefined, block: number, s: Settings): TypingRules | null {
  const setting = termKey(s, "typeLikeApp");
  const profile = s.profile;
  const on = setting === true || (setting === undefined && (profile === "agents" || profile === "beginner"));
  if (!on || !store) return null;
  const node = store.getState();
  const running = findBlock(node.tabs, block)?.running ?? null;
  if (!running) return null;
  for (const spec of Object.values(node.agents)) {
    if (spec.detect?.includes(running) && spec.typing && typeof spec.typing === "object") {
      const rules = spec.typing as TypingRules;
      // The entry's own selection colours serve when the rules name none.
      if (!rules.selection?.length && Array.isArray(spec.selection)) return { ...rules, selection: spec.selection as string[] };
      return rules;
    }
  }
  return null;
}

function findBlock(tabs: Array<{ root: unknown }>, id: number): BlockNode | null {
  const walk = (n: unknown): BlockNode | null => {
    const node = n as { kind?: string; id?: number; children?: unknown[] };
    if (node.kind === "block") return node.id === id ? (node as BlockNode) : null;
    for (const c of node.children ?? []) {
      const f = walk(c);
      if (f) return f;
    }
    return null;
  };
  for (const tab of tabs) {
    const f = walk(tab.root);
    if (f) return f;
  }
  return null;
}

/** "A program in this block copied N characters to the clipboard", for 6 s while the block is in view. */
function CopiedNote({ block, shown }: { block: number; shown: boolean }) {
  const note = useSyncExternalStore(onCopiedNotes, () => copiedNote(block));
  useEffect(() => {
    if (!note || !shown) return;
    const h = setTimeout(() => dropCopiedNote(block), 6000);
    return () => clearTimeout(h);
  }, [note, shown, block]);
  if (!note || !shown) return null;
  return (
    <div className="copied-note" role="status">
      {tCount("A program in this block copied {0} character to the clipboard", "A program in this block copied {0} characters to the clipboard", note.characters)}
    </div>
  );
}

/** A short line other parts of the window put on a block ("sorvin-line-on-block"), for 8 s; a new one replaces it. */
function LineOnBlock({ block }: { block: number }) {
  const [line, setLine] = useState<{ text: string; at: number } | null>(null);
  useEffect(() => {
    const on = (e: Event) => {
      const d = (e as CustomEvent<{ block?: unknown; line?: unknown }>).detail;
      if (d?.block === block && typeof d.line === "string" && d.line) setLine({ text: d.line, at: Date.now() });
    };
    window.addEventListener("sorvin-line-on-block", on);
    return () => window.removeEventListener("sorvin-line-on-block", on);
  }, [block]);
  useEffect(() => {
    if (!line) return;
    const h = setTimeout(() => setLine(null), 8000);
    return () => clearTimeout(h);
  }, [line]);
  return line ? (
    <div className="block-line" role="status">
      {line.text}
    </div>
  ) : null;
}
