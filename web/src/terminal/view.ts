// One terminal block's view: an xterm.js terminal attached to the block's
// shell session in the core, with the system's own reading of the escape
// sequences that the shell integration, the launchers and the agents print.

import { Terminal, type IDecoration, type IDisposable, type ILink, type IMarker, type ITheme } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { SearchAddon } from "@xterm/addon-search";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Unicode11Addon } from "@xterm/addon-unicode11";
import { invoke, listen, type UnlistenFn, command } from "../shell";
import { fontFamily } from "../../model/terminal/fonts";
import { onlyReplies } from "../../model/terminal/replies";
import {
  cleanRemoteNotice,
  IMAGE_SCAN_TAIL,
  needsImageAddon,
  noticeText,
  Osc99Assembler,
  parseOsc52,
  parseOsc777,
  parseOsc9,
  parseOsc99,
  parsePromptMark,
} from "../../model/terminal/osc";
import { countHits, findInvisible, rowMarks, type RowCell } from "../../model/terminal/invisible";
import { trimGutter } from "../../model/terminal/gutter";
import { findPaths, resolvePath, searchable, searchBases, type PathMatch } from "../../model/terminal/links";
import { runCommandLine } from "../../model/terminal/runs";
import { alternateCells, AlternateTimes, thinMarks, timeCells, type TimeCell } from "../../model/terminal/timeColumn";
import type { TypingRules } from "../../model/terminal/typing";
import { firstNewPort } from "../../model/terminal/ports";
import { TypeLikeApp } from "./typing";
import { mayHoldRtl, rtlRuns } from "../../model/terminal/bidi";
import { FlowWriter } from "../../model/terminal/flow";
import { fontsReady, startGate } from "./gate";
import { isCmd } from "./keys";
import {
  clipboardWrite,
  confirmProgramCopy,
  forgetBlockClipboard,
  knownCount,
  nextSequence,
  programCopy,
  programCopyOnClipboard,
  recordProgramCopy,
  showCopiedNote,
  askCount,
} from "./clipboard";
import { forgetInvisibleCount, promptedBlocks, runs, setInvisibleCount, terminals, type TerminalOffer } from "./registry";
import { t } from "./words";

export type Settings = Record<string, unknown>;

export type { TypingRules };

export interface ViewOptions {
  block: number;
  /** The window's label: the session id is "<label>:<block>". */
  label: string;
  element: HTMLElement;
  /** Where the time column draws, beside the terminal. */
  timeColumn?: HTMLElement | null;
  settings: Settings;
  theme?: Record<string, string>;
  active: boolean;
  cwd?: string | null;
  host?: string;
  /** The line typed once the shell is there (an agent's start, "ssh <host>\n"). */
  autostart?: string | null;
  /** A line owed from before a reload takes the start line's place; consumed when read. */
  takeOwedLine?: () => string | undefined;
  oweLine?: (line: string) => void;
  wiresLinks?: boolean;
  run?: { id: string; command: string; shell: string };
  typingRules?: () => TypingRules | null;
  /** Redraw the block's chrome (marks, summary). */
  onChrome?: () => void;
  onCwd?: (folder: string) => void;
  onRunning?: (name: string | null, tree: string[]) => void;
  onNotice?: (text: string) => void;
  onFind?: () => void;
  blockStillShown?: () => boolean;
  /** Opens an address the way the window opens any address the person gives. */
  openAddress?: (address: string) => void;
  /** Whether a page block in any tab already shows the address. */
  pageShows?: (address: string) => boolean;
}

interface PromptEntry {
  prompt: IMarker;
  output?: IMarker;
  end?: IMarker;
  code: number | null;
  mark?: IDecoration;
}

const MAX_PROMPTS = 600;
const SHELL_NAME = /^-?(zsh|bash|fish|sh|nu|tcsh)$/;
const setting = (s: Settings, key: string): unknown => (s.term as Record<string, unknown> | undefined)?.[key];
const pick = <T>(v: unknown, fallback: T): T => (v === undefined || v === null || typeof v !== typeof fallback ? fallback : (v as T));
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The terminal's options from the `term` settings. */
export function terminalOptions(s: Settings) {
  return {
    fontFamily: fontFamily(setting(s, "font")),
    fontSize: pick(setting(s, "fontSize"), 14),
    lineHeight: pick(setting(s, "lineHeight"), 1),
    letterSpacing: pick(setting(s, "letterSpacing"), 0),
    cursorStyle: pick(setting(s, "cursorStyle"), "bar") as "bar" | "block" | "underline",
    cursorBlink: pick(setting(s, "cursorBlink"), true),
    cursorWidth: pick(setting(s, "cursorWidth"), 1),
    scrollback: pick(setting(s, "scrollback"), 10000),
    tabStopWidth: pick(setting(s, "tabStopWidth"), 8),
    scrollSensitivity: pick(setting(s, "scrollSensitivity"), 1),
    smoothScrollDuration: pick(setting(s, "smoothScroll"), false) ? 120 : 0,
    drawBoldTextInBrightColors: pick(setting(s, "boldIsBright"), true),
    minimumContrastRatio: pick(setting(s, "minimumContrast"), 4.5),
    macOptionIsMeta: pick(setting(s, "altIsMeta"), false),
    wordSeparator: pick(setting(s, "wordSeparators"), " ()[]{}',\"`─"),
  };
}

const THEME_KEYS: Array<[string, keyof ITheme]> = [
  ["term.bg", "background"],
  ["term.fg", "foreground"],
  ["term.cursor", "cursor"],
  ["term.selection", "selectionBackground"],
  ...(["black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"] as const).flatMap((c): Array<[string, keyof ITheme]> => [
    [`term.${c}`, c],
    [`term.bright${c[0]!.toUpperCase()}${c.slice(1)}`, `bright${c[0]!.toUpperCase()}${c.slice(1)}` as keyof ITheme],
  ]),
];

export function terminalTheme(theme: Record<string, string> | undefined): ITheme {
  const out: Record<string, string> = {};
  for (const [key, name] of THEME_KEYS) if (theme?.[key]) out[name] = theme[key]!;
  if (theme?.["term.bg"]) out.cursorAccent = theme["term.bg"];
  return out as ITheme;
}

export class TerminalView {
  readonly id: string;
  readonly terminal: Terminal;
  /** Every write to the terminal goes through it, so that a flood is never more than the terminal holds. */
  private out: FlowWriter;
  private fit = new FitAddon();
  private search = new SearchAddon();
  private disposables: IDisposable[] = [];
  private unlisteners: UnlistenFn[] = [];
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private mounted = false;
  private settings: Settings;

  /** True from the replay event until the microtask after its parse ended (marks, time column). */
  private replaying = false;
  /** True exactly while replayed text is being parsed (escape handlers, reply filter). */
  private parsingReplay = false;

  private prompts: PromptEntry[] = [];
  private launch: { key: string; marker: IMarker } | null = null;
  private osc99 = new Osc99Assembler();
  private osc99Timers = new Map<string, ReturnType<typeof setTimeout>>();

  // the image gate
  private imageState: "none" | "loading" | "loaded" | "through" = "none";
  private imageQueue: Array<{ text: string; done?: () => void }> = [];
  private scanTail = "";

