// The window's one store. Every view reads it and every action goes through
// its operations. It calls no core command itself: time comes from the
// injected clock, and whatever talks to the core subscribes to it.

import { createStore, type StoreApi } from "zustand/vanilla";
import { blockAsks } from "./closing";
import { addTurn, keepHistory } from "./agentText";
import { applySession, type SessionBody } from "./restore";
import { reconcileSleep } from "./sleep";
import {
  canFold,
  ensureShown,
  even,
  find,
  findResizePair,
  fold,
  insertBeside,
  leaves,
  mapAll,
  mapBlock,
  move,
  newBlock,
  remove,
  resize,
  shownLeaves,
  swap,
  tabOf,
} from "./tree";
import { closeTabs as closeTabList, newTabTitle, setNote, setStatus, togglePin, update } from "./tabs";
import type {
  Agents,
  BlockNode,
  CloseRequest,
  Edge,
  HistoryEntry,
  LayoutNode,
  Place,
  Rect,
  Side,
  Tab,
  TabSignal,
  TabStatus,
} from "./types";
import { isAgentBlock, isShellName, isTabColour, viewKind } from "./views";
import {
  adjustDockTarget,
  cleanPlaces,
  cleanShares,
  cleanWidths,
  makeRoom,
  moveDocksToSide,
  placeNewView,
  settleTab,
  unfoldPlaced,
  type Room,
} from "./widths";

/** A request a view acts on once: `at` grows by one with every ask. */
export interface CountedRequest {
  at: number;
  block: number | null;
  [detail: string]: unknown;
}

/** Whether a view should act on a counted request: a new ask, for its block or for every block. */
export function actsOn(request: CountedRequest | null, handledAt: number, block: number): boolean {
  return request !== null && request.at !== handledAt && (request.block === null || request.block === block);
}

export interface MenuRecord {
  x?: number;
  y?: number;
  id: number;
  view?: string;
  block?: number;
  [key: string]: unknown;
}

export interface FindBar {
  block: number;
  text: string;
  found: number;
}

export interface CopyRecord {
  path: string;
  made?: number;
  [key: string]: unknown;
}

export interface AppFields {
  tabs: Tab[];
  activeTab: number;
  activeBlock: number;
  nextId: number;
  lastBlock: Record<number, number>;
  zoom: number | null;
  cwd: Record<number, string>;
  opensIn: Record<number, string>;
  copies: Record<number, CopyRecord>;
  restoreCwd: boolean;
  shares: Record<string, number>;
  layoutWidth: number;
  tiles: Record<number, Rect>;
  dockButtons: Record<string, Rect>;
  agents: Agents;
  shell: string;
  unsaved: Record<number, boolean>;
  hideForFile: string[];
  hiddenForFile: string[];
  actingBlock: number | null;
  closing: CloseRequest | null;
  history: HistoryEntry[];
  renamingTab: number | null;
  blockDrag: boolean;
  dragOverTab: number | null;
  dragOverStrip: boolean;
  pageAddress: Record<number, string>;
  returning: Record<number, unknown>;
  blockMenu: MenuRecord | null;
  agentMenu: MenuRecord | null;
  commands: boolean;
  filePalette: boolean;
  floatSettings: unknown;
  settingsSection: string;
  settingsWord: string;
  finding: FindBar | null;
  goToLine: Record<number, number>;
  fileQuery: string;
  fileFound: unknown;
  fileDir: string | null;
  fileDirAsked: boolean;
  filesChangedOnly: boolean;
  lastPickedFile: string | null;
  sshHosts: unknown[];
  agentModel: unknown;
  agentBusy: boolean;
  agentRestart: CountedRequest | null;
  agentFolder: CountedRequest | null;
  dictateInto: number | null;
  listening: boolean;
  hearing: string;
  voiceDevice: string;
  voiceBuffers: number;
  voiceProblem: string;
  voiceProblemCode: string;
  voiceLocale: string;
  updatesHidden: boolean;
  updatesAsked: number;
  integration: unknown;
  saveRequest: CountedRequest | null;
  findRequest: CountedRequest | null;
  cursorRequest: CountedRequest | null;
  handoffAsk: CountedRequest | null;
  fileMenuAsk: CountedRequest | null;
  veils: number;
  whereAsk: unknown;
  limitsMenu: unknown;
  webRemembered: Record<string, unknown>;
  blockTick: number;
  /** Where the files panel opens (setting window.filesSide). */
  filesSide: Edge;
  /** The side of the dock's button column. */
  dockSide: Edge;
  /** Remembered pixel widths (setting window.widths). */
  widths: Record<string, number>;
  /** Remembered places (setting window.places). */
  places: Record<string, Place>;
  /** The terminal font size (setting term.fontSize). */
  fontSize: number;
}

export interface AppActions {
  addTab(view?: string): void;
  closeTab(id: number): void;
  closeTabs(ids: number[]): void;
  closeBlocks(ids: number[]): void;
  selectTab(id: number): void;
  renameTab(id: number, title: string): void;
  setRenamingTab(id: number | null): void;
  togglePinTab(id: number): void;
  setTabColour(id: number, name: string | null): void;
  setTabStatus(id: number, status: TabStatus | null): void;
  setSignal(id: number, signal: TabSignal | null, from?: number | null): void;
  clearSignals(): void;
  noticeActivity(): void;

  splitBlock(side: Side, view?: string): void;
  closeBlock(id: number): void;
  selectBlock(id: number): void;
  cycleBlock(step: number): void;
  foldBlock(id: number, fold: boolean): void;
  toggleZoom(id?: number): void;
  moveBlock(source: number, target: number, side: Side, outer: boolean): void;
  swapBlocks(a: number, b: number): void;
  moveBlockToTab(block: number, tab: number): void;
  moveBlockToNewTab(block: number, title: string): void;
  resizeSplit(before: number, after: number, delta: number, total: number): void;
  evenBorders(): void;
  setView(id: number, view: string): void;
  setRunning(id: number, running: string | null, tree?: string[]): void;
  setBlockNote(id: number, text: string): void;
  fitBlock(id: number, pixels: number): void;
  settleSizes(): void;
  setLayoutWidth(width: number): void;
  setShares(map: Record<string, unknown>): void;
  setTiles(map: Record<number, Rect>): void;
  setDockButtons(map: Record<string, Rect>): void;
  setBlockDrag(on: boolean): void;
  setDragOverTab(id: number | null): void;
  setDragOverStrip(on: boolean): void;
  tickBlock(): void;

