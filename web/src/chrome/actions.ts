// The action family the window chrome takes: the dock's side, shape and
// buttons, the gauges, the settings sections, the panel toggles, and cycling
// themes. Writes of buttons.json go through config_write and of settings.json
// through config_merge; after a write the configuration is read again.
import { setHidden, type Groups } from "../../model/buttons";
import { act, dockFamily, refuse, registerFamily } from "../actions/dispatch";
import type { PageRuntime } from "../shell/runtime";

const SIDES = ["left", "top", "right", "bottom"];
const SECTIONS = ["general", "themes", "agents", "safety", "signals", "voice", "window", "terminal", "keys", "data"];
const GAUGES = ["context", "cache", "fiveHour", "weekly"];
const PANELS: Record<string, string> = {
  "panel.files": "files",
  "panel.monitor": "monitor",
  "panel.settings": "settings",
  "panel.agent": "agent",
  "panel.board": "board",
  "panel.plugins": "plugins",
};

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

export async function writeButtons(page: PageRuntime, change: (buttons: Record<string, unknown>) => Record<string, unknown>): Promise<void> {
  const body = change({ ...obj(page.config?.buttons) });
  await page.writeSettingsFile("buttons.json", body);
  await page.readConfig();
}

async function mergeAndRead(page: PageRuntime, patch: Record<string, unknown>): Promise<void> {
  await page.mergeSettings(patch);
  await page.readConfig();
}

/** Whether the chrome took the action; one it does not know goes on through the dispatcher. */
export async function chromeAction(page: PageRuntime, id: string): Promise<boolean> {
  const store = page.store;
  const [word, arg] = split(id);
  const buttons = obj(page.config?.buttons);
  const settings = page.effective;
  switch (word) {
    case "dock.side":
      if (!arg || !SIDES.includes(arg)) return false;
      await writeButtons(page, (b) => ({ ...b, dock: arg }));
      return true;
    case "dock.style":
      if (arg === undefined) {
        await writeButtons(page, (b) => ({ ...b, style: b.style === "tiles" ? "rows" : "tiles" }));
        return true;
      }
      if (arg !== "rows" && arg !== "tiles") return false;
      await writeButtons(page, (b) => ({ ...b, style: arg }));
      return true;
    case "dock.next": {
      const at = SIDES.indexOf(String(buttons.dock));
      const next = at < 0 ? "left" : SIDES[(at + 1) % SIDES.length]!;
      await writeButtons(page, (b) => ({ ...b, dock: next }));
      return true;
    }
    case "dock.hide": {
      const groups = obj(buttons.groups) as Groups;
      const name = typeof buttons.group === "string" ? buttons.group : "default";
      const next = arg ? setHidden(groups, name, arg, true) : null;
      if (next) await writeButtons(page, (b) => ({ ...b, groups: next }));
      return true;
    }
    case "agentbar.toggle": {
      if (arg && GAUGES.includes(arg)) await mergeAndRead(page, { agentbar: { [arg]: obj(settings.agentbar)[arg] === false } });
      return true;
    }
    case "files.toggle-hidden":
      await mergeAndRead(page, { files: { showHidden: obj(settings.files).showHidden !== true } });
      return true;
    case "menu.open": {
      const view = arg ?? "";
      const s = store.getState();
      if (s.blockMenu?.view === view) s.closeBlockMenu();
      else s.openBlockMenu({ ...menuPoint(view), id: view === "gauges" ? s.activeBlock : -1, view });
      return true;
    }
    case "theme.next": {
      const names = Object.keys(page.config?.themes ?? {});
      if (names.length === 0) return true;
      const at = names.indexOf(String(settings.theme));
      await mergeAndRead(page, { theme: names[at < 0 ? 0 : (at + 1) % names.length] });
      return true;
    }
  }
  if (word.startsWith("settings.") && !word.startsWith("settings.here")) {
    const section = word.slice("settings.".length);
    if (!SECTIONS.includes(section)) return false;
    store.getState().setSettingsSection(section);
    return true;
  }
  if (PANELS[word]) {
    store.getState().openView(PANELS[word]!);
    return true;
  }
  return false;
}

/** Where `menu.open:<view>` opens a menu: beside its element, else (240, 160). */
function menuPoint(view: string): { x: number; y: number } {
  let el: Element | null = null;
  if (view.startsWith("dock-button:")) {
    const id = view.slice("dock-button:".length).replace(/["\\]/g, "");
    el = document.querySelector(`[data-btn="${id}"]`);
  } else if (view === "gauges") el = document.querySelector(".agentbar-gauges");
  else if (view === "dock") el = document.querySelector(".dock");
  if (!el) return { x: 240, y: 160 };
  const r = el.getBoundingClientRect();
  if (view === "gauges") return { x: Math.round(r.left + 24), y: Math.round(r.top + 4) };
  const x = r.left > window.innerWidth / 2 ? r.left - 240 : r.right + 8;
  return { x: Math.round(x), y: Math.round(r.top + 8) };
}

function split(id: string): [string, string | undefined] {
  const bare = id.split("@")[0]!;
  const at = bare.indexOf(":");
  return at < 0 ? [bare, undefined] : [bare.slice(0, at), bare.slice(at + 1)];
}

/** The chrome's way into the window's actions: every press goes through the dispatcher. */
export function dispatch(page: PageRuntime, id: string): void {
  void act(page, id);
}

/** Hands the chrome's family to the dispatcher while the window's chrome is mounted. */
export function registerChrome(page: PageRuntime): () => void {
  return registerFamily("dock", {
    takes: dockFamily,
    async run(p, name) {
      if (!(await chromeAction(p, name))) refuse(p, name, "no handler takes it: the files panel of this window is not built yet");
    },
  });
}