  // the poll
  private fastPasses = 0;
  private cwdReads = 1;
  private lastProgram: string | null = null;
  private lastPortsAt = 0;
  private ports: number[] = [];
  private seenPorts = new Set<number>();
  private wake: (() => void) | null = null;
  private lastSize = "";
  private resizeTimer: ReturnType<typeof setTimeout> | null = null;
  private cwd: string | null;
  private home: string | null = null;

  // the start line and the run
  private startLinePending: (() => void) | null = null;
  private awaitingEnd = false;

  // copying
  private lastSelection = "";
  private lastSelectionAt = 0;
  private rightClick = false;

  // the time column
  private timeMarks: Array<{ marker: IMarker; time: number; id: number }> = [];
  private timeMarkId = 0;
  private timeFrame = 0;
  private lastBufferLength = 0;
  private altTimes = new AlternateTimes();
  /** Until then, what the alternate screen shows follows a resize or a switch of screens, and is not new. */
  private altQuietUntil = 0;
  private altFresh = true;
  private altTimer: ReturnType<typeof setTimeout> | null = null;
  private typing: TypeLikeApp;

  // invisible marks
  private invisibleMarks: Array<{ marker: IMarker; decos: IDecoration[] }> = [];
  private invisibleSignature = "";
  private invisibleTimer: ReturnType<typeof setTimeout> | null = null;
  private countTimer: ReturnType<typeof setTimeout> | null = null;
  private lastOutputAt = 0;

  private linkCache = new Map<string, { exists: boolean; at: number }>();
  private timingOn = false;
  private timing = { ms: 0, bytes: 0, loggedAt: 0 };

  constructor(private o: ViewOptions) {
    this.id = `${o.label}:${o.block}`;
    this.settings = o.settings;
    this.timestampsOn = pick(setting(o.settings, "timestamps"), true);
    this.cwd = o.cwd ?? null;
    this.terminal = new Terminal({
      ...terminalOptions(o.settings),
      theme: terminalTheme(o.theme),
      allowProposedApi: true,
      windowOptions: pick(setting(o.settings, "images"), true)
        ? { getWinSizePixels: true, getCellSizePixels: true, getWinSizeChars: true }
        : {},
      linkHandler: {
        activate: (event, uri) => this.openHyperlink(event, uri),
        allowNonHttpProtocols: true,
      },
    });
    this.out = new FlowWriter({
      write: (data, parsed) => {
        if (this.rtlWanted && mayHoldRtl(data)) this.joinRtl();
        this.terminal.write(data, parsed);
      },
    });
    this.typing = new TypeLikeApp(
      this.terminal,
      o.element,
      () => o.typingRules?.() ?? null,
      (data) => this.type(data),
      (line) => this.log(`${line} (block ${o.block})`),
    );
  }

  private get remote(): boolean {
    return this.o.host !== undefined;
  }

  private log(message: string): void {
    command("log_front", { message }).catch(() => undefined);
  }

  private later(fn: () => void, ms: number): ReturnType<typeof setTimeout> {
    const h = setTimeout(() => {
      this.timers.delete(h);
      fn();
    }, ms);
    this.timers.add(h);
    return h;
  }

  private rtlWanted = false;

  private joinRtl(): void {
    this.rtlWanted = false;
    const term = this.terminal;
    const joiner = term.registerCharacterJoiner((text) => rtlRuns(text));
    this.disposables.push({ dispose: () => term.deregisterCharacterJoiner(joiner) });
  }

  /** Builds the terminal, attaches it to the core's session and starts the shell once the page's gate opens. */
  async mount(): Promise<void> {
    this.mounted = true;
    const term = this.terminal;
    const s = this.settings;

    // 2. writers, escape-sequence handlers, addons, element, keys, column, marks
    this.disposables.push(
      term.parser.registerOscHandler(9, (p) => this.onNotice(parseOsc9(p))),
      term.parser.registerOscHandler(99, (p) => this.onOsc99(p)),
      term.parser.registerOscHandler(777, (p) => this.onOsc777(p)),
      term.parser.registerOscHandler(52, (p) => this.onOsc52(p)),
      term.onBell(() => this.onBell()),
    );
    term.loadAddon(this.fit);
    term.loadAddon(new WebLinksAddon((event, uri) => this.openAddress(event, uri)));
    const unicode = new Unicode11Addon();
    term.loadAddon(unicode);
    term.unicode.activeVersion = "11";
    this.disposables.push(term.registerLinkProvider({ provideLinks: (y, cb) => this.providePathLinks(y, cb) }));
    await fontsReady();
    if (!this.mounted) return;
    term.open(this.o.element);
    const input = term.textarea;
    if (input) {
      input.setAttribute("autocomplete", "off");
      input.setAttribute("autocorrect", "off");
      input.setAttribute("autocapitalize", "off");
      input.setAttribute("spellcheck", "false");
      input.setAttribute("data-autofill", "off");
    }
    term.attachCustomKeyEventHandler((e) => this.onKey(e));
    // The window's copy (Super+C reaches the page as the document's copy event).
    const onCopy = (e: ClipboardEvent) => this.onCopyEvent(e);
    this.o.element.addEventListener("copy", onCopy, true);
    this.disposables.push({ dispose: () => this.o.element.removeEventListener("copy", onCopy, true) });
    // Typing like an app: pastes over a selection in the input erase it first; clicks move the cursor.
    const onPaste = (e: ClipboardEvent) => this.onPasteEvent(e);
    const onDown = (e: MouseEvent) => {
      this.rightClick = e.button === 2;
      this.typing.onMouseDown(e);
    };
    const onUp = (e: MouseEvent) => {
      this.typing.onMouseUp(e);
      if (e.button === 2) setTimeout(() => (this.rightClick = false), 0);
    };
    this.o.element.addEventListener("paste", onPaste, true);
    this.o.element.addEventListener("mousedown", onDown, true);
    this.o.element.addEventListener("mouseup", onUp, true);
    this.disposables.push({
      dispose: () => {
        this.o.element.removeEventListener("paste", onPaste, true);
        this.o.element.removeEventListener("mousedown", onDown, true);
        this.o.element.removeEventListener("mouseup", onUp, true);
      },
    });
    // The joiner is asked for every drawn row, and reads the whole row for it; it is put in place
    // with the first text that may hold a right-to-left run, before that text reaches the terminal.
    this.rtlWanted = setting(s, "bidi") !== false;
    this.disposables.push(
      term.onData((d) => this.onData(d)),
      term.onSelectionChange(() => this.onSelection()),
      term.onLineFeed(() => this.onLineFeed()),
      term.onWriteParsed(() => this.afterWrite()),
      term.onRender(() => {
        this.drawTimesSoon();
        this.planInvisibleMarks();
      }),
      term.onScroll(() => {
        this.drawTimesSoon();
        this.planInvisibleMarks();
      }),
      term.buffer.onBufferChange(() => {
        this.altQuietUntil = Date.now() + 250;
        this.altFresh = true;
        this.drawTimesSoon();
      }),
    );

    // 3. find, prompt marks, renderer, size, focus
    term.loadAddon(this.search);
    this.disposables.push(term.parser.registerOscHandler(133, (p) => this.onOsc133(p)));
    if (setting(s, "render") === "gpu") {
      import("@xterm/addon-webgl")
        .then(({ WebglAddon }) => this.mounted && term.loadAddon(new WebglAddon()))
        .catch(() => undefined);
    }
    if (setting(s, "ligatures") === true) {
      // The addon reads the font's ligature tables from the system's font files; a web view without
      // local font access gives it none, and the terminal then draws every cell on its own.
      import("@xterm/addon-ligatures")
        .then(({ LigaturesAddon }) => this.mounted && term.loadAddon(new LigaturesAddon()))
        .catch((err: unknown) => this.log(`[term] block ${this.o.block}: no ligatures: ${String(err)}`));
    }
    this.observeSize();
    if (this.o.active) term.focus();
    this.register();
    this.planInvisibleMarks();
    command<boolean>("timing_on", {})
      .then((on) => (this.timingOn = on === true))
      .catch(() => undefined);
    command<string>("fs_home", {})
      .then((h) => (this.home = typeof h === "string" ? h : null))
      .catch(() => undefined);

    // 4. events, then the gate, then the spawn
    const on = async <T>(name: string, fn: (payload: T) => void) => {
      const off = await listen<T>(`${name}/${this.id}`, (e) => fn(e.payload));
      if (this.mounted) this.unlisteners.push(off);
      else off();
    };
    await on<string>("pty://output", (text) => this.onOutput(text));
    await on<string>("pty://replay", (text) => this.onReplay(text));
    await on<number | null>("pty://exit", (code) => this.onExit(code));
    await on<unknown>("pty://entered", () => {
      this.cwdReads = 2;
      this.fastPasses = 4;
      this.wake?.();
    });
    await startGate();
    if (!this.mounted) return;
    const size = { cols: term.cols, rows: term.rows };
    this.lastSize = `${size.cols}x${size.rows}`;
    const spawn = command("pty_spawn", { id: this.id, ...size, cwd: this.cwd ?? undefined, host: this.o.host });
    if (this.remote) {
      spawn.catch((err: unknown) => {
        let words = String(err);
        try {
          const parsed = JSON.parse(words) as { words?: string };
          if (parsed.words) words = parsed.words;
        } catch {
          // the refusal is plain text
        }
        this.out.write(`\r\n\x1b[2m[${words}]\x1b[0m\r\n`);
      });
    } else await spawn;
    if (!this.mounted) return;
    this.startLine();
    if (this.o.run) this.startRun(this.o.run.id, this.o.run.command, this.o.run.shell);
    void this.poll();
  }