  showView(view: string): void;
  openView(view: string): void;
  newBlock(view: string): void;
  setHideForFile(list: string[]): void;
  setHiddenForFile(list: string[]): void;
  repathViews(from: string, to: string): void;
  setPageAddress(id: number, address: string | null): void;
  setReturning(id: number, value: unknown): void;

  setCwd(id: number, folder: string): void;
  cwdFor(id: number): string | null;
  setOpensIn(id: number, folder: string | null): void;
  setRestoreCwd(on: boolean): void;
  openCopy(copy: CopyRecord): void;
  forgetCopy(id: number): void;
  pickFile(path: string | null): void;
  setFileDir(folder: string | null, quiet?: boolean): void;
  setFileQuery(text: string): void;
  setFileFound(value: unknown): void;
  toggleFilesChanged(): void;
  askFileMenu(path: string): void;

  setHistory(list: HistoryEntry[]): void;
  clearHistory(): void;
  noteFinish(entry: HistoryEntry): void;
  markHistoryRead(ids: number[]): void;
  markRead(ids: number[]): void;
  markUnread(ids: number[]): void;

  askClosing(request: CloseRequest | null): void;
  setActingBlock(id: number | null): void;
  openBlockMenu(menu: MenuRecord): void;
  closeBlockMenu(): void;
  toggleAgentMenu(menu: MenuRecord): void;
  openCommands(): void;
  closeCommands(): void;
  openFilePalette(): void;
  closeFilePalette(): void;
  openFloatSettings(value: unknown): void;
  closeFloatSettings(): void;
  setSettingsSection(name: string): void;
  sayInSettings(text: string): void;
  askWhere(value: unknown): void;
  openLimits(value: unknown): void;
  veil(delta: number): void;

  askSave(block: number | null): void;
  askFind(block: number | null): void;
  askCursor(block: number | null): void;
  askHandoff(block: number | null): void;
  restartAgent(args: unknown, block: number | null): void;
  askFolder(kind: string, path: string, block: number | null): void;
  toggleFind(block: number | null): void;
  setFinding(text: string, found: number): void;
  setGoToLine(id: number, line: number | null): void;

  setAgents(map: Agents): void;
  setAgentModel(value: unknown): void;
  setAgentBusy(on: boolean): void;
  setDictateInto(id: number | null): void;
  setListening(on: boolean, device?: string): void;
  setHearing(text: string): void;
  setVoiceProblem(text: string, code?: string): void;
  setVoiceLocale(locale: string): void;
  hideUpdates(): void;
  askUpdates(): void;
  noteIntegration(value: unknown): void;
  setSshHosts(list: unknown[]): void;
  setUnsaved(id: number, on: boolean): void;

  setFilesSide(side: string): void;
  setDockSide(side: string): void;
  setWidths(map: Record<string, unknown>): void;
  setPlaces(map: Record<string, unknown>): void;
  setFontSize(size: unknown): void;

  restore(session: SessionBody): void;
}

export type AppState = AppFields & AppActions;

/** A view-opening request collected while actions are held. */
export interface HeldRequest {
  op: "addTab" | "showView" | "openView" | "newBlock";
  view: string;
}

/** The tables kept beside the store, not in it. */
export interface Beside {
  /** Block id to the reason the layout log reads ("" for an ordinary removal). */
  layoutReasons: Map<number, string>;
  /** Block id to the close reason the journal reads ("question", "action", "cross", …). */
  journalReasons: Map<number, string>;
  /** Block id to the line its terminal types when it next starts ("" means start plainly). */
  startLines: Map<number, string>;
  /** Collected view-opening requests while actions are held; null when not holding. */
  held: HeldRequest[] | null;
  /** The current configuration and settings, as the root view last handed them. */
  config: unknown;
  settings: Record<string, unknown>;
  /** Whether the dock side was read from the settings once already. */
  dockSideRead: boolean;
  now: () => number;
}

export type AppStore = StoreApi<AppState> & { beside: Beside };

export interface StoreOptions {
  now?: () => number;
}

const SETTINGS_SECTIONS = ["general", "themes", "agents", "safety", "signals", "voice", "window", "terminal", "keys", "data"];
const FORMER_SECTIONS: Record<string, string> = {
  skins: "themes",
  looks: "themes",
  workspaces: "window",
  monitor: "window",
  shell: "terminal",
  secrets: "terminal",
  buttons: "keys",
  faults: "data",
};

export function settingsSectionName(name: string): string {
  if (SETTINGS_SECTIONS.includes(name)) return name;
  return FORMER_SECTIONS[name] ?? "general";
}

