// Typing into an agent's input box like into a text field: erasing a selected
// piece of the input, a click that moves the cursor, the agent's own painted
// selection, Super+A over the whole input and the copies a program makes of
// it. Everything still reaches the agent as keys through the block's writer.

import type { Terminal } from "@xterm/xterm";
import {
  boxHolds,
  cellBackground,
  eraseRange,
  findBox,
  firstEraseBatch,
  HeldCopyTest,
  inBox,
  isLetter,
  paints,
  queuedText,
  sideways,
  textEnd,
  wholeInput,
  type At,
  type Box,
  type Row,
  type Span,
  type TypingRules,
} from "../../model/terminal/typing";

const MODIFIERS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "Super", "OS", "Hyper", "CapsLock"]);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

interface Screen {
  rows: Row[];
  texts: string[];
  cursor: At;
  atBottom: boolean;
}

export class TypeLikeApp {
  /** An erase is running; keys typed meanwhile wait in the queue. */
  private busy = false;
  private queue: string[] = [];
  /** The key whose key-down was handled here: its key-press and key-up are swallowed. */
  private swallowed: string | null = null;
  /** The person's drag selection while the agent reads the mouse (the agent paints it). */
  private drag: Span | null = null;
  private dragLogged: string | null = null;
  private down: { cell: At; time: number } | null = null;
  /** The terminal selection that Super+A made, so that copy on select leaves it alone. */
  private selectAllSpan: Span | null = null;

  constructor(
    private readonly term: Terminal,
    private readonly element: HTMLElement,
    private readonly rules: () => TypingRules | null,
    private readonly send: (data: string) => Promise<unknown>,
    private readonly log: (line: string) => void,
  ) {}

  // ------------------------------------------------------------ the screen

  private screen(): Screen {
    const buf = this.term.buffer.active;
    const rows: Row[] = [];
    const texts: string[] = [];
    const cell = buf.getNullCell();
    for (let r = 0; r < this.term.rows; r++) {
      const line = buf.getLine(buf.viewportY + r);
      const row: Row = [];
      for (let x = 0; x < this.term.cols; x++) {
        const c = line?.getCell(x, cell);
        row.push(c ? { chars: c.getChars(), width: c.getWidth(), bg: cellBackground(c) } : { chars: "", width: 1 });
      }
      rows.push(row);
      texts.push(line?.translateToString(true) ?? "");
    }
    return { rows, texts, cursor: { col: buf.cursorX, row: buf.baseY + buf.cursorY - buf.viewportY }, atBottom: buf.viewportY === buf.baseY };
  }

  private boxOf(screen: Screen, rules: TypingRules): Box | null {
    return screen.atBottom ? findBox(screen.texts, screen.cursor.row, rules) : null;
  }

  private readsMouse(): boolean {
    return this.term.modes.mouseTrackingMode !== "none";
  }

  /** The terminal's selection in screen rows. */
  private selection(): Span | null {
    const p = this.term.getSelectionPosition();
    if (!p) return null;
    const top = this.term.buffer.active.viewportY;
    return { from: { col: p.start.x, row: p.start.y - top }, to: { col: p.end.x, row: p.end.y - top } };
  }

  /** The cell under a mouse event, relative to the screen. */
  cellAt(e: MouseEvent): At | null {
    const screen = this.element.querySelector(".xterm-screen");
    if (!screen) return null;
    const r = screen.getBoundingClientRect();
    if (!r.width || !r.height) return null;
    const col = Math.floor(((e.clientX - r.left) / r.width) * this.term.cols);
    const row = Math.floor(((e.clientY - r.top) / r.height) * this.term.rows);
    if (col < 0 || row < 0 || col >= this.term.cols || row >= this.term.rows) return null;
    return { col, row };
  }

  private painted(span: Span | null, screen = this.screen()): boolean {
    const rules = this.rules();
    if (!rules || !span) return false;
    const box = this.boxOf(screen, rules);
    return !!box && paints(screen.rows, box, span, rules, this.readsMouse());
  }

  // ------------------------------------------------------------ keys

