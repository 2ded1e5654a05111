import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/headless";
import { FlowWriter } from "./flow";

const settle = (term: Terminal) => new Promise<void>((resolve) => term.write("", resolve));

async function drained(term: Terminal, writer: FlowWriter): Promise<void> {
  for (let i = 0; i < 10_000 && (writer.holding > 0 || writer.handed > 0); i++) await settle(term);
  await settle(term);
}

function lastRows(term: Terminal, n: number): string[] {
  const buf = term.buffer.active;
  const rows: string[] = [];
  for (let y = Math.max(0, buf.length - n); y < buf.length; y++) rows.push(buf.getLine(y)?.translateToString(true) ?? "");
  return rows;
}

describe("output handed to a terminal with flow control", () => {
  it("gets more than the terminal's own 50 MB limit through without losing the end", async () => {
    const term = new Terminal({ cols: 80, rows: 5, scrollback: 10, allowProposedApi: true });
    const writer = new FlowWriter(term);
    const line = "x".repeat(78) + "\r\n";
    const chunk = line.repeat(800); // 64,800 characters, one event's worth
    let peak = 0;
    // Handed all at once, as a flood of events would: the bare terminal would throw past 50 MB.
    for (let i = 0; i < 900; i++) {
      writer.write(chunk);
      peak = Math.max(peak, writer.handed);
    }
    writer.write("END-MARK\r\n");
    // At most one piece past the high mark is ever in the terminal's hands.
    expect(peak).toBeLessThan((1 << 20) + chunk.length);
    expect(writer.holding).toBeGreaterThan(50_000_000);
    await drained(term, writer);
    expect(writer.holding).toBe(0);
    expect(writer.handed).toBe(0);
    expect(lastRows(term, 3).filter(Boolean)).toEqual(["x".repeat(78), "END-MARK"]);
  }, 120_000);

  it("runs each callback after its own text was parsed and before the next piece with a callback", async () => {
    const term = new Terminal({ cols: 40, rows: 5, allowProposedApi: true });
    const writer = new FlowWriter(term, 100, 20);
    const seen: string[] = [];
    const cursor = () => term.buffer.active.cursorX;
    // Past the high mark, pieces are held and later joined; a callback still marks its own place.
    writer.write("a".repeat(150));
    writer.write("bb");
    writer.write("", () => seen.push(`empty at ${cursor()}`));
    writer.write("\rccc", () => seen.push(`ccc at ${cursor()}`));
    writer.write("dd");
    writer.write("ee", () => seen.push(`ee at ${cursor()}`));
    expect(writer.holding).toBe(10);
    await drained(term, writer);
    // 150 + 2 characters on 40 columns: the cursor ends at column 32 of the fourth row.
    expect(seen).toEqual(["empty at 32", "ccc at 3", "ee at 7"]);
  });

  it("hands text straight through while the terminal keeps up", async () => {
    const term = new Terminal({ cols: 40, rows: 5, allowProposedApi: true });
    const writer = new FlowWriter(term, 100, 20);
    const cases: Array<[string, number]> = [
      ["hello", 0],
      [" world", 0],
    ];
    for (const [text, held] of cases) {
      writer.write(text);
      expect(writer.holding).toBe(held);
    }
    await drained(term, writer);
    expect(lastRows(term, 5)[0]).toBe("hello world");
  });
});