export function initialFields(): AppFields {
  return {
    tabs: [{ id: 1, title: "T1", root: newBlock(1), signal: null }],
    activeTab: 1,
    activeBlock: 1,
    nextId: 2,
    lastBlock: {},
    zoom: null,
    cwd: {},
    opensIn: {},
    copies: {},
    restoreCwd: true,
    shares: {},
    layoutWidth: 0,
    tiles: {},
    dockButtons: {},
    agents: {},
    shell: "",
    unsaved: {},
    hideForFile: [],
    hiddenForFile: [],
    actingBlock: null,
    closing: null,
    history: [],
    renamingTab: null,
    blockDrag: false,
    dragOverTab: null,
    dragOverStrip: false,
    pageAddress: {},
    returning: {},
    blockMenu: null,
    agentMenu: null,
    commands: false,
    filePalette: false,
    floatSettings: null,
    settingsSection: "general",
    settingsWord: "",
    finding: null,
    goToLine: {},
    fileQuery: "",
    fileFound: null,
    fileDir: null,
    fileDirAsked: false,
    filesChangedOnly: false,
    lastPickedFile: null,
    sshHosts: [],
    agentModel: null,
    agentBusy: false,
    agentRestart: null,
    agentFolder: null,
    dictateInto: null,
    listening: false,
    hearing: "",
    voiceDevice: "",
    voiceBuffers: 0,
    voiceProblem: "",
    voiceProblemCode: "",
    voiceLocale: "",
    updatesHidden: false,
    updatesAsked: 0,
    integration: null,
    saveRequest: null,
    findRequest: null,
    cursorRequest: null,
    handoffAsk: null,
    fileMenuAsk: null,
    veils: 0,
    whereAsk: null,
    limitsMenu: null,
    webRemembered: {},
    blockTick: 0,
    filesSide: "left",
    dockSide: "right",
    widths: {},
    places: {},
    fontSize: 14,
  };
}

/** Everything besides a tree that the width settling reads, from the store's fields. */
export function roomOf(s: AppFields): Room {
  return {
    W: s.layoutWidth,
    shares: s.shares,
    widths: s.widths,
    places: s.places,
    filesSide: s.filesSide,
    dockSide: s.dockSide,
    fontSize: s.fontSize,
    agents: s.agents,
  };
}

function withRoot(tabs: Tab[], tabId: number, root: LayoutNode): Tab[] {
  const at = tabs.findIndex((t) => t.id === tabId);
  if (at < 0 || tabs[at]!.root === root) return tabs;
  const out = tabs.slice();
  out[at] = { ...tabs[at]!, root };
  return out;
}

function withEntry<V>(map: Record<number, V>, id: number, value: V | null | undefined): Record<number, V> {
  if (value === null || value === undefined) {
    if (!Object.hasOwn(map, id)) return map;
    const out = { ...map };
    delete out[id];
    return out;
  }
  if (map[id] === value) return map;
  return { ...map, [id]: value };
}

const sameRect = (a: Rect | undefined, b: Rect | undefined): boolean =>
  !!a && !!b && a.left === b.left && a.top === b.top && a.width === b.width && a.height === b.height;

function sameRects<K extends string | number>(a: Record<K, Rect>, b: Record<K, Rect>): boolean {
  const ka = Object.keys(a) as K[];
  const kb = Object.keys(b) as K[];
  return ka.length === kb.length && ka.every((k) => sameRect(a[k], b[k]));
}

function counts(tab: Tab): string {
  const all = leaves(tab.root);
  return `${all.length}/${all.filter((b) => b.folded).length}`;
}

/** The block a tab makes active when it has no better one: its first shown block. */
export function firstShown(root: LayoutNode): number {
  return (shownLeaves(root)[0] ?? leaves(root)[0]!).id;
}

/** The block a tab's settling protects: the active block when it is there, else the one it had last. */
function activeIn(s: AppFields, tab: Tab): number {
  if (find(tab.root, s.activeBlock)) return s.activeBlock;
  const last = s.lastBlock[tab.id];
  return last !== undefined && find(tab.root, last) ? last : -1;
}

