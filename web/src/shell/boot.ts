// What the page does before its first draw, and the listeners of its whole
// life that belong to no single view.
import { invoke, listen, currentLabel } from "./ipc";
import { command } from "./commands";
import { PageRuntime, type Core } from "./runtime";
import { menuAction } from "../actions/keys";
import { openStartGate, pageStarted } from "../terminal/gate";

export function bridgeCore(): Core {
  return {
    command: (cmd, args) => command(cmd, args),
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, fn) => listen(event, (e) => fn(e.payload)),
    label: () => currentLabel(),
  };
}

function storageOr(get: () => Storage): Storage | null {
  try {
    return get();
  } catch {
    return null;
  }
}

export function createPage(): PageRuntime {
  return new PageRuntime(bridgeCore(), {
    search: location.search,
    storage: storageOr(() => localStorage),
    sessionStorage: storageOr(() => sessionStorage),
    reload: () => location.reload(),
    preferred: () => navigator.languages ?? [navigator.language],
    document,
    hasFocus: () => document.hasFocus(),
    pageStarted,
    restoreEnded: openStartGate,
  });
}

/** Errors anywhere in the page are logged and handed to the fault reports. */
export function catchPageErrors(page: PageRuntime): void {
  window.addEventListener("error", (e) => page.pageFault("error", e.error ?? e.message));
  window.addEventListener("unhandledrejection", (e) => page.pageFault("promise", e.reason));
}

const FIELD_ATTRS = ["autocomplete", "autocorrect", "autocapitalize"];

function quietField(el: Element): void {
  for (const a of FIELD_ATTRS) if (!el.hasAttribute(a)) el.setAttribute(a, "off");
}

/** Every text field and text area, now or later, gets no completion or correction unless it asks itself. */
export function quietTextFields(root: Document): void {
  root.querySelectorAll("input, textarea").forEach(quietField);
  new MutationObserver((changes) => {
    for (const c of changes) {
      c.addedNodes.forEach((n) => {
        if (!(n instanceof Element)) return;
        if (n.matches("input, textarea")) quietField(n);
        n.querySelectorAll("input, textarea").forEach(quietField);
      });
    }
  }).observe(root.documentElement, { childList: true, subtree: true });
}

/** Waits for the shipped font in both weights, or 800 ms, whichever comes first. */
export function fontReady(): Promise<void> {
  const fonts = (document as Document & { fonts?: FontFaceSet }).fonts;
  if (!fonts) return Promise.resolve();
  const load = Promise.all([fonts.load('14px "Cascadia Mono"', "\u05D0"), fonts.load('bold 14px "Cascadia Mono"', "\u05D0")]).then(
    () => undefined,
    () => undefined,
  );
  return Promise.race([load, new Promise<void>((r) => setTimeout(r, 800))]);
}

function inTextField(target: EventTarget | null): boolean {
  const el = target instanceof Element ? target : null;
  return !!el && (el.closest("input, textarea") !== null || (el as HTMLElement).isContentEditable);
}

/** The listeners that live as long as the page. */
export function pageListeners(page: PageRuntime): void {
  window.addEventListener("contextmenu", (e) => {
    if (e.defaultPrevented || inTextField(e.target)) return;
    e.preventDefault();
    page.store.getState().openBlockMenu({ id: -1, view: "chrome", x: e.clientX, y: e.clientY });
  });
  window.addEventListener("focus", () => page.focusChanged(true));
  window.addEventListener("blur", () => page.focusChanged(false));
  const activity = (clears: boolean) => () => {
    const s = page.store.getState();
    if (clears) {
      const tab = s.tabs.find((t) => t.id === s.activeTab);
      if (tab?.signal) s.setSignal(tab.id, null);
    }
    s.noticeActivity();
  };
  window.addEventListener("keydown", activity(true), true);
  window.addEventListener("mousedown", activity(true), true);
  window.addEventListener("wheel", activity(false), { capture: true, passive: true });
  window.addEventListener("paste", (e) => {
    // Pictures pasted into the page are the pictures feature's; until it is built a paste stays the view's own.
    const picture = [...(e.clipboardData?.files ?? [])].find((f) => f.type.startsWith("image/"));
    if (picture) page.log("paste: a pasted picture is not taken yet");
  });
  const on = (event: string, fn: (payload: unknown) => void) => {
    listen(event, (e) => fn(e.payload)).catch(() => undefined);
  };
  on("action", (payload) => {
    const id = typeof payload === "string" ? payload : "";
    if (!id) return;
    const focused = (() => {
      try {
        return document.hasFocus();
      } catch {
        return true;
      }
    })();
    if (!focused) return;
    menuAction(page, id);
  });
  on("inbox://arrived", () => void takeInbox(page));
}

/** The window's queued commands; the command-line tool's request handler runs them once it is built. */
export async function takeInbox(page: PageRuntime): Promise<void> {
  if (!page.config) return;
  const queued = await page.invokeQuiet<unknown[]>("inbox_take");
  if (Array.isArray(queued) && queued.length) page.log(`inbox: ${queued.length} command(s) wait for the request handler, which is not built yet`);
}
