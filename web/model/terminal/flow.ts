// Output handed to a terminal with flow control. A terminal parses in slices
// between frames; whatever it was handed and has not parsed yet waits in its
// own buffer, and past a limit (50 MB for xterm.js) it throws the rest away.
// The writer keeps at most `high` characters in the terminal's hands and
// holds the rest itself until the terminal's write callbacks bring that
// below `low`; held pieces are then handed over joined, so that a flood costs
// the terminal few writes. Every piece's callback runs after its own text was
// parsed, and no text is joined past a piece that has a callback, so a
// callback never runs before, nor long after, what it marks.

export interface WritesWithCallbacks {
  write(data: string, parsed?: () => void): void;
}

export const FLOW_HIGH = 1 << 20;
export const FLOW_LOW = 1 << 18;
/** The largest text made by joining held pieces: the terminal parses a piece whole before it looks at the clock, so a larger one would hold the page. */
export const FLOW_JOIN = 1 << 15;

export class FlowWriter {
  private inTerminal = 0;
  private held: Array<{ text: string; parsed?: () => void }> = [];
  private head = 0;
  private heldChars = 0;

  constructor(
    private readonly terminal: WritesWithCallbacks,
    private readonly high = FLOW_HIGH,
    private readonly low = FLOW_LOW,
  ) {}

  /** Characters handed to the terminal and not parsed yet. */
  get handed(): number {
    return this.inTerminal;
  }

  /** Characters held here, not yet handed to the terminal. */
  get holding(): number {
    return this.heldChars;
  }

  write(text: string, parsed?: () => void): void {
    if (this.head < this.held.length || this.inTerminal >= this.high) {
      this.held.push({ text, parsed });
      this.heldChars += text.length;
      return;
    }
    this.hand(text, parsed);
  }

  private hand(text: string, parsed?: () => void): void {
    this.inTerminal += text.length;
    this.terminal.write(text, () => {
      this.inTerminal -= text.length;
      parsed?.();
      if (this.inTerminal <= this.low) this.drain();
    });
  }

  private drain(): void {
    while (this.head < this.held.length && this.inTerminal < this.high) {
      const first = this.held[this.head++]!;
      let text = first.text;
      let parsed = first.parsed;
      if (!parsed) {
        const parts = [text];
        let size = text.length;
        while (this.head < this.held.length && size < FLOW_JOIN) {
          const next = this.held[this.head++]!;
          parts.push(next.text);
          size += next.text.length;
          if (next.parsed) {
            parsed = next.parsed;
            break;
          }
        }
        text = parts.length > 1 ? parts.join("") : text;
      }
      this.heldChars -= text.length;
      this.hand(text, parsed);
    }
    if (this.head === this.held.length) {
      this.held = [];
      this.head = 0;
    } else if (this.head > 4096 && this.head * 2 > this.held.length) {
      this.held = this.held.slice(this.head);
      this.head = 0;
    }
  }
}
