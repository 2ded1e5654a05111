// The page's life outside any single view: reading the configuration, the
// restore at start, saving the session, history and window state, the
// terminal start gate, and the listeners that belong to no view.

import type { CommandArgs, CommandName } from "./commands.gen";
import { createAppStore, type AppState, type AppStore } from "../../model/store";
import { leaves } from "../../model/tree";
import type { HistoryEntry, Tab } from "../../model/types";
import type { SessionBody } from "../../model/restore";
import { Lang } from "../../model/lang";
import {
  fileWindowSession,
  isPageWindow,
  keepersToKeep,
  moveHome,
  sessionPaths,
  mergeOverrides,
  restorePlan,
  sessionBody,
  StateWriter,
  storeFiles,
  windowKind,
  windowName,
  windowStateBody,
  withDefaults,
  type WindowKind,
} from "../../model/session";
import { cdLine, chooseDirector, profileNamed, profileWrites, rememberFolder, type DirectorEnd } from "../../model/firstStart";
import { messageOf, reportable } from "../../model/faults";
import { cleanRestoredAddress } from "../../model/views";
import { allUnsaved, runningAll } from "../../model/closing";
import { settingsNoteSkipped, settingsWriteRefused } from "../../model/actions/decide";

export interface Core {
  /** A command of the core's table, typed by the table. */
  command<K extends CommandName>(cmd: K, args: CommandArgs[K]): Promise<unknown>;
  /** The shell's own "plugin:…" commands, and commands whose owners are not built yet (refused until they are). */
  invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  listen(event: string, fn: (payload: unknown) => void): Promise<() => void>;
  label(): string;
}

export interface PageEnv {
  search: string;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  sessionStorage?: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
  reload: () => void;
  preferred: () => readonly string[];
  document?: { documentElement: { lang: string; dir: string } };
  now?: () => number;
  hasFocus?: () => boolean;
  /** Tells the core the page started again, once per page load, shared with the terminal view. */
  pageStarted?: () => Promise<void>;
  /** The restore ended (or there is none to wait for): the terminal view's own gate opens. */
  restoreEnded?: () => void;
}

export interface Config {
  settings: Record<string, unknown>;
  buttons?: Record<string, unknown>;
  agents?: Record<string, unknown>;
  keys?: Record<string, unknown>;
  themes?: Record<string, Record<string, unknown>>;
  looks?: Record<string, Record<string, unknown>>;
  unreadable?: string[];
  home?: string;
  [key: string]: unknown;
}

export interface LeavingLists {
  busy: unknown[];
  unsaved: unknown[];
}

/** The page's built-in defaults, under whatever the settings file holds. */
export const PAGE_DEFAULTS: Record<string, unknown> = {
  language: "auto",
  theme: "light",
  look: "glass",
  profile: "",
  window: { restoreSession: true, showTabbar: true, showDock: true, opacity: 1, filesSide: "left", hideForFile: [], shares: {}, widths: {}, places: {}, recentFolders: [] },
  shell: { cwd: "", restoreCwd: true },
  term: { fontSize: 14 },
  signals: { clearOnFocus: true },
  changes: { seen: "" },
  director: {},
};

export const REDRAW_KEY = "sorvin:redraw";
export const REVIEW_NOTES_KEY = "sorvin:review-notes";
const GATE_WAIT_MS = 5000;
const STATE_COALESCE_MS = 250;

/** Writes a body only when its JSON text differs from the one written last. */
class TextSaver {
  private last: string | null = null;
  constructor(private send: (body: unknown) => Promise<unknown>) {}
  save(body: unknown): void {
    const text = JSON.stringify(body);
    if (text === this.last) return;
    this.last = text;
    this.send(body).catch(() => {
      if (this.last === text) this.last = null;
    });
  }
}

/** Terminal blocks wait here before they attach or start a shell. */
export class TerminalGate {
  private answered = false;
  private released = false;
  private open = false;
  private waiters: Array<() => void> = [];

  get isOpen(): boolean {
    return this.open;
  }
  /** The core answered `pty_page_start` (or it failed). */
  coreAnswered(): void {
    this.answered = true;
    this.check();
  }
  /** The restore ended, or the wait for it ran out. */
  release(): void {
    this.released = true;
    this.check();
  }
  /** Opens at once: a page window or a session that could not be read. */
  force(): void {
    this.answered = true;
    this.released = true;
    this.check();
  }
  private check(): void {
    if (this.open || !this.answered || !this.released) return;
    this.open = true;
    for (const w of this.waiters.splice(0)) w();
  }
  wait(): Promise<void> {
    if (this.open) return Promise.resolve();
    return new Promise((r) => this.waiters.push(r));
  }
}

