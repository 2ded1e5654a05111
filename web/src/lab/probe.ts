// Where the page's main thread goes during a flood (lab.html?…&probe=1):
// time spent in xterm.js's parse slices and row drawing, in all animation
// frame and timer callbacks, and in the window's event batches, added up
// between the ticks of a 10 ms timer. Whenever a tick comes late, the gap is
// kept with what ran inside it; the part of a gap no callback accounts for
// is the engine's own (style, layout, painting, garbage collection).
import type { Terminal } from "@xterm/xterm";

type Tally = { parse: number; parsed: number; render: number; frames: number; timers: number; batches: number; batchBytes: number };

export interface Stall extends Tally {
  gap: number;
  engine: number;
  /** The longest single callback inside the gap. */
  longest: { ms: number; what: string };
}

export interface Probe {
  stalls: Stall[];
  totals: Tally & { parseMax: number; renderMax: number; batchMax: number; frameMax: number; timerMax: number; sliceMax: number; received: number; waitingMax: number };
}

const zero = (): Tally => ({ parse: 0, parsed: 0, render: 0, frames: 0, timers: 0, batches: 0, batchBytes: 0 });

/** Starts counting; `terminal` is asked again on every tick, since a block's terminal comes later. */
export function installProbe(terminal: () => Terminal | undefined, keep = 12): Probe {
  const probe: Probe = { stalls: [], totals: { ...zero(), parseMax: 0, renderMax: 0, batchMax: 0, frameMax: 0, timerMax: 0, sliceMax: 0, received: 0, waitingMax: 0 } };
  let tally = zero();
  let longest = { ms: 0, what: "" };
  const note = (ms: number, fn: unknown) => {
    if (ms > longest.ms) longest = { ms, what: typeof fn === "function" ? fn.name || String(fn).slice(0, 80) : "" };
  };
  const add = (key: keyof Tally, ms: number, maxKey?: keyof Probe["totals"]) => {
    tally[key] += ms;
    probe.totals[key] += ms;
    if (maxKey && ms > probe.totals[maxKey]) probe.totals[maxKey] = ms;
  };

  /** Runs `run`, its time added to `key`; a callback `fn` of the page's own also competes for a gap's longest. */
  const time = <R>(key: keyof Tally, maxKey: keyof Probe["totals"], run: () => R, fn?: unknown): R => {
    const s = performance.now();
    try {
      return run();
    } finally {
      const ms = performance.now() - s;
      add(key, ms, maxKey);
      if (fn) note(ms, fn);
    }
  };

  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) => raf((t) => time("frames", "frameMax", () => fn(t), fn));
  const timeout = window.setTimeout.bind(window);
  window.setTimeout = ((fn: TimerHandler, ms?: number, ...rest: unknown[]) =>
    timeout(
      (...a: unknown[]) => time("timers", "timerMax", () => typeof fn === "function" && fn(...a), fn),
      ms,
      ...rest,
    )) as typeof window.setTimeout;
  // The window's event batches arrive as one JSON text each; the batch ends
  // when its script has run, which the microtask marks.
  const parse = JSON.parse;
  JSON.parse = ((text: string, reviver?: Parameters<typeof JSON.parse>[1]) => {
    const s = performance.now();
    const value = parse(text, reviver);
    if (text.startsWith('[["pty://')) {
      add("batchBytes", text.length);
      // Output received and not parsed yet: what the page holds for the terminal.
      for (const [name, payload] of value as Array<[string, unknown]>)
        if (name.startsWith("pty://output/") && typeof payload === "string") probe.totals.received += payload.length;
      probe.totals.waitingMax = Math.max(probe.totals.waitingMax, probe.totals.received - probe.totals.parsed);
      queueMicrotask(() => add("batches", performance.now() - s, "batchMax"));
    }
    return value;
  }) as typeof JSON.parse;

  const wrapped = new WeakSet<object>();
  const wrap = (t: Terminal) => {
    // xterm.js's own parts, by the names its build keeps.
    const core = (t as unknown as { _core: Record<string, any> })._core;
    const buffer = core?._writeBuffer;
    const render = core?._renderService;
    if (!buffer || !render || wrapped.has(t)) return;
    wrapped.add(t);
    const inner = buffer._innerWrite.bind(buffer);
    buffer._innerWrite = (...a: unknown[]) => time("parse", "parseMax", () => inner(...a));
    const action = buffer._action;
    buffer._action = (data: string | Uint8Array, ...a: unknown[]) => {
      add("parsed", data.length);
      if (data.length > probe.totals.sliceMax) probe.totals.sliceMax = data.length;
      return action(data, ...a);
    };
    const rows = render._renderRows.bind(render);
    render._renderRows = (...a: unknown[]) => time("render", "renderMax", () => rows(...a));
  };

  let last = performance.now();
  setInterval(() => {
    const now = performance.now();
    const t = terminal();
    if (t) wrap(t);
    const gap = now - last;
    last = now;
    if (gap > 40) {
      const own = tally.frames + tally.timers + tally.batches;
      probe.stalls.push({ gap, engine: Math.max(0, gap - own), ...tally, longest });
      probe.stalls.sort((a, b) => b.gap - a.gap);
      probe.stalls.length = Math.min(probe.stalls.length, keep);
    }
    tally = zero();
    longest = { ms: 0, what: "" };
  }, 10);
  return probe;
}