  /**
   * A key event of the terminal; true when it was taken here (the terminal
   * then leaves it alone). Only with typing rules of the agent in the block.
   */
  onKey(e: KeyboardEvent, cmd: boolean): boolean {
    const rules = this.rules();
    if (!rules) return false;
    if (e.type !== "keydown") {
      if (this.swallowed !== null && e.key === this.swallowed) {
        if (e.type === "keyup") this.swallowed = null;
        return true;
      }
      return false;
    }
    const take = () => {
      this.swallowed = e.key;
      e.preventDefault();
      return true;
    };
    const like = { key: e.key, ctrlKey: e.ctrlKey, altKey: e.altKey, shiftKey: e.shiftKey, cmd, isComposing: e.isComposing };
    if (this.busy) {
      if (e.ctrlKey) return false;
      const text = queuedText(like, rules);
      if (text !== null) this.queue.push(text);
      return take();
    }
    const letter = isLetter(like);
    const drag = this.drag;
    const ruleChord = cmd && ["ArrowLeft", "ArrowRight", "Backspace", "a", "A"].includes(e.key);
    if (!MODIFIERS.has(e.key) && (!cmd || ruleChord)) this.drag = null;

    if (letter && drag) {
      const screen = this.screen();
      if (this.painted(drag, screen)) {
        void this.send((rules.erase ?? "\x7f") + e.key);
        return take();
      }
      this.gestureNotPainted(drag, screen, rules, "the letter");
    }

    const selected = this.selection();
    if ((letter || e.key === "Backspace" || e.key === "Delete") && !cmd && !e.ctrlKey && !e.altKey && selected) {
      const screen = this.screen();
      const box = this.boxOf(screen, rules);
      if (box && inBox(selected, box)) {
        const typed = letter ? e.key : "";
        void this.eraseSelection().then(() => typed && this.send(typed));
        return take();
      }
    }

    if (cmd && (e.key === "a" || e.key === "A")) {
      this.selectWholeInput(rules);
      return take();
    }
    if (rules.newline && e.key === "Enter" && e.shiftKey && !e.ctrlKey && !e.altKey && !cmd) {
      void this.send(rules.newline);
      return take();
    }
    if (cmd) {
      const chord = e.key === "ArrowLeft" ? rules.lineStart : e.key === "ArrowRight" ? rules.lineEnd : e.key === "Backspace" ? rules.toLineStart : undefined;
      if (chord) {
        void this.send(chord);
        return take();
      }
    }
    return false;
  }

  private gestureNotPainted(drag: Span, screen: Screen, rules: TypingRules, what: string): void {
    const key = JSON.stringify(drag);
    if (this.dragLogged === key) return;
    this.dragLogged = key;
    const box = this.boxOf(screen, rules);
    if (box && inBox(drag, box)) {
      this.log(`[type-like-app] a gesture in the input with no cell of the text in the agent's selection colours: ${what} goes as typed`);
    } else if (!box) {
      this.log(
        `[type-like-app] a gesture on the agent's screen, and no input box around its cursor at ${screen.cursor.col},${screen.cursor.row} — a question or a menu, the view scrolled back, or a rule its declared edge does not take: ${what} goes as typed`,
      );
    }
  }

  private selectWholeInput(rules: TypingRules): void {
    const screen = this.screen();
    const box = this.boxOf(screen, rules);
    if (!box) return;
    const span = wholeInput(screen.rows, box, rules.indent ?? 0);
    if (!span) return;
    const top = this.term.buffer.active.viewportY;
    const length = (span.to.row - span.from.row) * this.term.cols + span.to.col - span.from.col;
    this.selectAllSpan = span;
    this.term.select(span.from.col, span.from.row + top, length);
  }

  /** Whether the current selection is Super+A's or lies inside the input: copy on select leaves both alone. */
  selectionIsInput(): boolean {
    const rules = this.rules();
    const span = this.selection();
    if (!rules || !span) return false;
    if (this.selectAllSpan && JSON.stringify(span) === JSON.stringify(this.selectAllSpan)) return true;
    const screen = this.screen();
    const box = this.boxOf(screen, rules);
    return !!box && inBox(span, box);
  }