export class PageRuntime {
  readonly store: AppStore;
  readonly kind: WindowKind;
  readonly name: string | null;
  readonly lang: Lang;
  readonly gate = new TerminalGate();
  readonly states = new StateWriter((name, body) => this.core.command("state_write", { name, body }));

  config: Config | null = null;
  /** The settings with the session's overrides laid over them. */
  effective: Record<string, unknown> = {};
  overrides: Record<string, unknown> = {};
  restored = false;
  historyLoaded = false;
  sessionFailed = false;
  /** The first-start profile question was asked again through `profile.ask`. */
  profileAsked = false;
  folderAnswered = false;
  changesOpen = false;
  leaving: LeavingLists | null = null;
  otherStates: unknown[] | null = null;
  version = 0;
  readonly drawn: number;

  private listeners = new Set<() => void>();
  private started = false;
  private restoreStarted = false;
  private directorRuns = 0;
  private directorRunning = false;
  private directorDone = false;
  private sessionSaver: TextSaver;
  private historySaver: TextSaver;
  private menuSaver: TextSaver;
  private stateTimer: ReturnType<typeof setTimeout> | null = null;
  private lastOwn: string | null = null;
  private timers: Array<ReturnType<typeof setInterval>> = [];
  private unlisten: Array<() => void> = [];
  readonly entered = new Map<number, number>();
  /** When each start step ended, in milliseconds since the page's navigation began. */
  readonly marks: Record<string, number> = {};

  mark(step: string): void {
    if (!(step in this.marks)) this.marks[step] = typeof performance !== "undefined" ? performance.now() : 0;
  }

  constructor(
    private core: Core,
    private env: PageEnv,
    store?: AppStore,
  ) {
    this.kind = windowKind(env.search);
    this.name = windowName(this.kind);
    this.store = store ?? createAppStore({ now: env.now });
    this.drawn = (env.now ?? Date.now)();
    this.lang = new Lang({
      fetchTable: (code) => core.command("locale_text", { code }) as Promise<string | null>,
      preferred: env.preferred,
      document: env.document,
    });
    this.lang.subscribe(() => this.changed());
    const name = this.name;
    this.sessionSaver = new TextSaver((body) => core.command("session_write", { name, body }));
    this.historySaver = new TextSaver((body) => core.command("history_write", { name, body }));
    this.menuSaver = new TextSaver((titles) => core.command("menu_tabs", { titles: titles as string[] }));
    if (isPageWindow(this.kind)) {
      const s = this.store.getState();
      s.setView(s.activeBlock, "web:" + this.kind.page);
    }
  }

  get isPage(): boolean {
    return isPageWindow(this.kind);
  }

  subscribe = (fn: () => void): (() => void) => {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  };
  snapshot = (): number => this.version;

  changed(): void {
    this.version++;
    for (const fn of [...this.listeners]) this.guarded("page listener", fn);
    this.scheduleState();
  }

  /**
   * A store listener that cannot take the others down with it: a damaged
   * record breaks the view that draws it (its card reports the fault), not
   * every watcher of the store.
   */
  watchStore(fn: (s: AppState, prev: AppState) => void): () => void {
    return this.store.subscribe((s, prev) => this.guarded("store listener", () => fn(s, prev)));
  }

  private guarded(what: string, fn: () => void): void {
    try {
      fn();
    } catch (err) {
      this.log(`${what}: ${messageOf(err)}`);
    }
  }

  log(line: string): void {
    this.core.command("log_front", { message: line }).catch(() => undefined);
  }

  /** Hands a fault to the core's fault reports, unless it is not worth one. */
  reportFault(kind: string, module: string, message: string, place = ""): void {
    if (!reportable(message)) return;
    this.core.invoke("faults_record", { kind, module, message, place }).catch(() => undefined);
  }

  /** An uncaught error or rejection anywhere in the page. */
  pageFault(word: "error" | "promise", err: unknown): void {
    const message = messageOf(err);
    const stack = err instanceof Error && err.stack ? err.stack : "";
    this.log(`${word}: ${message}\n${stack}`);
    this.reportFault(word === "error" ? "panel" : "promise", "window", message, stack);
  }

