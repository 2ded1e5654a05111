// The window's one store. Every view reads it and every action goes through
// its operations. It calls no core command itself: time comes from the
// injected clock, and whatever talks to the core subscribes to it.
//
// The store is made of slices by concern (model/slices/): each holds its
// fields, their first values and its operations. The slices reach the store
// through one context, so every change passes the same finishing step here.

import { createStore, type StoreApi } from "zustand/vanilla";
import { reconcileSleep } from "./sleep";
import { find, shownLeaves } from "./tree";
import { settleTab, type Room } from "./widths";
import { tabsFields, tabsSlice, type TabsActions, type TabsFields } from "./slices/tabs";
import { blocksFields, blocksSlice, type BlocksActions, type BlocksFields } from "./slices/blocks";
import { viewsFields, viewsSlice, type ViewsActions, type ViewsFields } from "./slices/views";
import { filesFields, filesSlice, type FilesActions, type FilesFields } from "./slices/files";
import { historyFields, historySlice, type HistoryActions, type HistoryFields } from "./slices/history";
import { panelsFields, panelsSlice, type PanelsActions, type PanelsFields } from "./slices/panels";
import { requestsFields, requestsSlice, type RequestsActions, type RequestsFields } from "./slices/requests";
import { agentsFields, agentsSlice, type AgentsActions, type AgentsFields } from "./slices/agents";
import { settingsFields, settingsSlice, type SettingsActions, type SettingsFields } from "./slices/settings";
import { activeIn, counts, roomOf, type Beside, type HeldRequest, type StoreContext } from "./slices/shared";

export {
  actsOn,
  firstShown,
  roomOf,
  settingsSectionName,
  type Beside,
  type CopyRecord,
  type CountedRequest,
  type FindBar,
  type HeldRequest,
  type MenuRecord,
} from "./slices/shared";

export interface AppFields
  extends TabsFields, BlocksFields, ViewsFields, FilesFields, HistoryFields, PanelsFields, RequestsFields, AgentsFields, SettingsFields {}

export interface AppActions
  extends TabsActions, BlocksActions, ViewsActions, FilesActions, HistoryActions, PanelsActions, RequestsActions, AgentsActions, SettingsActions {}

export type AppState = AppFields & AppActions;

export type AppStore = StoreApi<AppState> & { beside: Beside };

export interface StoreOptions {
  now?: () => number;
}

export function initialFields(): AppFields {
  return {
    ...tabsFields(),
    ...blocksFields(),
    ...viewsFields(),
    ...filesFields(),
    ...historyFields(),
    ...panelsFields(),
    ...requestsFields(),
    ...agentsFields(),
    ...settingsFields(),
  };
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

  const ctx: StoreContext = {
    beside,
    get: () => api.getState(),
    commit: (change) => api.setState(change as Partial<AppState>),
    room: (): Room => roomOf(api.getState()),
    hold(op, view) {
      if (!beside.held) return false;
      beside.held.push({ op, view });
      return true;
    },
  };

  const ops: AppActions = {
    ...tabsSlice(ctx),
    ...blocksSlice(ctx),
    ...viewsSlice(ctx),
    ...filesSlice(ctx),
    ...historySlice(ctx),
    ...panelsSlice(ctx),
    ...requestsSlice(ctx),
    ...agentsSlice(ctx),
    ...settingsSlice(ctx),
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