  /** Stops everything; detaches when the block lives on elsewhere, else ends its shell. */
  dispose(): void {
    if (!this.mounted) return;
    this.mounted = false;
    this.wake?.();
    for (const h of this.timers) clearTimeout(h);
    for (const h of this.osc99Timers.values()) clearTimeout(h);
    if (this.resizeTimer) clearTimeout(this.resizeTimer);
    if (this.invisibleTimer) clearTimeout(this.invisibleTimer);
    if (this.countTimer) clearTimeout(this.countTimer);
    if (this.altTimer) clearTimeout(this.altTimer);
    cancelAnimationFrame(this.timeFrame);
    this.startLinePending = null;
    for (const off of this.unlisteners) off();
    for (const d of this.disposables) d.dispose();
    this.resizeObserver?.disconnect();
    const kept = this.o.blockStillShown?.() ?? false;
    (kept ? command("pty_detach", { id: this.id }) : command("pty_kill", { id: this.id })).catch(() => undefined);
    if (!kept) {
      forgetBlockClipboard(this.o.block);
      if (this.o.run) runs.forget(this.o.run.id);
    }
    promptedBlocks.delete(this.o.block);
    if (terminals.get(this.o.block)?.terminal === this.terminal) terminals.delete(this.o.block);
    forgetInvisibleCount(this.o.block);
    this.terminal.dispose();
  }

  /** A change of settings or theme reaches the live terminal. */
  update(settings: Settings, theme: Record<string, string> | undefined): void {
    this.settings = settings;
    this.timestampsOn = pick(setting(settings, "timestamps"), true);
    Object.assign(this.terminal.options, terminalOptions(settings), { theme: terminalTheme(theme) });
    this.invisibleSignature = "";
    this.planInvisibleMarks();
    this.fitSoon();
  }

  setCwd(cwd: string | null): void {
    this.cwd = cwd;
  }

  focus(): void {
    this.terminal.focus();
  }

  // ---------------------------------------------------------------- output

  private onOutput(text: string): void {
    this.startLinePending?.();
    this.scheduleCount();
    const started = this.timingOn ? performance.now() : 0;
    this.gateWrite(text, this.timingOn ? () => this.timed(started, text.length) : undefined);
  }

  private timed(started: number, bytes: number): void {
    this.timing.ms += performance.now() - started;
    this.timing.bytes += bytes;
    const now = Date.now();
    if (now - this.timing.loggedAt < 1000) return;
    this.timing.loggedAt = now;
    this.log(`[timing] the terminal parsing output: ${Math.round(this.timing.ms)} ms for ${this.timing.bytes} bytes`);
  }

  private onReplay(text: string): void {
    this.startLinePending?.();
    this.replaying = true;
    this.gateWrite("", () => {
      this.parsingReplay = true;
    });
    this.gateWrite(text, () => {
      this.parsingReplay = false;
      queueMicrotask(() => {
        this.replaying = false;
      });
    });
    this.scheduleCount();
  }

  private onExit(code: number | null): void {
    const tail = code ? `: ${code}` : "";
    this.out.write(`\r\n\x1b[2m[${t("the shell has finished")}${tail}]\x1b[0m\r\n`);
  }

  /** Output waits while the image addon loads for a sequence that needs it. */
  private gateWrite(text: string, done?: () => void): void {
    if (!this.mounted) return;
    if (this.imageState === "loading") {
      this.imageQueue.push({ text, done });
      return;
    }
    if (this.imageState === "none" && pick(setting(this.settings, "images"), true) && text) {
      if (needsImageAddon(this.scanTail, text)) {
        this.imageState = "loading";
        this.imageQueue.push({ text, done });
        this.loadImageAddon();
        return;
      }
      this.scanTail = text.length >= IMAGE_SCAN_TAIL ? text.slice(-IMAGE_SCAN_TAIL) : (this.scanTail + text).slice(-IMAGE_SCAN_TAIL);
    }
    this.out.write(text, done);
  }

  private loadImageAddon(): void {
    let flushed = false;
    const flush = () => {
      if (flushed || !this.mounted) return;
      flushed = true;
      if (this.imageState === "loading") this.imageState = "through";
      for (const q of this.imageQueue.splice(0)) this.out.write(q.text, q.done);
    };
    this.later(flush, 3000);
    import("@xterm/addon-image")
      .then(({ ImageAddon }) => {
        if (!this.mounted) return;
        this.terminal.loadAddon(new ImageAddon({ sixelSupport: true, iipSupport: true }));
        this.imageState = "loaded";
        flush();
      })
      .catch(flush);
  }

  // ---------------------------------------------------------------- keys and data

  private onData(data: string): void {
    if (this.parsingReplay && onlyReplies(data)) return;
    this.type(data);
    if (!onlyReplies(data)) {
      window.dispatchEvent(new CustomEvent("sorvin-person-keys", { detail: { block: this.o.block, data } }));
      if (data.includes("\r")) {
        this.fastPasses = 4;
        this.wake?.();
      }
    }
  }

  private type(data: string): Promise<unknown> {
    return command("pty_write", { id: this.id, data }).catch(() => undefined);
  }