  /** Merges a patch into settings.json; not written while a team block acts (a patch with an expectation fails then). */
  async mergeSettings(patch: Record<string, unknown>, expected?: Record<string, unknown>): Promise<void> {
    const refused = settingsWriteRefused("settings.json");
    if (refused !== null) {
      this.log(`settings: ${refused}`);
      if (expected) throw new Error(refused);
      return;
    }
    await this.core.command("config_merge", { rel: "settings.json", patch, ...(expected ? { expected } : {}) });
  }

  /** Writes a whole settings file (keys.json, buttons.json); not written while a team block acts. */
  async writeSettingsFile(rel: string, body: unknown): Promise<void> {
    const refused = settingsWriteRefused(rel);
    if (refused !== null) {
      this.log(`settings: ${refused}`);
      return;
    }
    await this.core.command("config_write", { rel, body });
  }

  /** A small note of the page's own in settings.json; skipped while a team block acts. */
  async noteSettings(patch: Record<string, unknown>): Promise<void> {
    const skipped = settingsNoteSkipped();
    if (skipped !== null) {
      this.log(`settings: ${skipped}`);
      return;
    }
    await this.core.command("config_merge", { rel: "settings.json", patch }).catch(() => undefined);
  }

  /** A command of the core's table; its failure goes to the caller. */
  call<K extends CommandName>(cmd: K, args: CommandArgs[K]): Promise<unknown> {
    return this.core.command(cmd, args);
  }