  // ------------------------------------------------------------ pastes and pictures

  /** Before a paste or a picture: over a painted selection one erase, over a terminal selection in the input its erase. */
  async eraseBeforeInsert(what: "the paste" | "the picture"): Promise<void> {
    const rules = this.rules();
    if (!rules || this.busy) return;
    const screen = this.screen();
    if (this.drag) {
      if (this.painted(this.drag, screen)) {
        this.drag = null;
        await this.send(rules.erase ?? "\x7f");
        return;
      }
      this.gestureNotPainted(this.drag, screen, rules, what);
    }
    const selected = this.selection();
    const box = this.boxOf(screen, rules);
    if (selected && box && inBox(selected, box)) await this.eraseSelection();
  }

  /** Whether a paste is to wait for an erase first. */
  wantsEraseBeforePaste(): boolean {
    const rules = this.rules();
    if (!rules || this.busy) return false;
    if (this.drag && this.painted(this.drag)) return true;
    const selected = this.selection();
    if (!selected) return false;
    const screen = this.screen();
    const box = this.boxOf(screen, rules);
    return !!box && inBox(selected, box);
  }

  // ------------------------------------------------------------ the mouse

  onMouseDown(e: MouseEvent): void {
    if (e.button !== 0 || !this.rules()) return;
    const cell = this.cellAt(e);
    if (!e.ctrlKey) this.drag = null;
    if (!cell) return;
    const earlier = this.down;
    this.down = { cell, time: Date.now() };
    // A second press on the same cell soon after selects from the first (the agent's double click).
    if (this.readsMouse() && earlier && earlier.cell.col === cell.col && earlier.cell.row === cell.row && (Date.now() - earlier.time <= 500 || e.detail > 1)) {
      this.drag = { from: earlier.cell, to: cell };
    }
  }

  onMouseUp(e: MouseEvent): void {
    const rules = this.rules();
    const down = this.down;
    if (e.button !== 0 || !rules || !down) return;
    const cell = this.cellAt(e);
    if (!cell) return;
    const same = cell.col === down.cell.col && cell.row === down.cell.row;
    if (this.readsMouse()) {
      if (!same) this.drag = order(down.cell, cell);
      return;
    }
    if (!same || e.detail > 1 || e.ctrlKey || e.altKey || e.shiftKey || e.metaKey) return;
    // The terminal settles its own selection on this same release; look after it.
    setTimeout(() => void this.clickToMove(cell, rules), 0);
  }

  private async clickToMove(cell: At, rules: TypingRules): Promise<void> {
    const prefix = `[type-like-app] click at ${cell.col},${cell.row}: `;
    if (this.busy) return;
    if (this.readsMouse()) return this.log(prefix + "the agent reads the mouse itself");
    if (this.term.hasSelection()) return this.log(prefix + "a selection");
    const screen = this.screen();
    if (!screen.atBottom) return this.log(prefix + "scrolled back");
    const box = findBox(screen.texts, screen.cursor.row, rules);
    if (!box) return this.log(prefix + `no input box around the cursor at ${screen.cursor.col},${screen.cursor.row}`);
    if (cell.row < box.top || cell.row > box.bottom) return this.log(prefix + `outside the input, rows ${box.top}-${box.bottom}`);
    const moved = await this.moveTo(cell, rules);
    this.log(prefix + moved);
  }

