// Runs started in run blocks: their exit codes, which ones the person keeps,
// and the text of a run block's view. Window-wide and in memory.

export interface RunRecord {
  code: number;
  at: number;
}

export interface RunView {
  id: string;
  command: string;
}

/** "run:<id>:<command>": the id holds no colon, the command is the rest. */
export function parseRunView(view: string | undefined): RunView | null {
  const m = /^run:([^:]+):([\s\S]*)$/.exec(view ?? "");
  return m ? { id: m[1]!, command: m[2]! } : null;
}

export function newRunId(now = Date.now(), random = Math.random()): string {
  return `run-${now}-${Math.floor(random * 10000)}`;
}

/** What a shell without prompt marks types so that a run's end comes back as an escape sequence. */
export function runCommandLine(command: string, run: string, shell: string): string {
  const status = /(^|\/)fish$/.test(shell) ? "$status" : "$?";
  return `${command}; printf '\\033]777;sorvin-exit;${run};%s\\007' "${status}"\r`;
}

export class RunsStore {
  private records = new Map<string, RunRecord>();
  private kept = new Set<string>();
  private listeners = new Set<() => void>();
  version = 0;

  constructor(private now: () => number = Date.now) {}

  code(run: string): number | null {
    return this.records.get(run)?.code ?? null;
  }

  record(run: string, code: number, fromReplay = false): void {
    // A replay repeats what happened before the reload; it never overwrites a known end.
    if (fromReplay && this.records.has(run)) return;
    this.records.set(run, { code, at: this.now() });
    this.changed();
  }

  keep(run: string): void {
    if (this.kept.has(run)) return;
    this.kept.add(run);
    this.changed();
  }

  isKept(run: string): boolean {
    return this.kept.has(run);
  }

  forget(run: string): void {
    const had = this.records.delete(run) || this.kept.delete(run);
    if (had) this.changed();
  }

  /** Runs that ended with 0 and are not kept: their blocks close. */
  closable(): string[] {
    return [...this.records].filter(([run, r]) => r.code === 0 && !this.kept.has(run)).map(([run]) => run);
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  private changed(): void {
    this.version++;
    for (const fn of [...this.listeners]) fn();
  }
}