export function createAppStore(options: StoreOptions = {}): AppStore {
  const beside: Beside = {
    layoutReasons: new Map(),
    journalReasons: new Map(),
    startLines: new Map(),
    held: null,
    config: null,
    settings: {},
    dockSideRead: false,
    now: options.now ?? (() => Date.now()),
  };

  // The operations read the store through `api`, which exists once the
  // initial state (fields and operations together) has been built below.
  let api!: StoreApi<AppState>;

  /**
   * Every change goes through here: tab lists pass the sleeping-tab
   * reconciliation, and a change of block or folded counts, of the active tab
   * or of the width settles the affected tabs in the same change.
   */
  const finish = (prev: AppState, partial: Partial<AppState>): Partial<AppState> => {
    const out: Partial<AppState> = { ...partial };
    if (partial.tabs && partial.tabs !== prev.tabs) out.tabs = reconcileSleep(prev.tabs, partial.tabs, beside.startLines);
    const merged = { ...prev, ...out } as AppState;
    if (merged.layoutWidth <= 0) return out;
    if (merged.tabs === prev.tabs && merged.activeTab === prev.activeTab && merged.layoutWidth === prev.layoutWidth) return out;
    const all = merged.layoutWidth !== prev.layoutWidth;
    const before = new Map(prev.tabs.map((t) => [t.id, counts(t)]));
    const room = roomOf(merged);
    let changed = false;
    const tabs = merged.tabs.map((t) => {
      const due =
        all ||
        before.get(t.id) !== counts(t) ||
        (t.id === merged.activeTab && merged.activeTab !== prev.activeTab);
      if (!due) return t;
      const root = settleTab(t.root, activeIn(merged, t), room);
      if (root === t.root) return t;
      changed = true;
      return { ...t, root };
    });
    if (changed) out.tabs = tabs;
    // A settling done by the operation itself may have folded the active block too.
    const front = tabs.find((t) => t.id === merged.activeTab);
    const active = front && find(front.root, merged.activeBlock);
    if (front && active?.folded) {
      const first = shownLeaves(front.root)[0];
      if (first) out.activeBlock = first.id;
    }
    return out;
  };

  const get = (): AppState => api.getState();
  const commit = (change: Partial<AppFields>): void => api.setState(change as Partial<AppState>);
  const room = (): Room => roomOf(get());
  const activeTabOf = (s: AppFields): Tab | undefined => s.tabs.find((t) => t.id === s.activeTab);
  const counted = (prev: CountedRequest | null, block: number | null, details: Record<string, unknown> = {}): CountedRequest => ({
    ...details,
    at: (prev?.at ?? 0) + 1,
    block,
  });

  /** The folder a new block opened from block `from` starts in. */
  const inherited = (s: AppFields, from: number, newId: number, cwd = s.cwd): Record<number, string> => {
    if (!s.restoreCwd) return cwd;
    const tab = tabOf(s.tabs, from);
    const block = tab && find(tab.root, from);
    if (!block || block.host !== undefined) return cwd;
    const folder = s.opensIn[from] ?? s.cwd[from];
    return folder === undefined ? cwd : { ...cwd, [newId]: folder };
  };

  const isHeld = (op: HeldRequest["op"], view: string): boolean => {
    if (!beside.held) return false;
    beside.held.push({ op, view });
    return true;
  };

  /** The tab an opening acts in: the acting block's tab, or the active tab. */
  const actingTab = (s: AppFields): Tab | undefined =>
    (s.actingBlock !== null ? tabOf(s.tabs, s.actingBlock) : undefined) ?? activeTabOf(s);

  /** A tab's emptied tree: removed, or a fresh terminal when pinned. */
  const emptied = (tabs: Tab[], tab: Tab, freshId: number): { tabs: Tab[]; used: boolean } =>
    tab.pinned
      ? { tabs: withRoot(tabs, tab.id, newBlock(freshId)), used: true }
      : { tabs: tabs.filter((t) => t.id !== tab.id), used: false };

  /** Open a view in the acting tab; `always` places a new block even when one shows it. */
  const openIn = (view: string, always: boolean): void => {
    let s = get();
    let tab = actingTab(s);
    if (!tab) return;
    const acting = s.actingBlock !== null;
    if (tab.asleep) {
      const sleeping = leaves(tab.root).find((b) => b.view === view && Object.hasOwn(tab!.asleep!, b.id));
      if (sleeping && !always) {
        if (!acting) commit({ activeBlock: sleeping.id });
        return;
      }
      const { asleep: _gone, ...awake } = tab;
      commit({ tabs: s.tabs.map((t) => (t.id === awake.id ? awake : t)) });
      s = get();
      tab = s.tabs.find((t) => t.id === awake.id)!;
    }
    const same = leaves(tab.root).find((b) => b.view === view);
    if (same && !always) {
      if (same.folded) {
        commit({ tabs: withRoot(s.tabs, tab.id, unfoldPlaced(tab.root, same.id, room())), ...(acting ? {} : { activeBlock: same.id }) });
        return;
      }
      if (acting) return;
      if (leaves(tab.root).length === 1) {
        commit({ activeBlock: same.id });
        return;
      }
      if (blockAsks(same.id, s.tabs, s.agents, s.unsaved)) {
        get().askClosing({ kind: "block", id: same.id });
        commit({ activeBlock: same.id });
        return;
      }
      const root = ensureShown(remove(tab.root, same.id)!);
      beside.layoutReasons.set(same.id, "");
      commit({
        tabs: withRoot(s.tabs, tab.id, root),
        ...(s.activeBlock === same.id ? { activeBlock: firstShown(root) } : {}),
      });
      return;
    }
    let root: LayoutNode | null = tab.root;
    let hiddenForFile = s.hiddenForFile;
    if (viewKind(view) === "editor") {
      for (const b of leaves(tab.root)) {
        const kind = viewKind(b.view);
        if (kind === "terminal" || !s.hideForFile.includes(kind) || !root) continue;
        root = remove(root, b.id);
        beside.layoutReasons.set(b.id, `stepped aside for ${view}`);
        if (!hiddenForFile.includes(kind)) hiddenForFile = [...hiddenForFile, kind];
      }
    }
    const id = s.nextId;
    const anchorOf = (r: LayoutNode): number =>
      [s.actingBlock, s.activeBlock].find((b): b is number => b !== null && find(r, b) !== undefined) ?? leaves(r)[0]!.id;
    const from = [s.actingBlock, s.activeBlock].find((b): b is number => b !== null && find(tab!.root, b) !== undefined) ?? leaves(tab.root)[0]!.id;
    const placed = root ? placeNewView(root, view, id, anchorOf(root), room()) : newBlock(id, view);
    commit({
      tabs: withRoot(s.tabs, tab.id, placed),
      nextId: id + 1,
      hiddenForFile,
      cwd: inherited(s, from, id),
      ...(acting ? {} : { activeBlock: id }),
    });
  };

  const ops: AppActions = {
    addTab(view = "terminal") {
      if (isHeld("addTab", view)) return;
      const s = get();
      const tabId = s.nextId;
      const blockId = s.nextId + 1;
      const tab: Tab = { id: tabId, title: newTabTitle(s.tabs), root: newBlock(blockId, view), signal: null };
      commit({
        tabs: [...s.tabs, tab],
        activeTab: tabId,
        activeBlock: blockId,
        lastBlock: { ...s.lastBlock, [s.activeTab]: s.activeBlock },
        nextId: s.nextId + 2,
        cwd: inherited(s, s.activeBlock, blockId),
      });
    },

    closeTab(id) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab || s.tabs.length < 2) return;
      for (const b of leaves(tab.root)) beside.layoutReasons.set(b.id, "");
      const tabs = s.tabs.filter((t) => t.id !== id);
      const activeTab = s.activeTab === id ? tabs[tabs.length - 1]!.id : s.activeTab;
      const front = tabs.find((t) => t.id === activeTab)!;
      commit({ tabs, activeTab, activeBlock: firstShown(front.root) });
    },

    closeTabs(ids) {
      const s = get();
      const next = closeTabList(s, ids);
      if (next === s) return;
      for (const t of s.tabs) if (ids.includes(t.id)) for (const b of leaves(t.root)) beside.layoutReasons.set(b.id, "");
      commit({ tabs: next.tabs, activeTab: next.activeTab, activeBlock: next.activeBlock });
    },

    closeBlocks(ids) {
      for (const id of ids) get().closeBlock(id);
    },

    selectTab(id) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab) return;
      const remembered = s.lastBlock[id];
      const activeBlock =
        remembered !== undefined && find(tab.root, remembered) && !find(tab.root, remembered)!.folded
          ? remembered
          : firstShown(tab.root);
      commit({
        tabs: update(s.tabs, id, { signal: null, signalFrom: undefined }),
        activeTab: id,
        activeBlock,
        lastBlock: { ...s.lastBlock, [s.activeTab]: s.activeBlock },
      });
    },

    renameTab(id, title) {
      const s = get();
      const tab = s.tabs.find((t) => t.id === id);
      if (!tab) return;
      const trimmed = title.trim();
      commit({ tabs: update(s.tabs, id, { title: trimmed === "" ? tab.title : trimmed, named: undefined }) });
    },

    setRenamingTab(id) {
      commit({ renamingTab: id });
    },

    togglePinTab(id) {
      commit({ tabs: togglePin(get().tabs, id) });
    },

    setTabColour(id, name) {
      commit({ tabs: update(get().tabs, id, { colour: isTabColour(name) ? name : undefined }) });
    },

    setTabStatus(id, status) {
      commit({ tabs: setStatus(get().tabs, id, status) });
    },

    setSignal(id, signal, from = null) {
      commit({ tabs: update(get().tabs, id, { signal, signalFrom: signal ? from : null }) });
    },

    clearSignals() {
      const s = get();
      if (s.tabs.every((t) => t.signal === null)) return;
      commit({
        tabs: s.tabs.map((t) => {
          if (t.signal === null) return t;
          const { signalFrom: _gone, ...rest } = t;
          return { ...rest, signal: null };
        }),
      });
    },

    noticeActivity() {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const ids = new Set(leaves(tab.root).map((b) => b.id));
      let touched = false;
      const history = s.history.map((e) => {
        if (!ids.has(e.block) || e.read === true || e.keptUnread) return e;
        touched = true;
        return { ...e, read: true };
      });
      const tabs = update(s.tabs, tab.id, { signal: null, signalFrom: undefined });
      commit({ tabs, ...(touched ? { history } : {}) });
    },

    splitBlock(side, view = "terminal") {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const from = find(tab.root, s.activeBlock) ? s.activeBlock : leaves(tab.root)[0]!.id;
      const target = adjustDockTarget(tab.root, from, side, room());
      const id = s.nextId;
      const root = insertBeside(tab.root, target.targetId, target.side, newBlock(id, view), 0.5);
      commit({
        tabs: withRoot(s.tabs, tab.id, root),
        activeBlock: id,
        nextId: id + 1,
        cwd: inherited(s, from, id),
      });
    },

    closeBlock(id) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      if (!tab) return;
      beside.layoutReasons.set(id, "");
      const zoom = s.zoom === id ? null : s.zoom;
      const root = remove(tab.root, id);
      let { nextId, activeTab, activeBlock, cwd } = s;
      let tabs = s.tabs;
      if (tab.id !== s.activeTab) {
        if (!root) {
          const out = emptied(tabs, tab, nextId);
          tabs = out.tabs;
          if (out.used) {
            cwd = inherited(s, id, nextId);
            nextId += 1;
          }
        } else tabs = withRoot(tabs, tab.id, ensureShown(root));
      } else if (!root) {
        if (s.tabs.length > 1 && !tab.pinned) {
          tabs = tabs.filter((t) => t.id !== tab.id);
          const last = tabs[tabs.length - 1]!;
          activeTab = last.id;
          activeBlock = firstShown(last.root);
        } else {
          tabs = withRoot(tabs, tab.id, newBlock(nextId));
          if (tab.pinned) cwd = inherited(s, id, nextId);
          activeBlock = nextId;
          nextId += 1;
        }
      } else {
        const kept = ensureShown(root);
        tabs = withRoot(tabs, tab.id, kept);
        if (s.activeBlock === id) activeBlock = firstShown(kept);
      }
      commit({ tabs, nextId, activeTab, activeBlock, zoom, cwd });
    },

    selectBlock(id) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      if (!tab) return;
      const block = find(tab.root, id)!;
      const root = block.folded ? unfoldPlaced(tab.root, id, room()) : tab.root;
      commit({ activeBlock: id, tabs: withRoot(s.tabs, tab.id, root) });
    },

    cycleBlock(step) {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const blocks = shownLeaves(tab.root);
      if (blocks.length === 0) return;
      const at = blocks.findIndex((b) => b.id === s.activeBlock);
      const n = blocks.length;
      const next = at < 0 ? (step > 0 ? 0 : n - 1) : (((at + Math.sign(step)) % n) + n) % n;
      commit({ activeBlock: blocks[next]!.id });
    },

    foldBlock(id, folded) {
      const s = get();
      const tab = activeTabOf(s);
      const block = tab && find(tab.root, id);
      if (!tab || !block) return;
      const zoom = s.zoom === id ? null : s.zoom;
      if (folded) {
        if (block.folded || !canFold(tab.root, id)) return;
        const root = fold(tab.root, id, true);
        const activeBlock = s.activeBlock === id ? shownLeaves(root)[0]!.id : s.activeBlock;
        commit({ tabs: withRoot(s.tabs, tab.id, root), activeBlock, zoom });
        return;
      }
      commit({ tabs: withRoot(s.tabs, tab.id, unfoldPlaced(tab.root, id, room())), activeBlock: id, zoom });
    },

    toggleZoom(id) {
      const s = get();
      const target = id ?? s.activeBlock;
      commit({ zoom: s.zoom === target ? null : target, activeBlock: target });
    },

    moveBlock(source, target, side, outer) {
      const s = get();
      const tab = activeTabOf(s);
      if (tab) commit({ tabs: withRoot(s.tabs, tab.id, move(tab.root, source, target, side, outer)) });
    },

    swapBlocks(a, b) {
      const s = get();
      const tab = activeTabOf(s);
      if (tab) commit({ tabs: withRoot(s.tabs, tab.id, swap(tab.root, a, b)) });
    },

    moveBlockToTab(blockId, tabId) {
      const s = get();
      const source = tabOf(s.tabs, blockId);
      const target = s.tabs.find((t) => t.id === tabId);
      if (!source || !target || source.id === tabId) return;
      const block = find(source.root, blockId)!;
      const last = s.lastBlock[tabId];
      const anchor = last !== undefined && find(target.root, last) ? last : leaves(target.root).at(-1)!.id;
      const placed = adjustDockTarget(target.root, anchor, "right", room());
      let tabs = withRoot(s.tabs, tabId, insertBeside(target.root, placed.targetId, placed.side, block, 0.5));
      let nextId = s.nextId;
      const rest = remove(source.root, blockId);
      if (rest) tabs = withRoot(tabs, source.id, ensureShown(rest));
      else {
        const out = emptied(tabs, source, nextId);
        tabs = out.tabs;
        if (out.used) nextId += 1;
      }
      const lastBlock = withEntry(s.lastBlock, s.activeTab, s.activeBlock === blockId ? null : s.activeBlock);
      commit({
        tabs,
        nextId,
        activeTab: tabId,
        activeBlock: blockId,
        lastBlock,
        zoom: s.zoom === blockId ? null : s.zoom,
        dragOverTab: null,
      });
    },

    moveBlockToNewTab(blockId, title) {
      const s = get();
      const source = tabOf(s.tabs, blockId);
      if (!source) return;
      if (s.tabs.length === 1 && leaves(source.root).length === 1) return;
      const block = find(source.root, blockId)!;
      const tabId = s.nextId;
      let nextId = s.nextId + 1;
      const fresh: Tab = { id: tabId, title, root: ensureShown(block), signal: null };
      let tabs = [...s.tabs, fresh];
      const rest = remove(source.root, blockId);
      if (rest) tabs = withRoot(tabs, source.id, ensureShown(rest));
      else {
        const out = emptied(tabs, source, nextId);
        tabs = out.tabs;
        if (out.used) nextId += 1;
      }
      commit({
        tabs,
        nextId,
        activeTab: tabId,
        activeBlock: blockId,
        lastBlock: withEntry(s.lastBlock, s.activeTab, s.activeBlock === blockId ? null : s.activeBlock),
        zoom: s.zoom === blockId ? null : s.zoom,
      });
    },

    resizeSplit(before, after, delta, total) {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const pair = findResizePair(tab.root, before, after);
      if (!pair) return;
      commit({ tabs: withRoot(s.tabs, tab.id, resize(tab.root, pair.path, pair.from, pair.to, delta, total)) });
    },

    evenBorders() {
      const s = get();
      const tab = activeTabOf(s);
      if (tab) commit({ tabs: withRoot(s.tabs, tab.id, even(tab.root)) });
    },

    setView(id, view) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      if (!tab) return;
      const root = mapBlock(tab.root, id, (b) => (b.view === view ? b : { ...b, view }));
      commit({ tabs: withRoot(s.tabs, tab.id, root) });
    },

    setRunning(id, running, tree) {
      const s = get();
      const tab = tabOf(s.tabs, id);
      const block = tab && find(tab.root, id);
      if (!tab || !block) return;
      const sameTree = tree === undefined || (tree.length === block.tree.length && tree.every((n, i) => n === block.tree[i]));
      if (block.running === running && sameTree) return;
      const changed: BlockNode = { ...block, running, tree: tree ?? block.tree };
      let root = mapBlock(tab.root, id, () => changed);
      let tabs = withRoot(s.tabs, tab.id, root);
      const wasProgram = block.running !== null && block.running !== "" && !isShellName(block.running);
      const nowShell = running === null || running === "" || isShellName(running);
      if (wasProgram && nowShell && tab.signal === "waiting" && tab.signalFrom === id) {
        tabs = update(tabs, tab.id, { signal: null, signalFrom: undefined });
      }
      if (isAgentBlock(block, s.agents) !== isAgentBlock(changed, s.agents) && s.layoutWidth > 0) {
        const r = room();
        root = settleTab(makeRoom(root, id, r), activeIn(s, tab), r);
        tabs = withRoot(tabs, tab.id, root);
      }
      commit({ tabs });
    },

    setBlockNote(id, text) {
      commit({ tabs: setNote(get().tabs, id, text) });
    },

    fitBlock(id, pixels) {
      const s = get();
      const px = Math.round(pixels);
      const tab = tabOf(s.tabs, id);
      const block = tab && find(tab.root, id);
      if (!tab || !block || !Number.isFinite(px) || px <= 0 || block.fit === px) return;
      let root = mapBlock(tab.root, id, (b) => ({ ...b, fit: px }));
      if (s.layoutWidth > 0) root = settleTab(root, activeIn(s, tab), room());
      commit({ tabs: withRoot(s.tabs, tab.id, root) });
    },

    settleSizes() {
      const s = get();
      if (s.layoutWidth <= 0) return;
      const r = room();
      let changed = false;
      const tabs = s.tabs.map((t) => {
        const root = settleTab(t.root, activeIn(s, t), r);
        if (root === t.root) return t;
        changed = true;
        return { ...t, root };
      });
      if (!changed) return;
      const front = tabs.find((t) => t.id === s.activeTab);
      const active = front && find(front.root, s.activeBlock);
      const first = front && shownLeaves(front.root)[0];
      commit({ tabs, ...(active?.folded && first ? { activeBlock: first.id } : {}) });
    },

    setLayoutWidth(width) {
      if (get().layoutWidth !== width) commit({ layoutWidth: width });
    },

    setShares(map) {
      commit({ shares: cleanShares(map) });
    },

    setTiles(map) {
      if (!sameRects(get().tiles, map)) commit({ tiles: map });
    },

    setDockButtons(map) {
      if (!sameRects(get().dockButtons, map)) commit({ dockButtons: map });
    },

    setBlockDrag(on) {
      commit({ blockDrag: on });
    },

    setDragOverTab(id) {
      commit({ dragOverTab: id });
    },

    setDragOverStrip(on) {
      commit({ dragOverStrip: on });
    },

    tickBlock() {
      commit({ blockTick: get().blockTick + 1 });
    },

    showView(view) {
      if (isHeld("showView", view)) return;
      const s = get();
      const tab = actingTab(s);
      const there = tab && leaves(tab.root).find((b) => b.view === view);
      if (there) {
        if (s.actingBlock === null) get().selectBlock(there.id);
        return;
      }
      openIn(view, false);
    },

    openView(view) {
      if (isHeld("openView", view)) return;
      openIn(view, false);
    },

    newBlock(view) {
      if (isHeld("newBlock", view)) return;
      openIn(view, true);
    },

    setHideForFile(list) {
      commit({ hideForFile: list });
    },

    setHiddenForFile(list) {
      commit({ hiddenForFile: list });
    },

    repathViews(from, to) {
      const s = get();
      const moved = (path: string): string | null =>
        path === from ? to : path.startsWith(from + "/") ? to + path.slice(from.length) : null;
      const tabs = s.tabs.map((t) => {
        const root = mapAll(t.root, (b) => {
          const kind = viewKind(b.view);
          if (!["editor", "read", "picture", "diff"].includes(kind)) return b;
          const path = b.view!.slice(kind.length + 1);
          const next = moved(path);
          return next === null ? b : { ...b, view: `${kind}:${next}` };
        });
        return root === t.root ? t : { ...t, root };
      });
      const picked = s.lastPickedFile !== null ? moved(s.lastPickedFile) : null;
      commit({
        ...(tabs.some((t, i) => t !== s.tabs[i]) ? { tabs } : {}),
        ...(picked !== null ? { lastPickedFile: picked } : {}),
      });
    },

    setPageAddress(id, address) {
      commit({ pageAddress: withEntry(get().pageAddress, id, address) });
    },

    setReturning(id, value) {
      commit({ returning: withEntry(get().returning, id, value) });
    },

    setCwd(id, folder) {
      const s = get();
      const old = s.cwd[id];
      if (old === folder) return;
      commit({
        cwd: { ...s.cwd, [id]: folder },
        ...(old !== undefined ? { opensIn: withEntry(s.opensIn, id, null) } : {}),
      });
    },

    cwdFor(id) {
      return get().cwd[id] ?? null;
    },

    setOpensIn(id, folder) {
      commit({ opensIn: withEntry(get().opensIn, id, folder) });
    },

    setRestoreCwd(on) {
      commit({ restoreCwd: on });
    },

    openCopy(copy) {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const from = find(tab.root, s.activeBlock) ? s.activeBlock : leaves(tab.root)[0]!.id;
      const target = adjustDockTarget(tab.root, from, "right", room());
      const id = s.nextId;
      commit({
        tabs: withRoot(s.tabs, tab.id, insertBeside(tab.root, target.targetId, target.side, newBlock(id), 0.5)),
        activeBlock: id,
        nextId: id + 1,
        cwd: { ...s.cwd, [id]: copy.path },
        copies: { ...s.copies, [id]: { ...copy, made: beside.now() } },
      });
    },

    forgetCopy(id) {
      commit({ copies: withEntry(get().copies, id, null) });
    },

    pickFile(path) {
      commit({ lastPickedFile: path });
    },

    setFileDir(folder, quiet = false) {
      commit({ fileDir: folder, fileDirAsked: !quiet && folder !== null });
    },

    setFileQuery(text) {
      commit({ fileQuery: text });
    },

    setFileFound(value) {
      commit({ fileFound: value });
    },

    toggleFilesChanged() {
      commit({ filesChangedOnly: !get().filesChangedOnly });
    },

    askFileMenu(path) {
      commit({ fileMenuAsk: counted(get().fileMenuAsk, null, { path }) });
    },

    setHistory(list) {
      commit({ history: keepHistory(list) });
    },

    clearHistory() {
      commit({ history: [] });
    },

    noteFinish(entry) {
      const s = get();
      const cleared = s.history.map((e) => {
        if (e.block !== entry.block || !e.keptUnread) return e;
        const { keptUnread: _gone, ...rest } = e;
        return rest as HistoryEntry;
      });
      commit({ history: addTurn(cleared, entry) });
    },

    markHistoryRead(ids) {
      const s = get();
      let touched = false;
      const history = s.history.map((e) => {
        if (!ids.includes(e.block) || e.read === true || e.keptUnread) return e;
        touched = true;
        return { ...e, read: true };
      });
      if (touched) commit({ history });
    },

    markRead(ids) {
      const s = get();
      let touched = false;
      const history = s.history.map((e) => {
        if (!ids.includes(e.block) || (e.read === true && !e.keptUnread)) return e;
        touched = true;
        const { keptUnread: _gone, ...rest } = e;
        return { ...rest, read: true } as HistoryEntry;
      });
      if (touched) commit({ history });
    },

    markUnread(ids) {
      const s = get();
      const newest = new Map<number, HistoryEntry>();
      for (const e of s.history) {
        const seen = newest.get(e.block);
        if (ids.includes(e.block) && (!seen || e.at > seen.at)) newest.set(e.block, e);
      }
      if (newest.size === 0) return;
      const chosen = new Set(newest.values());
      commit({ history: s.history.map((e) => (chosen.has(e) ? { ...e, read: false, keptUnread: true } : e)) });
    },

    askClosing(request) {
      const s = get();
      commit({ closing: request && s.actingBlock !== null ? { ...request, bySender: true } : request });
    },

    setActingBlock(id) {
      commit({ actingBlock: id });
    },

    openBlockMenu(menu) {
      commit({ blockMenu: menu });
    },

    closeBlockMenu() {
      commit({ blockMenu: null });
    },

    toggleAgentMenu(menu) {
      const open = get().agentMenu;
      const same = open !== null && open.id === menu.id && open.block === menu.block;
      commit({ agentMenu: same ? null : menu });
    },

    openCommands() {
      commit({ commands: !get().commands, blockMenu: null, floatSettings: null });
    },

    closeCommands() {
      commit({ commands: false });
    },

    openFilePalette() {
      commit({ filePalette: true });
    },

    closeFilePalette() {
      commit({ filePalette: false });
    },

    openFloatSettings(value) {
      commit({ floatSettings: value, blockMenu: null });
    },

    closeFloatSettings() {
      commit({ floatSettings: null });
    },

    setSettingsSection(name) {
      commit({ settingsSection: settingsSectionName(name) });
      const s = get();
      const tab = activeTabOf(s);
      if (tab && !leaves(tab.root).some((b) => viewKind(b.view) === "settings")) get().openView("settings");
    },

    sayInSettings(text) {
      commit({ settingsWord: text });
    },

    askWhere(value) {
      commit({ whereAsk: value });
    },

    openLimits(value) {
      commit({ limitsMenu: value });
    },

    veil(delta) {
      commit({ veils: Math.max(0, get().veils + delta) });
    },

    askSave(block) {
      commit({ saveRequest: counted(get().saveRequest, block) });
    },

    askFind(block) {
      commit({ findRequest: counted(get().findRequest, block) });
    },

    askCursor(block) {
      commit({ cursorRequest: counted(get().cursorRequest, block) });
    },

    askHandoff(block) {
      commit({ handoffAsk: counted(get().handoffAsk, block) });
    },

    restartAgent(args, block) {
      commit({ agentRestart: counted(get().agentRestart, block, { args }) });
    },

    askFolder(kind, path, block) {
      commit({ agentFolder: counted(get().agentFolder, block, { kind, path }) });
    },

    toggleFind(block) {
      const open = get().finding;
      if (block === null || open?.block === block) commit({ finding: null });
      else commit({ finding: { block, text: "", found: 0 } });
    },

    setFinding(text, found) {
      const open = get().finding;
      if (open) commit({ finding: { ...open, text, found } });
    },

    setGoToLine(id, line) {
      commit({ goToLine: withEntry(get().goToLine, id, line) });
    },

    setAgents(map) {
      commit({ agents: map });
    },

    setAgentModel(value) {
      commit({ agentModel: value });
    },

    setAgentBusy(on) {
      commit({ agentBusy: on });
    },

    setDictateInto(id) {
      commit({ dictateInto: id });
    },

    setListening(on, device = "") {
      if (on) commit({ listening: true, voiceProblem: "", voiceProblemCode: "", voiceDevice: device, voiceBuffers: 0 });
      else commit({ listening: false, voiceDevice: device, voiceBuffers: 0, dictateInto: null });
    },

    setHearing(text) {
      commit({ hearing: text });
    },

    setVoiceProblem(text, code = "") {
      commit({ voiceProblem: text, voiceProblemCode: code });
    },

    setVoiceLocale(locale) {
      commit({ voiceLocale: locale });
    },

    hideUpdates() {
      commit({ updatesHidden: true });
    },

    askUpdates() {
      commit({ updatesAsked: beside.now() });
    },

    noteIntegration(value) {
      commit({ integration: value });
    },

    setSshHosts(list) {
      commit({ sshHosts: list });
    },

    setUnsaved(id, on) {
      const s = get();
      if (!!s.unsaved[id] === on) return;
      commit({ unsaved: withEntry(s.unsaved, id, on ? true : null) });
    },

    setFilesSide(side) {
      const filesSide: Edge = side === "right" ? "right" : "left";
      if (get().filesSide !== filesSide) commit({ filesSide });
    },

    setDockSide(side) {
      const s = get();
      const dockSide: Edge = side === "left" ? "left" : "right";
      const first = !beside.dockSideRead;
      beside.dockSideRead = true;
      if (s.dockSide === dockSide) return;
      if (first) {
        commit({ dockSide });
        return;
      }
      const r = { ...room(), dockSide };
      const tabs = s.tabs.map((t) => {
        const root = moveDocksToSide(t.root, s.dockSide, dockSide, r);
        return root === t.root ? t : { ...t, root };
      });
      commit({ dockSide, tabs });
    },

    setWidths(map) {
      commit({ widths: cleanWidths(map) });
    },

    setPlaces(map) {
      commit({ places: cleanPlaces(map) });
    },

    setFontSize(size) {
      const fontSize = typeof size === "number" && Number.isFinite(size) && size > 0 ? size : 14;
      if (get().fontSize !== fontSize) commit({ fontSize });
    },

    restore(session) {
      const s = get();
      for (const t of s.tabs) for (const b of leaves(t.root)) beside.layoutReasons.set(b.id, "");
      const fields = applySession(session);
      if (!fields) return;
      commit(fields as Partial<AppFields>);
      // Blocks that came back under the same id were not removed; their marks
      // must not excuse a later loss.
      for (const t of get().tabs) for (const b of leaves(t.root)) beside.layoutReasons.delete(b.id);
    },
  };

  api = createStore<AppState>()(() => ({ ...initialFields(), ...ops }));
  const rawSet = api.setState;
  api.setState = ((partial: AppState | Partial<AppState> | ((s: AppState) => AppState | Partial<AppState>), replace?: boolean) => {
    const prev = api.getState();
    const p = typeof partial === "function" ? partial(prev) : partial;
    if (replace) rawSet({ ...(p as AppState), ...finish(prev, p) } as AppState, true);
    else rawSet(finish(prev, p));
  }) as StoreApi<AppState>["setState"];

  return Object.assign(api, { beside });
}

/** Collect the views opened while `run` runs instead of opening them. */
export function holdViews(store: AppStore, run: () => void): HeldRequest[] {
  const outer = store.beside.held;
  const list: HeldRequest[] = [];
  store.beside.held = list;
  try {
    run();
  } finally {
    store.beside.held = outer;
  }
  return list;
}