  private onKey(e: KeyboardEvent): boolean {
    const cmd = isCmd(e);
    // Typing rules of the agent in the block come first; without them keys go to the terminal unchanged.
    if (this.typing.onKey(e, cmd)) return false;
    if (e.type !== "keydown") return !cmd;
    if (cmd) {
      const key = e.key.toLowerCase();
      if (key === "c") {
        this.copy();
        e.preventDefault();
      } else if (key === "v") {
        this.paste();
        e.preventDefault();
      } else if (key === "f") {
        this.o.onFind?.();
        e.preventDefault();
      }
      // Every other Super chord is the window's (its menu and actions), never the shell's.
      return false;
    }
    // Ctrl chords, Alt chords and plain keys go to the shell untouched.
    return true;
  }

  /** A paste over a selection in the agent's input waits for the selection's erase. */
  private onPasteEvent(e: ClipboardEvent): void {
    if (!this.typing.wantsEraseBeforePaste()) return;
    const text = e.clipboardData?.getData("text/plain") ?? "";
    e.preventDefault();
    e.stopImmediatePropagation();
    void this.typing.eraseBeforeInsert("the paste").then(() => text && this.terminal.paste(text));
  }

  /** Before a picture is handed to the agent: the selection it replaces is erased. */
  eraseBeforePicture(): Promise<void> {
    return this.typing.eraseBeforeInsert("the picture");
  }

  // ---------------------------------------------------------------- copying

  private onSelection(): void {
    const text = this.terminal.getSelection();
    this.lastSelection = text;
    if (text) this.lastSelectionAt = nextSequence();
    if (text && pick(setting(this.settings, "copyOnSelect"), false) && !this.rightClick && !this.typing.selectionIsInput()) {
      clipboardWrite(this.trimmed(text)).catch((err: unknown) =>
        this.log(`[copy] block ${this.o.block}: the selection is not on the clipboard: ${String(err)}`),
      );
    }
  }

  private trimmed(text: string): string {
    return pick(setting(this.settings, "copyTrimsGutter"), true) ? trimGutter(text) : text;
  }

  /** The document's copy event inside this terminal: the gutter-trimmed selection, or the program's copy. */
  private onCopyEvent(e: ClipboardEvent): void {
    const text = this.copyText();
    if (text === null) return;
    e.clipboardData?.setData("text/plain", text);
    e.preventDefault();
    e.stopImmediatePropagation();
    void (async () => {
      for (let i = 0; i < 5; i++) {
        await sleep(100);
        await askCount("asked after Cmd+C").catch(() => undefined);
      }
    })();
  }

  /** What a copy gives: the program's copy while a program reads the mouse and no newer selection exists, else the trimmed selection. */
  private copyText(): string | null {
    const own = programCopy(this.o.block);
    if (own && this.terminal.modes.mouseTrackingMode !== "none" && own.at > (this.lastSelection ? this.lastSelectionAt : 0)) {
      return programCopyOnClipboard(this.o.block) ? own.text : null;
    }
    const selection = this.terminal.getSelection();
    return selection ? this.trimmed(selection) : null;
  }

  /** Super+C: the selection, or the text a program copied when the program reads the mouse. */
  copy(): void {
    const block = this.o.block;
    const own = programCopy(block);
    const programReadsMouse = this.terminal.modes.mouseTrackingMode !== "none";
    if (own && programReadsMouse && own.at > (this.lastSelection ? this.lastSelectionAt : 0)) {
      if (own.held) {
        if (programCopyOnClipboard(block)) {
          void clipboardWrite(own.text).catch(() => undefined);
          return;
        }
      } else {
        const known = knownCount();
        const still = programCopyOnClipboard(block);
        this.log(
          `[copy] block ${block}: Cmd+C over the program's copy at count ${own.count}; the clipboard at ${known.count < 0 ? "?" : known.count}, from ${known.by ?? "nobody"} ${known.ago ?? 0} ms ago: ${still ? "answered with it" : "left alone, nothing written"}`,
        );
        return;
      }
    }
    const selection = this.terminal.getSelection();
    if (!selection) return;
    void clipboardWrite(this.trimmed(selection))
      .then(async () => {
        for (let i = 0; i < 5; i++) {
          await sleep(100);
          await askCount("asked after Cmd+C");
        }
      })
      .catch(() => undefined);
  }

  /** Super+V: the clipboard's text typed as a paste. */
  paste(): void {
    const input = this.terminal.textarea;
    input?.focus();
    if (input && document.execCommand("paste")) return;
    navigator.clipboard
      ?.readText()
      .then((text) => text && this.terminal.paste(text))
      .catch(() => undefined);
  }

  // ---------------------------------------------------------------- escape sequences

  private onOsc133(payload: string): boolean {
    const mark = parsePromptMark(payload);
    if (!mark) return false;
    const marker = this.terminal.registerMarker(0);
    if (mark.kind === "launch") {
      if (marker) this.launch = { key: mark.key, marker };
      return true;
    }
    if (!marker) return true;
    if (mark.kind === "prompt") {
      if (!this.replaying) this.promptSeen();
      this.prompts.push({ prompt: marker, code: null });
      while (this.prompts.length > MAX_PROMPTS) {
        const old = this.prompts.shift()!;
        old.prompt.dispose();
        old.output?.dispose();
        old.end?.dispose();
        old.mark?.dispose();
      }
    } else if (mark.kind === "output") {
      const newest = this.prompts[this.prompts.length - 1];
      if (newest && !newest.output) newest.output = marker;
      else marker.dispose();
    } else if (mark.kind === "end") {
      let closed: PromptEntry | undefined;
      for (let i = this.prompts.length - 1; i >= 0; i--) {
        const e = this.prompts[i]!;
        if (e.output && !e.end) {
          closed = e;
          break;
        }
      }
      if (!closed) marker.dispose();
      else {
        closed.end = marker;
        closed.code = mark.code;
        if (!this.replaying) {
          command("event_append", { kind: "command.exit", body: { block: this.o.block, code: mark.code } }).catch(() => undefined);
          if (this.awaitingEnd && this.o.run && mark.code !== null) {
            this.awaitingEnd = false;
            runs.record(this.o.run.id, mark.code);
            command("event_append", { kind: "run.exit", body: { block: this.o.block, run: this.o.run.id, code: mark.code } }).catch(() => undefined);
          }
        }
        if (closed.code) this.drawExitMark(closed);
      }
    } else marker.dispose();
    this.o.onChrome?.();
    return true;
  }

  /** "✗ <code>" at the right edge of the first row of the command that has room for it. */
  private drawExitMark(entry: PromptEntry): void {
    const term = this.terminal;
    const buf = term.buffer.active;
    const label = `✗ ${entry.code}`;
    const col = Math.max(0, term.cols - label.length);
    const top = entry.prompt.line;
    const bottom = entry.end!.line;
    if (top < 0 || bottom < 0) return;
    let row = bottom;
    for (let y = top; y <= bottom; y++) {
      const text = buf.getLine(y)?.translateToString(true) ?? "";
      if (text.length <= col - 1) {
        row = y;
        break;
      }
    }
    const marker = term.registerMarker(row - (buf.baseY + buf.cursorY));
    if (!marker) return;
    const deco = term.registerDecoration({ marker, x: col, width: label.length, layer: "top" });
    if (!deco) return;
    entry.mark = deco;
    deco.onRender((el) => {
      if (el.dataset.drawn) return;
      el.dataset.drawn = "1";
      el.textContent = label;
      el.classList.add("prompt-exit");
      el.title = t("What does this mean? Press to ask the agent");
      el.addEventListener("mousedown", (ev) => {
        ev.stopPropagation();
        ev.preventDefault();
        window.dispatchEvent(
          new CustomEvent("sorvin-explain-error", {
            detail: { block: this.o.block, question: `${t("Explain simply what this error means, and one thing to try")}:\n${this.commandOutput(entry)}` },
          }),
        );
      });
    });
  }