  /** A command outside the table (the shell's own, or one whose owner is not built yet); its failure goes to the caller. */
  callOther<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
    return this.core.invoke<T>(cmd, args);
  }

  /** Listens to a core event for the page's life. */
  listen(event: string, fn: (payload: unknown) => void): void {
    this.on(event, fn);
  }

  /** The shell's label of this window. */
  get label(): string {
    return this.core.label();
  }

  /** The first draw: the gate is set up and the core is asked what needs no configuration. */
  start(): void {
    if (this.started) return;
    this.started = true;
    const core = this.core;
    const pageStarted = this.env.pageStarted ?? (() => core.command("pty_page_start", {}));
    pageStarted().then(
      () => this.gate.coreAnswered(),
      () => this.gate.coreAnswered(),
    );
    setTimeout(() => this.gate.release(), GATE_WAIT_MS);
    (core.command("shell_program", {}) as Promise<string>).then((p) => this.store.setState({ shell: typeof p === "string" ? p : "" }), () => undefined);
    core.invoke<unknown[]>("ssh_hosts").then((h) => Array.isArray(h) && this.store.getState().setSshHosts(h), () => undefined);
    this.menuSaver.save(this.titles());
    this.lastOwn = this.ownIds();
    if (!this.isPage) {
      this.readStates();
      this.timers.push(setInterval(() => this.readStates(), 5000));
      this.on("state://changed", () => this.readStates());
    }
    this.on("state://gone", () => void this.states.rewriteAll());
    this.on("config://changed", () => void this.readConfig());
    this.on("pty://entered", (p) => {
      const id = typeof p === "number" ? p : Number((p as { id?: unknown })?.id);
      if (Number.isInteger(id)) this.entered.set(id, (this.env.now ?? Date.now)());
    });
    this.on("web-returning", (p) => this.webReturning(p));
    this.on("leaving", () => this.reportLeaving());
    this.on("leaving-ask", (p) => {
      const o = (p ?? {}) as Partial<LeavingLists>;
      this.leaving = { busy: Array.isArray(o.busy) ? o.busy : [], unsaved: Array.isArray(o.unsaved) ? o.unsaved : [] };
      this.changed();
    });
    this.on("staying", () => {
      this.leaving = null;
      this.changed();
    });
    this.watchStore((s, prev) => this.storeChanged(s, prev));
    void this.readConfig();
  }

  private on(event: string, fn: (payload: unknown) => void): void {
    this.core.listen(event, fn).then(
      (off) => this.unlisten.push(off),
      () => undefined,
    );
  }

  stop(): void {
    for (const t of this.timers) clearInterval(t);
    for (const off of this.unlisten.splice(0)) off();
    if (this.stateTimer) clearTimeout(this.stateTimer);
  }

  private titles(): string[] {
    return this.store.getState().tabs.map((t) => t.title);
  }

  private ownIds(): string {
    const ids = new Set<number>();
    for (const t of this.store.getState().tabs) for (const b of leaves(t.root)) ids.add(b.id);
    return JSON.stringify([...ids].sort((a, b) => a - b));
  }

  /** Reads the other windows' states again (the board and the palette ask); a failure keeps the last ones. */
  readOtherStates(): void {
    if (!this.isPage) this.readStates();
  }

  private readStates(): void {
    (this.core.command("states_read", {}) as Promise<Array<{ name?: string | null }>>).then(
      (list) => {
        this.otherStates = (Array.isArray(list) ? list : []).filter((e) => (e?.name ?? null) !== this.name);
        this.updateBadge();
      },
      () => undefined,
    );
  }

  private badgeSent = { count: 0, label: "" };
  private badgeFailed = false;

  /** The Dock badge: agents waiting across the windows, and the open questions as "?" or "N?". */
  private updateBadge(): void {
    if (this.isPage || !this.config || this.otherStates === null) return;
    const { count, label } = dockBadge(this.otherStates);
    if (count === this.badgeSent.count && label === this.badgeSent.label) return;
    this.badgeSent = { count, label };
    this.core.command("dock_badge", { count, label }).catch((err: unknown) => {
      if (this.badgeFailed) return;
      this.badgeFailed = true;
      this.log(`dock badge: ${messageOf(err)}`);
    });
  }

  /** Reads the configuration: the language first, then the store's setters, then the views. */
  async readConfig(): Promise<void> {
    let raw: Config;
    try {
      raw = await (this.core.command("config_read", {}) as Promise<Config>);
    } catch (err) {
      this.pageFault("promise", err);
      return;
    }
    const settings = withDefaults(raw?.settings, PAGE_DEFAULTS);
    await this.lang.apply(typeof settings.language === "string" ? settings.language : "auto");
    const config: Config = { ...raw, settings };
    const s = this.store.getState();
    const win = (settings.window ?? {}) as Record<string, unknown>;
    s.setAgents((raw.agents ?? {}) as never);
    s.setHideForFile(Array.isArray(win.hideForFile) ? (win.hideForFile as string[]) : []);
    s.setFilesSide(win.filesSide === "right" ? "right" : "left");
    s.setDockSide(String(raw.buttons?.dock ?? "right"));
    s.setWidths((win.widths ?? {}) as Record<string, unknown>);
    s.setPlaces((win.places ?? {}) as Record<string, unknown>);
    s.setShares((win.shares ?? {}) as Record<string, unknown>);
    const fontSize = Number(((settings.term ?? {}) as Record<string, unknown>).fontSize);
    s.setFontSize(fontSize > 0 ? fontSize : 14);
    s.setRestoreCwd(((settings.shell ?? {}) as Record<string, unknown>).restoreCwd !== false);
    this.config = config;
    this.effective = mergeOverrides(settings, this.overrides);
    this.store.beside.config = config;
    this.store.beside.settings = this.effective;
    // The first-start question closes once the file shows a profile.
    if (this.profileAsked && settings.profile && !this.profileReopened) this.profileAsked = false;
    this.mark("config");
    this.changed();
    void this.runDirector();
    void this.checkChanges();
    if (!this.restoreStarted) {
      this.restoreStarted = true;
      void this.restoreSequence();
    }
  }

  private profileReopened = false;

  /** Whether the profile question shows. */
  get profileAsk(): boolean {
    const p = this.config?.settings.profile;
    return this.profileAsked || !p;
  }

  askProfile(): void {
    this.profileAsked = true;
    this.profileReopened = true;
    this.changed();
  }

  closeProfile(): void {
    this.profileAsked = false;
    this.profileReopened = false;
    this.changed();
  }

  /** Whether the work-folder question shows. */
  get folderAsk(): boolean {
    const s = this.config?.settings;
    if (!s || !s.profile || this.folderAnswered) return false;
    return !((s.shell ?? {}) as Record<string, unknown>).cwd;
  }

  private async runDirector(): Promise<void> {
    if (this.directorRunning || this.directorDone || this.directorRuns >= 3 || !this.config) return;
    this.directorRunning = true;
    this.directorRuns++;
    let end: DirectorEnd;
    try {
      end = await chooseDirector(this.config.settings.director, {
        installed: (key) => this.core.invoke("agent_installed", { key }),
        merge: (patch, expected) => this.mergeSettings(patch, expected),
        log: (line) => this.log(line),
        now: () => new Date((this.env.now ?? Date.now)()),
      });
    } finally {
      this.directorRunning = false;
    }
    if (end !== "not known" && end !== "refused") this.directorDone = true;
  }

  private async appVersion(): Promise<string> {
    return this.core.invoke<string>("plugin:app|version");
  }

  private async checkChanges(): Promise<void> {
    const seen = String(((this.config?.settings.changes ?? {}) as Record<string, unknown>).seen ?? "");
    let version: string;
    try {
      version = await this.appVersion();
    } catch {
      return;
    }
    if (seen === "") await this.noteSettings({ changes: { seen: version } });
    else if (seen !== version) this.showChanges();
  }

  showChanges(): void {
    if (this.changesOpen) return;
    this.changesOpen = true;
    this.store.getState().veil(1);
    this.changed();
  }

  async closeChanges(): Promise<void> {
    if (!this.changesOpen) return;
    this.changesOpen = false;
    this.store.getState().veil(-1);
    this.changed();
    let version: string;
    try {
      version = await this.appVersion();
    } catch {
      return;
    }
    await this.noteSettings({ changes: { seen: version } });
  }

  /** Once per page, as soon as the configuration is known. */
  async restoreSequence(): Promise<void> {
    if (this.isPage) {
      this.gate.force();
      this.env.restoreEnded?.();
      return;
    }
    const core = this.core;
    const alivePromise = (core.command("keepers_alive", {}) as Promise<number[]>).then(
      (v) => (Array.isArray(v) ? v : []),
      () => [] as number[],
    );
    const mine = storeFiles(this.name);
    this.on("sorvin-desk-store-back", (p) => {
      const files = Array.isArray(p) ? p : [p];
      if (files.some((f) => typeof f === "string" && mine.includes(f))) this.env.reload();
    });
    let session: SessionBody | null;
    const [alive, read] = await Promise.all([
      alivePromise,
      (core.command("session_read", { name: this.name }) as Promise<SessionBody | null>).then(
        (v) => ({ ok: true as const, v }),
        () => ({ ok: false as const, v: null }),
      ),
    ]);
    if (!read.ok) {
      this.sessionFailed = true;
      this.gate.force();
      this.env.restoreEnded?.();
      this.changed();
      return;
    }
    session = read.v && typeof read.v === "object" ? read.v : null;
    let redraw = false;
    try {
      redraw = this.env.storage?.getItem(REDRAW_KEY) === "1";
      this.env.storage?.removeItem(REDRAW_KEY);
    } catch {
      redraw = false;
    }
    const plan = restorePlan(this.config?.settings ?? {}, session, redraw, alive);
    let restoredTabs: Tab[] | null = null;
    if (plan.restore && session) {
      try {
        const cleaned = cleanSession(await this.sessionMovedHome(session));
        this.store.getState().restore(cleaned);
        restoredTabs = this.store.getState().tabs;
      } catch (err) {
        this.log(`restore: ${messageOf(err)}`);
        restoredTabs = null;
      }
    }
    this.restored = true;
    this.mark("restored");
    this.gate.release();
    this.env.restoreEnded?.();
    try {
      if (redraw) this.takeReviewNotes();
      else this.env.sessionStorage?.removeItem(REVIEW_NOTES_KEY);
    } catch {
      /* the review notes are the review notes' own */
    }
    if (alive.length > 0) {
      const { keep, sweep } = keepersToKeep(alive, restoredTabs);
      if (sweep) core.command("keepers_sweep", { keep }).catch(() => undefined);
    }
    const hidden = session && Array.isArray(session.hiddenForFile) ? (session.hiddenForFile as string[]) : [];
    if (hidden.length) this.store.getState().setHiddenForFile(hidden);
    this.overrides = plan.overrides;
    this.effective = mergeOverrides(this.config?.settings ?? {}, this.overrides);
    this.store.beside.settings = this.effective;
    // Views hidden for a file come back once the window is restored.
    const owed = this.store.getState().hiddenForFile;
    for (const view of owed) this.store.getState().openView(view);
    if (owed.length) this.store.getState().setHiddenForFile([]);
    this.saveSession();
    this.changed();
    try {
      const history = (await core.command("history_read", { name: this.name })) as HistoryEntry[] | null;
      if (Array.isArray(history) && history.length) this.store.getState().setHistory(history);
      this.historyLoaded = true;
    } catch {
      // A history that could not be read is not replaced by an empty one.
    }
  }

  /** Paths of a session written on another machine, brought home; a failed check leaves the session as it is. */
  private async sessionMovedHome(session: SessionBody): Promise<SessionBody> {
    const paths = sessionPaths(session);
    if (paths.length === 0) return session;
    try {
      const found = await this.core.invoke<unknown>("fs_exists", { paths });
      const home = await this.core.invoke<string>("fs_home");
      if (!Array.isArray(found) || typeof home !== "string" || home === "") return session;
      const there = new Set(paths.filter((_, i) => found[i] === true));
      const { session: out, moved } = moveHome(session, (p) => there.has(p), home);
      if (moved > 0) this.log(`session: ${moved} path(s) from another machine moved home`);
      return out;
    } catch {
      return session;
    }
  }

  /** Opens a file in a window of its own, unless the actions are held. */
  async openFileAsWindow(path: string): Promise<void> {
    if (this.store.beside.held !== null) return;
    const { name, body } = fileWindowSession(path);
    try {
      await this.core.command("session_write", { name, body });
      await this.core.command("workspace_open", { name });
    } catch {
      /* failures are ignored */
    }
  }

  private takeReviewNotes(): void {
    // The review notes' own feature takes them back; until it is built they stay in session storage.
  }

  private saveSession(): void {
    if (!this.restored || this.sessionFailed || this.isPage) return;
    this.sessionSaver.save(sessionBody(this.store.getState(), { overrides: this.overrides, team: null }));
  }

  private storeChanged(s: AppState, prev: AppState): void {
    if (
      s.tabs !== prev.tabs ||
      s.activeTab !== prev.activeTab ||
      s.activeBlock !== prev.activeBlock ||
      s.fileDir !== prev.fileDir
    ) {
      this.saveSession();
    }
    if (s.history !== prev.history && this.historyLoaded && !this.sessionFailed && !this.isPage) {
      this.historySaver.save(s.history);
    }
    if (s.tabs !== prev.tabs) {
      this.menuSaver.save(s.tabs.map((t) => t.title));
      const own = this.ownIds();
      if (own !== this.lastOwn) {
        this.lastOwn = own;
        this.core.command("pty_sweep_own", { keep: JSON.parse(own) as number[] }).catch(() => undefined);
      }
    }
    if (s.activeTab !== prev.activeTab && (s.blockMenu || s.agentMenu)) {
      s.closeBlockMenu();
      if (s.agentMenu) this.store.setState({ agentMenu: null });
    }
    this.scheduleState();
  }

  /** The window state is written at most once per short while, whatever the burst of changes. */
  private scheduleState(): void {
    if (this.isPage || !this.config || this.stateTimer) return;
    this.stateTimer = setTimeout(() => {
      this.stateTimer = null;
      this.writeState();
    }, STATE_COALESCE_MS);
  }

  writeState(): void {
    if (this.isPage || !this.config) return;
    const body = windowStateBody(this.store.getState(), {
      drawn: this.drawn,
      settings: this.effective,
      dock: String(this.config.buttons?.dock ?? "right"),
      changesOpen: this.changesOpen,
      profileAsk: this.profileAsk,
    });
    void this.states.put(this.name, body);
  }

  private webReturning(p: unknown): void {
    const o = (p ?? {}) as { marker?: unknown; address?: unknown; label?: unknown };
    if (o.label !== this.core.label() || typeof o.address !== "string") return;
    const s = this.store.getState();
    s.showView("web:" + o.address);
    const st = this.store.getState();
    st.setReturning(st.activeBlock, o.marker);
  }

  /** What would be lost if the program quit now, for the quit question. */
  leavingLists(): LeavingLists {
    return leavingLists(this.store.getState());
  }

  reportLeaving(): void {
    const { busy, unsaved } = this.leavingLists();
    this.core.command("leaving_report", { busy, unsaved }).catch(() => undefined);
  }

  async answerLeaving(leave: boolean): Promise<void> {
    this.leaving = null;
    this.changed();
    await this.core.command("leaving_answer", { leave }).catch(() => undefined);
  }

  /** Reloads the page to draw it again, restoring the layout whatever the settings say. */
  redraw(): void {
    try {
      this.env.storage?.setItem(REDRAW_KEY, "1");
    } catch {
      /* a redraw without the flag starts as an ordinary start */
    }
    this.env.reload();
  }

  focusChanged(focused: boolean): void {
    if (!focused) return;
    const signals = (this.effective.signals ?? {}) as Record<string, unknown>;
    if (signals.clearOnFocus !== false) this.store.getState().clearSignals();
  }

  /** A call whose failure the caller does not need: null on failure. */
  invokeQuiet<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T | null> {
    return this.core.invoke<T>(cmd, args).catch(() => null);
  }

  /** A table command whose failure the caller does not need: null on failure. */
  commandQuiet<K extends CommandName>(cmd: K, args: CommandArgs[K]): Promise<unknown> {
    return this.core.command(cmd, args).catch(() => null);
  }

  /** Choosing how the person works: the profile's look and settings, then its starting actions. */
  async chooseProfile(name: string): Promise<void> {
    const profile = profileNamed(name);
    if (!profile) {
      this.log(`profile: there is no profile "${name}"`);
      return;
    }
    const reopened = this.profileReopened;
    this.profileReopened = false;
    if (reopened) this.profileAsked = false;
    this.changed();
    const config = this.config;
    if (!config) return;
    const look = config.looks?.[profile.look];
    const writes = profileWrites(profile, look, config.themes ?? {}, config.buttons);
    try {
      await this.mergeSettings(writes.settings);
      if (writes.buttons) await this.writeSettingsFile("buttons.json", writes.buttons);
    } catch (err) {
      this.log(`profile: not written: ${messageOf(err)}`);
    }
    await this.readConfig();
    for (const action of profile.actions) this.log(`profile: starting action ${action} is not built yet`);
  }

  /** The answer to where work is kept: the setting, the remembered folders, and the active shell moved there. */
  async answerFolder(folder: string): Promise<void> {
    this.folderAnswered = true;
    this.changed();
    const line = cdLine(folder);
    if (line === null) {
      this.log("folder: a folder whose name holds a line break cannot be typed into a shell");
      this.folderAnswered = false;
      this.changed();
      return;
    }
    const win = (this.config?.settings.window ?? {}) as Record<string, unknown>;
    await this.mergeSettings({
      shell: { cwd: folder },
      window: { recentFolders: rememberFolder(win.recentFolders, folder) },
    }).catch((err: unknown) => this.log(`folder: not written: ${messageOf(err)}`));
    const s = this.store.getState();
    const tab = s.tabs.find((t) => t.id === s.activeTab);
    const block = tab && leaves(tab.root).find((b) => b.id === s.activeBlock);
    if (tab?.asleep) s.setOpensIn(s.activeBlock, folder === "~" ? "" : folder);
    else if (block && (block.view ?? "terminal") === "terminal" && !block.tree.some((p) => p !== "")) {
      this.core.command("pty_write", { id: `${this.core.label()}:${block.id}`, data: line }).catch(() => undefined);
    }
    await this.readConfig();
  }
}