  /** Cursor keys from the cursor to a cell of the input; the line that says what happened. */
  private async moveTo(cell: At, rules: TypingRules): Promise<string> {
    const indent = rules.indent ?? 0;
    const start = this.screen();
    const dy = cell.row - start.cursor.row;
    let said = "";
    if (dy !== 0) {
      const key = dy < 0 ? rules.up : rules.down;
      const word = dy < 0 ? "up" : "down";
      if (!key) return `no key for ${word}`;
      await this.send(key.repeat(Math.abs(dy)));
      const reached = await this.until(() => this.screen().cursor.row === cell.row, 10);
      said = `${Math.abs(dy)} ${word}`;
      if (!reached) return `${said}, and the cursor did not follow`;
      said += ", ";
    }
    const now = this.screen();
    const side = sideways(now.rows[cell.row], now.cursor.col, cell.col, indent);
    const key = side.key === "left" ? rules.left : rules.right;
    if (side.count && key) await this.send(key.repeat(side.count));
    return `${said}${side.count} ${side.key} (cursor ${now.cursor.col}, text ends ${textEnd(now.rows[cell.row], indent)})`;
  }

  private async until(test: () => boolean, checks: number): Promise<boolean> {
    for (let i = 0; i < checks; i++) {
      if (test()) return true;
      await sleep(30);
    }
    return test();
  }

  // ------------------------------------------------------------ erasing a selection

  private async eraseSelection(): Promise<void> {
    const rules = this.rules();
    const span = this.selection();
    if (!rules || !span || this.busy) return;
    const indent = rules.indent ?? 0;
    const screen = this.screen();
    const box = this.boxOf(screen, rules);
    if (!box) return;
    const range = eraseRange(span, screen.rows, box, indent);
    if (!range) return;
    const selected = this.term.getSelection();
    const prefix = `[type-like-app] selection ${range.from.col},${range.from.row}-${range.to.col},${range.to.row}: `;
    this.busy = true;
    try {
      this.term.clearSelection();
      await this.moveTo(range.to, rules);
      const there = await this.until(() => {
        const c = this.screen().cursor;
        return c.row === range.to.row && c.col === range.to.col;
      }, 20);
      if (!there) {
        const c = this.screen().cursor;
        this.log(prefix + `the cursor stopped at ${c.col},${c.row}; nothing erased`);
        return;
      }
      const erase = rules.erase ?? "\x7f";
      const after = (c: At) => c.row > range.from.row || (c.row === range.from.row && c.col > range.from.col);
      let erased = 0;
      let batch = firstEraseBatch(selected, range);
      for (;;) {
        const before = this.screen().cursor;
        await this.send(erase.repeat(batch));
        erased += batch;
        if (!(await this.settles(before))) {
          this.log(prefix + `${erased} erased, and the cursor did not answer`);
          return;
        }
        if (!after(this.screen().cursor)) break;
        batch = 1;
      }
      this.log(prefix + `${erased} erased for ${range.letters} letters on ${range.breaks + 1} row(s)`);
    } finally {
      this.busy = false;
      const queued = this.queue.splice(0).join("");
      if (queued) void this.send(queued);
    }
  }

  /** The cursor moves from where it was, then stays still for three checks. */
  private async settles(from: At): Promise<boolean> {
    let moved = false;
    let still = 0;
    let last = from;
    for (let i = 0; i < 100; i++) {
      await sleep(30);
      const c = this.screen().cursor;
      if (!moved) {
        if (c.col !== from.col || c.row !== from.row) moved = true;
        else if (i >= 49) return false;
        last = c;
        continue;
      }
      if (c.col === last.col && c.row === last.row) {
        if (++still >= 3) return true;
      } else still = 0;
      last = c;
    }
    return moved;
  }

  // ------------------------------------------------------------ copies of the input

  /**
   * A text a program copied that is the person's selection in the input: the
   * test that keeps it as the copy for Super+C while that selection stands;
   * null when the copy is not of the input.
   */
  heldCopyFor(text: string): (() => boolean) | null {
    const rules = this.rules();
    const drag = this.drag;
    if (!rules || !drag) return null;
    const screen = this.screen();
    const box = this.boxOf(screen, rules);
    if (!box || !inBox(drag, box) || !boxHolds(screen.rows, box, text)) return null;
    const test = new HeldCopyTest(drag);
    return () => test.stands(this.drag, this.painted(this.drag));
  }
}

function order(a: At, b: At): Span {
  return a.row < b.row || (a.row === b.row && a.col <= b.col) ? { from: a, to: b } : { from: b, to: a };
}
