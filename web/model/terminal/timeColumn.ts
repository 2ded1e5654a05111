// The minute each paragraph of output appeared: which rows of the screen show
// a time, and how. The view supplies, per screen row, the time of the newest
// mark at or before it.

export interface TimeRowInput {
  /** The newest mark at or before this row (its identity and time), or null. */
  mark: { id: number; time: number } | null;
  blank: boolean;
  wrapped: boolean;
}

export interface TimeCell {
  text: string;
  title: string;
  bold: boolean;
}

const two = (n: number) => String(n).padStart(2, "0");
const minuteOf = (t: number) => Math.floor(t / 60_000);

/**
 * Only the first row of a paragraph shows its time; bold when its minute
 * differs from the time shown before it (starting from `before`, the mark
 * above the screen).
 */
export function timeCells(rows: readonly TimeRowInput[], before: { id: number; time: number } | null): Array<TimeCell | null> {
  let above = before?.id ?? null;
  let lastMinute = before ? minuteOf(before.time) : null;
  return rows.map((row) => {
    const mark = row.mark;
    if (!mark || row.blank || row.wrapped || mark.id === above) {
      if (mark) above = mark.id;
      return null;
    }
    above = mark.id;
    const d = new Date(mark.time);
    const minute = minuteOf(mark.time);
    const bold = lastMinute !== minute;
    lastMinute = minute;
    const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
    return { text: hm, title: `${hm}:${two(d.getSeconds())}`, bold };
  });
}

/** Past `limit` marks, every second mark of the older half goes. */
export function thinMarks<T>(marks: readonly T[], limit = 600): { keep: T[]; drop: T[] } {
  if (marks.length <= limit) return { keep: [...marks], drop: [] };
  const half = Math.floor(marks.length / 2);
  const keep: T[] = [];
  const drop: T[] = [];
  marks.forEach((m, i) => ((i < half && i % 2 === 1 ? drop : keep) as T[]).push(m));
  return { keep, drop };
}

/**
 * The alternate screen has no scroll-back to mark, so each row's text keeps
 * the time it was first seen. Texts first seen right after a resize, a switch
 * of screens or during a replay get no time (they are not new output).
 */
export class AlternateTimes {
  private seen = new Map<string, number | null>();
  constructor(private readonly limit = 20_000) {}

  see(texts: readonly string[], now: number, untimed: boolean): void {
    for (const text of texts) {
      if (!text.trim() || this.seen.has(text)) continue;
      this.seen.set(text, untimed ? null : now);
      if (this.seen.size > this.limit) this.seen.delete(this.seen.keys().next().value!);
    }
  }

  /** Each row's time; the cursor's row shows none when another row is newer. */
  times(texts: readonly string[], cursorRow: number): Array<number | null> {
    const out = texts.map((t) => (t.trim() ? (this.seen.get(t) ?? null) : null));
    const cursor = out[cursorRow];
    if (cursor != null && out.some((t, i) => i !== cursorRow && t != null && t > cursor)) out[cursorRow] = null;
    return out;
  }

  get size(): number {
    return this.seen.size;
  }
}

/** Times of rows drawn like the normal screen's: bold when the minute differs from the time shown above. */
export function alternateCells(times: ReadonlyArray<number | null>): Array<TimeCell | null> {
  let lastMinute: number | null = null;
  return times.map((time) => {
    if (time == null) return null;
    const d = new Date(time);
    const minute = minuteOf(time);
    const bold = lastMinute !== minute;
    lastMinute = minute;
    const hm = `${two(d.getHours())}:${two(d.getMinutes())}`;
    return { text: hm, title: `${hm}:${two(d.getSeconds())}`, bold };
  });
}