  private commandOutput(entry: PromptEntry): string {
    const buf = this.terminal.buffer.active;
    if (!entry.output || !entry.end || entry.output.line < 0 || entry.end.line < 0) return "";
    const from = Math.max(entry.output.line, entry.end.line - 40);
    const rows: string[] = [];
    for (let y = from; y < entry.end.line; y++) rows.push(buf.getLine(y)?.translateToString(true) ?? "");
    return rows.join("\n").trim().slice(-2000);
  }

  private onNotice(n: { title: string; body: string } | null): boolean {
    if (!n || this.parsingReplay) return true;
    let text = noticeText(n);
    if (this.remote) text = cleanRemoteNotice(text);
    if (!text) return true;
    this.o.onNotice?.(text);
    window.dispatchEvent(new CustomEvent("sorvin-notice", { detail: { block: this.o.block, text } }));
    return true;
  }

  private onOsc99(payload: string): boolean {
    if (this.parsingReplay) return true;
    const piece = parseOsc99(payload);
    if (!piece) return true;
    const waiting = this.osc99Timers.get(piece.id);
    if (waiting) clearTimeout(waiting);
    this.osc99Timers.delete(piece.id);
    const done = this.osc99.add(piece);
    if (done) return this.onNotice(done);
    if (piece.more) {
      this.osc99Timers.set(
        piece.id,
        setTimeout(() => {
          this.osc99Timers.delete(piece.id);
          this.onNotice(this.osc99.flush(piece.id));
        }, 2000),
      );
    }
    return true;
  }

  private onOsc777(payload: string): boolean {
    const r = parseOsc777(payload);
    if (r?.kind === "run-end") {
      if (this.remote) {
        this.log(`[osc] block ${this.o.block}: a run's end from a block on another Mac, not taken`);
        return true;
      }
      if (this.parsingReplay) {
        runs.record(r.run, r.code, true);
        return true;
      }
      runs.record(r.run, r.code);
      command("event_append", { kind: "run.exit", body: { block: this.o.block, run: r.run, code: r.code } }).catch(() => undefined);
      return true;
    }
    if (r?.kind === "notice") return this.onNotice(r);
    return true;
  }

  /** A program's clipboard write: only from live output, and never a read of the clipboard. */
  private onOsc52(payload: string): boolean {
    const block = this.o.block;
    if (setting(this.settings, "osc52") === false) return true;
    if (this.remote) {
      this.log(`[osc52] block ${block}: on another Mac, not written`);
      return true;
    }
    if (this.parsingReplay) {
      this.log(`[osc52] block ${block}: in a replay, not written`);
      return true;
    }
    this.later(() => {
      const read = parseOsc52(payload);
      if ("ignored" in read) {
        this.log(`[osc52] block ${block}: ignored, ${read.ignored}`);
        return;
      }
      // The agent copies the person's selection in its input as they select: kept for Super+C, not written.
      const held = this.typing.heldCopyFor(read.text);
      if (held) {
        recordProgramCopy(block, read.text, -1, held);
        this.log(`[osc52] block ${block}: a selection in the agent's input, kept for Cmd+C, not written`);
        return;
      }
      clipboardWrite(read.text).then(
        (r) => {
          showCopiedNote(block, r.characters);
          recordProgramCopy(block, read.text, r.count);
          confirmProgramCopy(block);
          this.log(`[osc52] block ${block}: ${r.characters} characters written to the clipboard, confirmed`);
        },
        (err: unknown) => this.log(`[osc52] block ${block}: not on the clipboard, nothing said: ${String(err)}`),
      );
    }, 0);
    return true;
  }

  private onBell(): void {
    if (this.parsingReplay) return;
    const name = setting(this.settings, "bell");
    // The sounds' command belongs to the monitor and sound subsystem; until it is in the
    // core's table the call fails, and a bell is silent.
    if (typeof name === "string" && name) invoke("play_sound", { name }).catch(() => undefined);
  }

  // ---------------------------------------------------------------- start line and runs

  private startLine(): void {
    const owed = this.o.takeOwedLine?.();
    const line = owed ?? this.o.autostart ?? undefined;
    if (line === undefined || line === null) return;
    let sent = false;
    const send = async () => {
      if (sent) return;
      sent = true;
      this.startLinePending = null;
      // The links' command belongs to the web pages subsystem; its failure never keeps the line back.
      if (line && (this.o.wiresLinks || owed !== undefined)) await invoke("links_ensure").catch(() => undefined);
      for (let attempt = 0; attempt <= 12; attempt++) {
        if (!this.mounted && attempt > 0) break;
        try {
          await command("pty_write", { id: this.id, data: line, once: true });
          return;
        } catch {
          await sleep(250);
        }
      }
      if (owed !== undefined) this.o.oweLine?.(owed);
    };
    this.startLinePending = () => void send();
    this.later(() => this.startLinePending?.(), 400);
  }

  private promptSeen(): void {
    promptedBlocks.add(this.o.block);
    const waiting = this.runWaiting;
    this.runWaiting = null;
    waiting?.();
  }

  private runWaiting: (() => void) | null = null;

  /** Types a run's command: at the first prompt when the shell marks its prompts, else with its own end sequence. */
  startRun(run: string, text: string, shell: string): void {
    if (!text) return;
    const integrated = /(^|\/)(zsh|bash|fish)$/.test(shell) && pick((this.settings.shell as Settings | undefined)?.integration, true);
    const typeWithRetry = async (data: string) => {
      for (let attempt = 0; attempt <= 12 && this.mounted; attempt++) {
        try {
          await command("pty_write", { id: this.id, data });
          return;
        } catch {
          await sleep(250);
        }
      }
    };
    const plain = () => void typeWithRetry(runCommandLine(text, run, shell));
    if (!integrated) return plain();
    const marked = () => {
      this.awaitingEnd = true;
      void typeWithRetry(text + "\r");
    };
    if (promptedBlocks.has(this.o.block)) return marked();
    let done = false;
    this.runWaiting = () => {
      if (done) return;
      done = true;
      marked();
    };
    this.later(() => {
      if (done) return;
      done = true;
      this.runWaiting = null;
      plain();
    }, 6000);
  }

  // ---------------------------------------------------------------- the poll

  private async poll(): Promise<void> {
    while (this.mounted) {
      let shellOrNone = true;
      try {
        const pid = await command<number | null>("pty_pid", { id: this.id });
        if (typeof pid === "number") {
          const names = (await command<string[]>("proc_tree_names", { pid })) ?? [];
          const program = names.length ? names[names.length - 1]! : null;
          this.o.onRunning?.(program, names);
          shellOrNone = !program || SHELL_NAME.test(program);
          if (!shellOrNone && (program !== this.lastProgram || Date.now() - this.lastPortsAt > 1200)) {
            this.lastPortsAt = Date.now();
            const ports = (await command<number[]>("proc_tree_ports", { pid })) ?? [];
            this.setPorts(ports);
          } else if (shellOrNone && this.ports.length) this.setPorts([]);
          this.lastProgram = program;
          if (this.cwdReads > 0) {
            this.cwdReads--;
            const folder = await command<string | null>("proc_cwd", { pid });
            if (typeof folder === "string" && folder) {
              this.cwd = folder;
              this.o.onCwd?.(folder);
            }
          }
        }
      } catch {
        // a failed pass ends here; the wait follows
      }
      if (!this.mounted) return;
      const wait = this.fastPasses > 0 ? 400 : shellOrNone ? 5000 : 1500;
      if (this.fastPasses > 0) this.fastPasses--;
      await new Promise<void>((resolve) => {
        const h = setTimeout(resolve, wait);
        this.wake = () => {
          clearTimeout(h);
          resolve();
        };
      });
      this.wake = null;
    }
  }