function cleanSession(session: SessionBody): SessionBody {
  if (!Array.isArray(session.tabs)) return session;
  const cleanView = (view: string | undefined): string | undefined =>
    view && view.startsWith("web:") ? "web:" + cleanRestoredAddress(view.slice(4)) : view;
  const cleanNode = (n: Tab["root"]): Tab["root"] =>
    n.kind === "block" ? { ...n, view: cleanView(n.view) } : { ...n, children: n.children.map(cleanNode) };
  return { ...session, tabs: session.tabs.map((t) => ({ ...t, root: cleanNode(t.root) })) };
}

/** The badge from the other open windows' states (this window's own waiting agents and questions join once their owners are built). */
export function dockBadge(others: readonly unknown[]): { count: number; label: string } {
  let asks = 0;
  for (const e of others) {
    const entry = (e ?? {}) as { open?: unknown; state?: { asks?: unknown } };
    if (entry.open === false) continue;
    if (Array.isArray(entry.state?.asks)) asks += entry.state.asks.length;
  }
  return { count: 0, label: asks === 0 ? "" : asks === 1 ? "?" : `${asks}?` };
}

export function leavingLists(s: AppState): LeavingLists {
  return { busy: runningAll(s.tabs, s.agents), unsaved: allUnsaved(s.tabs, s.unsaved, s.pageAddress) };
}
