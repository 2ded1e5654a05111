// The page's side of the window shell: calling the core's named commands and
// the shell's own "plugin:…" commands, and listening to the core's events.
// The shell puts a small bridge object into the program's own pages only; a
// page without it (a test under Node, a page of another origin) gets a clear
// refusal instead of a hang.

export type EventCallback<T> = (event: ShellEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

// What the shell injects as `window.__SORVIN_IPC__`.
export interface ShellBridge {
  readonly label: string;
  readonly window: string;
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  // Adds a receiver of every event sent to this page; returns its removal.
  onEvent(deliver: (name: string, payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __SORVIN_IPC__?: ShellBridge;
  }
}

export const NO_BRIDGE = "this page is not connected to the program";

function bridge(): ShellBridge | undefined {
  return (globalThis as { __SORVIN_IPC__?: ShellBridge }).__SORVIN_IPC__;
}

// True when this page can reach the core.
export function connected(): boolean {
  return bridge() !== undefined;
}

// The calling view's label ("main", "ws-…", "web-…"), or "" without a bridge.
export function currentLabel(): string {
  return bridge()?.label ?? "";
}

// The window that holds this page ("" without a bridge).
export function currentWindow(): string {
  return bridge()?.window ?? "";
}

// Calls a command with arguments keyed by camelCase names (or raw bytes);
// resolves with its value, rejects with the core's sentence.
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown> | Uint8Array | ArrayBuffer): Promise<T> {
  const b = bridge();
  if (!b) return Promise.reject(NO_BRIDGE);
  return b.invoke(cmd, args ?? {}) as Promise<T>;
}

// ---- events ----

const handlers = new Map<string, Set<EventCallback<unknown>>>();
// The core learns of an event name once; later listeners wait for that.
const registered = new Map<string, Promise<void>>();
let wiredTo: ShellBridge | undefined;

function wire(b: ShellBridge): void {
  if (wiredTo === b) return;
  wiredTo = b;
  b.onEvent((name, payload) => {
    const set = handlers.get(name);
    if (!set) return;
    for (const h of [...set]) {
      try {
        h({ event: name, payload });
      } catch (err) {
        // One listener's failure must not keep the event from the others.
        setTimeout(() => {
          throw err;
        });
      }
    }
  });
}

// Listens to an event the core sends to this page's label or to every page.
// Resolves once the core knows, so an event sent after that arrives.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const b = bridge();
  if (!b) throw NO_BRIDGE;
  wire(b);
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  set.add(handler as EventCallback<unknown>);
  let pending = registered.get(event);
  if (!pending) {
    pending = b.invoke("plugin:event|listen", { event }).then(
      () => undefined,
      (err: unknown) => {
        registered.delete(event);
        throw err;
      },
    );
    registered.set(event, pending);
  }
  try {
    await pending;
  } catch (err) {
    set.delete(handler as EventCallback<unknown>);
    if (set.size === 0) handlers.delete(event);
    throw err;
  }
  return () => unlisten(event, handler);
}

// Stops one handler; the core stops sending the event when none is left.
export function unlisten<T>(event: string, handler: EventCallback<T>): void {
  const set = handlers.get(event);
  if (!set || !set.delete(handler as EventCallback<unknown>) || set.size > 0) return;
  handlers.delete(event);
  registered.delete(event);
  bridge()
    ?.invoke("plugin:event|unlisten", { event })
    .catch(() => undefined);
}

// Listens for one delivery only. The shell may deliver an event before the
// answer to the listen comes back, so the handler must not need that answer
// to take itself off.
export async function once<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  let done = false;
  const first: EventCallback<T> = (e) => {
    if (done) return;
    done = true;
    unlisten(event, first);
    handler(e);
  };
  await listen<T>(event, first);
  return () => {
    if (done) return;
    done = true;
    unlisten(event, first);
  };
}

// Sends an event to every page, or to the pages of one label.
export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit", { event, payload: payload ?? null });
}

export function emitTo(target: string, event: string, payload?: unknown): Promise<void> {
  return invoke("plugin:event|emit_to", { target, event, payload: payload ?? null });
}