  private setPorts(ports: number[]): void {
    this.openNewPort(ports);
    if (ports.length === this.ports.length && ports.every((p, i) => p === this.ports[i])) return;
    this.ports = ports;
    const offer = terminals.get(this.o.block);
    if (offer) offer.ports = ports;
    command("event_append", { kind: "ports", body: { block: this.o.block, ports } }).catch(() => undefined);
    this.o.onChrome?.();
  }

  /** With `web.autoOpenPorts`, the first port this view has not seen opens as a page, unless a page shows it already. */
  private openNewPort(ports: number[]): void {
    const web = this.settings.web as Settings | undefined;
    const fresh = firstNewPort(this.seenPorts, ports);
    for (const p of ports) this.seenPorts.add(p);
    if (web?.autoOpenPorts !== true || fresh === null) return;
    const address = `http://localhost:${fresh}`;
    if (this.o.pageShows?.(address)) return;
    this.o.openAddress?.(address);
  }

  // ---------------------------------------------------------------- size

  private resizeObserver: ResizeObserver | null = null;

  private observeSize(): void {
    this.resizeObserver = new ResizeObserver(() => this.fitSoon());
    this.resizeObserver.observe(this.o.element);
    this.fitSoon();
  }

  private fitSoon(): void {
    try {
      if (this.o.element.clientWidth > 0 && this.o.element.clientHeight > 0) this.fit.fit();
      this.measureRows();
    } catch {
      // an element not laid out yet has no size to fit
    }
    if (this.resizeTimer) clearTimeout(this.resizeTimer);
    const settle = () => {
      this.resizeTimer = null;
      this.measureRows();
      if (this.o.element.closest(".tiles.resizing")) {
        this.resizeTimer = setTimeout(settle, 90);
        return;
      }
      const size = `${this.terminal.cols}x${this.terminal.rows}`;
      if (size === this.lastSize || !this.lastSize) return;
      this.altQuietUntil = Date.now() + 250;
      this.altFresh = true;
      this.lastSize = size;
      command("pty_resize", { id: this.id, cols: this.terminal.cols, rows: this.terminal.rows }).catch(() => undefined);
    };
    this.resizeTimer = setTimeout(settle, 90);
  }

  // ---------------------------------------------------------------- links

  private openAddress(event: MouseEvent, uri: string): void {
    if (event.button !== 0 || this.terminal.hasSelection()) return;
    window.dispatchEvent(new CustomEvent("sorvin-open-address", { detail: { block: this.o.block, address: uri } }));
    invoke("plugin:opener|open_url", { url: uri }).catch(() => undefined);
  }

  private openHyperlink(event: MouseEvent, uri: string): void {
    if (/^https?:/i.test(uri)) return this.openAddress(event, uri);
    if (this.remote || event.button !== 0 || this.terminal.hasSelection()) return;
    const m = /^file:\/\/(?:localhost)?(\/.*)$/i.exec(uri);
    if (!m) return;
    let path: string;
    try {
      path = decodeURIComponent(m[1]!);
    } catch {
      return;
    }
    if (/[\x00-\x1f\x7f]/.test(path)) return;
    this.openPath(path, undefined);
  }

  private openPath(path: string, line: number | undefined): void {
    window.dispatchEvent(new CustomEvent("sorvin-open-path", { detail: { block: this.o.block, path, line } }));
  }

  /** The logical line around row y (1-based), with each row's start offset. */
  private logicalLine(y: number): { text: string; rows: Array<{ y: number; start: number; length: number }> } {
    const buf = this.terminal.buffer.active;
    const span = Math.ceil(1024 / this.terminal.cols) + 1;
    let first = y - 1;
    for (let k = 0; k < span && first > 0 && buf.getLine(first)?.isWrapped; k++) first--;
    const rows: Array<{ y: number; start: number; length: number }> = [];
    let text = "";
    for (let row = first, k = 0; k < 2 * span + 1; row++, k++) {
      const line = buf.getLine(row);
      if (!line || (row > first && !line.isWrapped)) break;
      const piece = line.translateToString(false);
      rows.push({ y: row + 1, start: text.length, length: piece.length });
      text += piece;
    }
    return { text, rows };
  }

  private providePathLinks(y: number, cb: (links: ILink[] | undefined) => void): void {
    if (this.remote || !this.cwd) return cb(undefined);
    const { text, rows } = this.logicalLine(y);
    const found = findPaths(text);
    if (!found.length) return cb(undefined);
    const cwd = this.cwd;
    const home = this.home ?? "";
    const wanted = found.map((m) => resolvePath(m.path, cwd, home));
    this.existing(wanted)
      .then(async (exists) => {
        // A relative path printed by a tool that ran elsewhere may name a file a few folders down.
        const lost = found.map((m, i) => (!exists[i] && !m.uri && searchable(m.path) ? m.path : null));
        const below = await this.foundBelow(cwd, home, lost.filter((p): p is string => p !== null));
        lost.forEach((rel, i) => {
          const path = rel === null ? undefined : below.get(rel);
          if (path) {
            wanted[i] = path;
            exists[i] = true;
          }
        });
        return exists;
      })
      .then(
      (exists) => {
        const links: ILink[] = [];
        found.forEach((m, i) => {
          if (!exists[i]) return;
          const range = this.rangeOf(m, rows);
          if (range.start.y > y || range.end.y < y) return;
          links.push({
            range,
            text: text.slice(m.start, m.end),
            decorations: { pointerCursor: true, underline: true },
            activate: (event) => {
              if (event.button !== 0 || this.terminal.hasSelection()) return;
              this.openPath(wanted[i]!, m.line);
            },
          });
        });
        cb(links.length ? links : undefined);
      },
      () => cb(undefined),
    );
  }

  private rangeOf(m: PathMatch, rows: Array<{ y: number; start: number; length: number }>) {
    const at = (offset: number, end: boolean) => {
      for (const r of rows) {
        if (offset < r.start + r.length || (end && offset === r.start + r.length)) return { x: offset - r.start + (end ? 0 : 1), y: r.y };
      }
      const last = rows[rows.length - 1]!;
      return { x: last.length, y: last.y };
    };
    return { start: at(m.start, false), end: at(m.end, true) };
  }

