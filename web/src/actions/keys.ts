// The window's key handler: in the capturing phase, so a bound key wins over
// the terminal and the editor that have the focus. A view may claim a key
// string for as long as it shows; a claim is consulted before keys.json.
import type { PageRuntime } from "../shell/runtime";
import { isCmd } from "../terminal/keys";
import { bindings, codeKey, pressString } from "../../model/actions/keyString";
import { act } from "./dispatch";

type Handler = () => void;

const claims = new Map<string, Handler>();

let recorder: ((e: KeyboardEvent) => void) | null = null;

/** While the keys editor records, every key-down goes to it before any other handler. */
export function recordNextKeys(fn: ((e: KeyboardEvent) => void) | null): void {
  recorder = fn;
}

/** Claims a key string; the release removes the claim only while it is still this handler's. */
export function claimKey(key: string, handler: Handler): () => void {
  claims.set(key, handler);
  return () => {
    if (claims.get(key) === handler) claims.delete(key);
  };
}

/** Runs the claim of a key string; false when nobody claims it. */
export function runClaim(key: string): boolean {
  const h = claims.get(key);
  if (!h) return false;
  h();
  return true;
}

export function pressOf(e: KeyboardEvent): string {
  return pressString({ code: e.code, cmd: isCmd(e), ctrl: e.ctrlKey, alt: e.altKey, shift: e.shiftKey });
}

/** Installs the handler; the returned function removes it. Bindings are read at each press, so a new keys.json applies at once. */
export function installKeys(page: PageRuntime, target: Window = window): () => void {
  let armed = false;
  const ptt = (): string | null => {
    const voice = (page.effective.voice ?? {}) as Record<string, unknown>;
    if (voice.pushToTalk !== true) return null;
    return bindings(page.config?.keys).find(([, a]) => a === "voice.dictate")?.[0] ?? null;
  };
  const down = (e: KeyboardEvent) => {
    if (recorder) {
      e.preventDefault();
      e.stopPropagation();
      recorder(e);
      return;
    }
    if (!page.config) return;
    const key = pressOf(e);
    const claim = claims.get(key);
    if (claim) {
      e.preventDefault();
      e.stopPropagation();
      if (!e.repeat) claim();
      return;
    }
    const keys = page.config.keys ?? {};
    const action = Object.hasOwn(keys, key) && key !== "version" ? keys[key] : undefined;
    if (typeof action !== "string") return;
    e.preventDefault();
    e.stopPropagation();
    if (e.repeat) return;
    if (ptt() === key) armed = true;
    void act(page, action);
  };
  const up = (e: KeyboardEvent) => {
    const binding = ptt();
    if (!binding || !armed) return;
    if (codeKey(e.code) !== binding.split("+").pop()) return;
    armed = false;
    if (page.store.getState().listening) void act(page, "voice.dictate");
  };
  target.addEventListener("keydown", down, true);
  target.addEventListener("keyup", up, true);
  return () => {
    target.removeEventListener("keydown", down, true);
    target.removeEventListener("keyup", up, true);
  };
}

/** The native menu's action: `tab.<d>` and `palette.row:<d>` go first to the claim of "cmd+<d>". */
export function menuAction(page: PageRuntime, id: string): void {
  const m = /^(tab\.|palette\.row:)([1-9])$/.exec(id);
  if (m) {
    if (runClaim(`cmd+${m[2]}`)) return;
    if (m[1] === "palette.row:") return;
  }
  void act(page, id);
}