  /** Relative paths looked for below the working folder and its parents: up to three asks, 250 ms apart, for answers not settled. */
  private async foundBelow(cwd: string, home: string, rels: string[]): Promise<Map<string, string>> {
    const out = new Map<string, string>();
    const bases = searchBases(cwd, home);
    if (!bases.length || !rels.length) return out;
    const now = Date.now();
    const key = (rel: string) => `${cwd}\0${rel}`;
    let asking: string[] = [];
    for (const rel of new Set(rels)) {
      const c = this.belowCache.get(key(rel));
      if (c && now - c.at <= 30_000) {
        if (c.path) out.set(rel, c.path);
      } else asking.push(rel);
    }
    for (let attempt = 0; attempt < 3 && asking.length; attempt++) {
      if (attempt > 0) await sleep(250);
      if (!this.mounted) break;
      let answer: unknown;
      try {
        answer = await command("fs_find_below", { bases, rels: asking });
      } catch {
        break;
      }
      if (!Array.isArray(answer)) break;
      const again: string[] = [];
      asking.forEach((rel, i) => {
        const a = answer[i] as { path?: unknown; settled?: unknown } | undefined;
        if (!a || a.settled !== true) return void again.push(rel);
        if (this.belowCache.size > 500) this.belowCache.clear();
        const path = typeof a.path === "string" ? a.path : null;
        this.belowCache.set(key(rel), { path, at: Date.now() });
        if (path) out.set(rel, path);
      });
      asking = again;
    }
    return out;
  }

  private belowCache = new Map<string, { path: string | null; at: number }>();

  private async existing(paths: string[]): Promise<boolean[]> {
    const now = Date.now();
    if (this.linkCache.size > 500) this.linkCache.clear();
    const missing = paths.filter((p) => {
      const c = this.linkCache.get(p);
      return !c || now - c.at > 30_000;
    });
    if (missing.length) {
      const answer = await command<boolean[]>("fs_exists", { paths: missing });
      missing.forEach((p, i) => this.linkCache.set(p, { exists: answer[i] === true, at: now }));
    }
    return paths.map((p) => this.linkCache.get(p)?.exists === true);
  }

  // ---------------------------------------------------------------- the time column

  private onLineFeed(): void {
    if (this.replaying || !this.timestampsOn) return;
    const last = this.timeMarks[this.timeMarks.length - 1];
    if (!last || last.marker.isDisposed || last.marker.line < 0 || Date.now() - last.time >= 250) this.addTimeMark(0);
  }

  private addTimeMark(offset: number): void {
    const marker = this.terminal.registerMarker(offset);
    if (!marker) return;
    this.timeMarks.push({ marker, time: Date.now(), id: ++this.timeMarkId });
    if (this.timeMarks.length > 600) {
      const { keep, drop } = thinMarks(this.timeMarks);
      for (const m of drop) m.marker.dispose();
      this.timeMarks = keep;
    }
  }

  /** `term.timestamps`, read once per change of settings: every line feed asks. */
  private timestampsOn = true;

  private afterWrite(): void {
    this.planInvisibleMarks();
    if (!this.timestampsOn) return;
    const buf = this.terminal.buffer.active;
    if (buf.type !== "normal") return this.seeAlternateSoon();
    if (this.replaying) return;
    this.timeMarks = this.timeMarks.filter((m) => !m.marker.isDisposed && m.marker.line >= 0);
    const newest = this.timeMarks[this.timeMarks.length - 1];
    const length = buf.length;
    if (!newest) this.addTimeMark(0);
    else if (newest.marker.line < buf.viewportY) {
      let row = buf.baseY + buf.cursorY;
      while (row > buf.viewportY && !(buf.getLine(row)?.translateToString(true).trim() ?? "")) row--;
      this.addTimeMark(row - (buf.baseY + buf.cursorY));
    } else if (length > this.lastBufferLength && Date.now() - newest.time >= 250) this.addTimeMark(0);
    this.lastBufferLength = length;
    this.drawTimesSoon();
  }

  /** At most every 250 ms after output, the alternate screen's rows get the time their text was first seen. */
  private seeAlternateSoon(): void {
    if (this.altTimer || !this.mounted) return;
    const look = () => {
      this.altTimer = null;
      const buf = this.terminal.buffer.active;
      if (!this.mounted || buf.type !== "alternate") return;
      this.altTimes.see(this.screenTexts(), Date.now(), this.replaying || this.altFresh || Date.now() < this.altQuietUntil);
      this.altFresh = false;
      this.drawTimesSoon();
    };
    this.altTimer = setTimeout(look, 250);
  }

  private screenTexts(): string[] {
    const buf = this.terminal.buffer.active;
    const texts: string[] = [];
    for (let r = 0; r < this.terminal.rows; r++) texts.push(buf.getLine(buf.viewportY + r)?.translateToString(true) ?? "");
    return texts;
  }

  private drawTimesSoon(): void {
    if (this.timeFrame || !this.o.timeColumn) return;
    this.timeFrame = requestAnimationFrame(() => {
      this.timeFrame = 0;
      this.drawTimes();
    });
  }

  private drawTimes(): void {
    const column = this.o.timeColumn;
    if (!column || !this.mounted) return;
    const on = pick(setting(this.settings, "timestamps"), true);
    if (column.hidden === on) column.hidden = !on;
    if (!on) return;
    const buf = this.terminal.buffer.active;
    const cells = buf.type === "alternate" ? alternateCells(this.altTimes.times(this.screenTexts(), buf.cursorY)) : this.normalTimeCells();
    this.timeSummary = {
      screen: buf.type,
      rows: this.terminal.rows,
      timed: cells.filter(Boolean).length,
      last: [...cells].reverse().find((c) => c)?.text ?? null,
    };
    const rowHeight = `${this.rowHeight || 17}px`;
    if (rowHeight !== this.drawnRowHeight) {
      column.style.setProperty("--row-height", rowHeight);
      this.drawnRowHeight = rowHeight;
    }
    const html = cells
      .map((c) => (c ? `<div class="time-row${c.bold ? " time-new" : ""}" title="${c.title}">${c.text}</div>` : `<div class="time-row"></div>`))
      .join("");
    if (html !== this.drawnTimes) {
      column.innerHTML = html;
      this.drawnTimes = html;
    }
  }

  // What the column shows, kept so that a frame neither reads the page's layout nor its markup back.
  private rowHeight = 0;
  private drawnRowHeight = "";
  private drawnTimes: string | null = null;

  /** The height of a terminal row, read when the terminal's size may have changed (never while drawing). */
  private measureRows(): void {
    const height = (this.o.element.querySelector(".xterm-screen") as HTMLElement | null)?.clientHeight ?? 0;
    this.rowHeight = height / this.terminal.rows || 0;
    this.drawTimesSoon();
  }

  /** Per block: which screen, how many rows, how many show a time and the last minute shown. */
  timeSummary: { screen: "normal" | "alternate"; rows: number; timed: number; last: string | null } = { screen: "normal", rows: 0, timed: 0, last: null };

  private normalTimeCells(): Array<TimeCell | null> {
    const buf = this.terminal.buffer.active;
    const marks = this.timeMarks.filter((m) => m.marker.line >= 0).sort((a, b) => a.marker.line - b.marker.line);
    const top = buf.viewportY;
    let k = -1;
    while (k + 1 < marks.length && marks[k + 1]!.marker.line < top) k++;
    const before = k >= 0 ? marks[k]! : null;
    const rows = [];
    // Only a row whose mark differs from the row above's can show a time, so only such a row's
    // text is read: a screen of output costs a read per paragraph, not one per row.
    let above = before?.id ?? null;
    for (let r = 0; r < this.terminal.rows; r++) {
      const y = top + r;
      while (k + 1 < marks.length && marks[k + 1]!.marker.line <= y) k++;
      const mark = k >= 0 ? marks[k]! : null;
      const line = mark && mark.id !== above ? buf.getLine(y) : undefined;
      rows.push({
        mark: mark ? { id: mark.id, time: mark.time } : null,
        blank: line ? !line.translateToString(true).trim() : false,
        wrapped: line?.isWrapped ?? false,
      });
      if (mark) above = mark.id;
    }
    return timeCells(rows, before ? { id: before.id, time: before.time } : null);
  }

  // ---------------------------------------------------------------- invisible characters

  private planInvisibleMarks(): void {
    if (this.invisibleTimer || !this.mounted) return;
    this.invisibleTimer = setTimeout(() => {
      this.invisibleTimer = null;
      this.drawInvisibleMarks();
    }, 200);
  }

  private clearInvisibleMarks(): void {
    for (const m of this.invisibleMarks) {
      for (const d of m.decos) d.dispose();
      m.marker.dispose();
    }
    this.invisibleMarks = [];
  }

  private drawInvisibleMarks(): void {
    if (!this.mounted) return;
    if (setting(this.settings, "invisible") === false) {
      this.clearInvisibleMarks();
      this.invisibleSignature = "";
      return;
    }
    const terminal = this.terminal;
    const buf = terminal.buffer.active;
    const top = buf.viewportY;
    const found: Array<{ y: number; col: number; kind: string }> = [];
    const cell = buf.getNullCell();
    for (let r = 0; r < terminal.rows; r++) {
      const line = buf.getLine(top + r);
      if (!line) continue;
      // Trailing blanks cannot hold a mark: the trimmed text is shorter and tells the same.
      if (/^[\x20-\x7e]*$/.test(line.translateToString(true))) continue;
      const cells: Array<RowCell | undefined> = [];
      for (let x = 0; x < terminal.cols; x++) {
        const c = line.getCell(x, cell);
        cells.push(c ? { chars: c.getChars(), width: c.getWidth() } : undefined);
      }
      for (const m of rowMarks(cells)) found.push({ y: top + r, ...m });
    }
    const signature = `${top}|${found.map((f) => `${f.y},${f.col},${f.kind}`).join(";")}`;
    if (signature === this.invisibleSignature) return;
    this.invisibleSignature = signature;
    this.clearInvisibleMarks();
    const cursorRow = buf.baseY + buf.cursorY;
    const byRow = new Map<number, typeof found>();
    for (const f of found) byRow.set(f.y, [...(byRow.get(f.y) ?? []), f]);
    for (const [y, hits] of byRow) {
      const marker = terminal.registerMarker(y - cursorRow);
      if (!marker) continue;
      const decos: IDecoration[] = [];
      for (const h of hits) {
        const deco = terminal.registerDecoration({ marker, x: h.col, width: 1, layer: "top" });
        if (!deco) continue;
        deco.onRender((el) => {
          el.classList.add("invisible-mark", h.kind === "tell" ? "tell" : "hidden");
          el.title = h.kind;
        });
        decos.push(deco);
      }
      this.invisibleMarks.push({ marker, decos });
    }
  }

  /** The count waits for 800 ms without output; one timer serves a whole stream of chunks. */
  private scheduleCount(): void {
    this.lastOutputAt = performance.now();
    if (this.countTimer) return;
    const check = () => {
      const quiet = performance.now() - this.lastOutputAt;
      if (quiet < 800) {
        this.countTimer = setTimeout(check, 800 - quiet);
        return;
      }
      this.countTimer = null;
      if (!this.mounted) return;
      setInvisibleCount(this.o.block, countHits(findInvisible(this.lastLogicalLines(1000), true)));
    };
    this.countTimer = setTimeout(check, 800);
  }

  /** From the last non-blank line back, at most 3000 buffer rows, wrapped rows joined: the last n logical lines. */
  private lastLogicalLines(n: number): string {
    const buf = this.terminal.buffer.active;
    let end = buf.length - 1;
    while (end >= 0 && !(buf.getLine(end)?.translateToString(true).trim() ?? "")) end--;
    const lines: string[] = [];
    let current = "";
    for (let y = Math.max(0, end - 2999); y <= end; y++) {
      const line = buf.getLine(y);
      if (!line) continue;
      if (line.isWrapped) current += line.translateToString(true);
      else {
        if (y > Math.max(0, end - 2999)) lines.push(current);
        current = line.translateToString(true);
      }
    }
    lines.push(current);
    return lines.slice(-n).join("\n");
  }

  /** The whole buffer, wrapped rows joined, trailing blanks removed. */
  wholeText(): string[] {
    const buf = this.terminal.buffer.active;
    const lines: string[] = [];
    for (let y = 0; y < buf.length; y++) {
      const line = buf.getLine(y);
      if (!line) continue;
      const text = line.translateToString(true);
      if (line.isWrapped && lines.length) lines[lines.length - 1] += text;
      else lines.push(text);
    }
    return lines;
  }

  // ---------------------------------------------------------------- offered to the window

  private register(): void {
    const view = this;
    const buf = () => this.terminal.buffer.active;
    const live = () => this.prompts.filter((p) => p.prompt.line >= 0);
    const offer: TerminalOffer = {
      terminal: this.terminal,
      find: {
        next: (text) => this.search.findNext(text, { decorations: findDecorations }),
        previous: (text) => this.search.findPrevious(text, { decorations: findDecorations }),
        clear: () => this.search.clearDecorations(),
      },
      prompts: {
        previous() {
          const top = buf().viewportY;
          const above = live().filter((p) => p.prompt.line < top).pop();
          if (!above) return false;
          view.terminal.scrollToLine(above.prompt.line);
          return true;
        },
        next() {
          const top = buf().viewportY;
          const below = live().find((p) => p.prompt.line > top);
          if (!below) return false;
          view.terminal.scrollToLine(below.prompt.line);
          return true;
        },
        selectOutput() {
          const e = [...live()].reverse().find((p) => p.end && p.output);
          if (!e || !e.output || e.output.line < 0 || e.end!.line - 1 < e.output.line) return false;
          view.terminal.selectLines(e.output.line, e.end!.line - 1);
          view.terminal.scrollToLine(e.output.line);
          return true;
        },
        summary() {
          const ended = [...live()].reverse().find((p) => p.end);
          return { count: live().length, lastExit: ended?.code ?? null };
        },
      },
      failedOutput: () => {
        const e = [...this.prompts].reverse().find((p) => p.end && p.code);
        return e ? this.commandOutput(e) : null;
      },
      wholeText: () => this.wholeText().join("\n"),
      lastLines: (n) => this.wholeText().slice(-n).join("\n"),
      ports: this.ports,
      timeSummary: () => this.timeSummary,
      copy: () => this.copy(),
      paste: () => this.paste(),
    };
    terminals.set(this.o.block, offer);
  }

  /** The launch text: the last n lines from the launch mark on; empty when the key differs. */
  launchText(key: string, n: number): string {
    const buf = this.terminal.buffer.active;
    if (!this.launch || this.launch.key !== key) return "";
    const from = buf.type === "alternate" ? 0 : Math.max(0, this.launch.marker.line);
    const lines: string[] = [];
    for (let y = from; y < buf.length; y++) lines.push(buf.getLine(y)?.translateToString(true) ?? "");
    return lines.slice(-n).join("\n");
  }
}

const findDecorations = {
  matchBackground: "#5a4a00",
  activeMatchBackground: "#a07800",
  matchOverviewRuler: "#a07800",
  activeMatchColorOverviewRuler: "#ffcc00",
};
