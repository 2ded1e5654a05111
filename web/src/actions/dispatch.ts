// The one place where a window action runs. Keys, the native menu, the
// palette, menus, buttons and inbox commands all hand an action id here; the
// dispatcher checks who may run it and on which block, counts its use, and
// hands it to the handler of its family. A refusal is one log line; nothing
// ever throws back at the caller.
import type { PageRuntime } from "../shell/runtime";
import { leaves, tabOf, find } from "../../model/tree";
import { requestBlockClose, requestTabClose, answerClose } from "../../model/closing";
import { pageAddress } from "../../model/views";
import { settingsSectionName } from "../../model/store";
import {
  argumentOf,
  countedAs,
  heldByPrefix,
  parseAction,
  sshHostOk,
  teamListed,
  withBlock,
} from "../../model/actions/actionId";
import { listedIds } from "../../model/actions/lists";
import { NOT_LISTED, asTeamSender, decide, teamSender, type InboxCommand } from "../../model/actions/decide";
import { rememberFolder } from "../../model/firstStart";
import { terminals } from "../terminal/registry";
import { sessionAction, tabByPosition, sleepTabNow } from "./tabs";
import { boardAction } from "./board";
import { pluginOpen } from "./plugins";
import { quickAdd, quickRun } from "../quick/quick";
import { blockSnapshot, pageToAgent } from "./snapshot";

export type Page = PageRuntime;

/** A family that another area of the window owns registers its handler here. */
export interface FamilyHandler {
  /** Whether the handler takes this name. */
  takes(name: string): boolean;
  run(page: Page, name: string, block: number): void | Promise<void>;
}

const families = new Map<string, FamilyHandler>();

/** Hands a family to its area's handler; the area calls it when it mounts. */
export function registerFamily(area: string, handler: FamilyHandler): () => void {
  families.set(area, handler);
  return () => {
    if (families.get(area) === handler) families.delete(area);
  };
}

/** The refusal line: "[ui] <name>: <text>" in the app log. */
export function refuse(page: Page, name: string, text: string): void {
  page.log(`${name}: ${text}`);
}

// ---- the hold: actions that would open a view, collected instead of run ----

let held: string[] | null = null;

/** Runs `fn` with the hold on and gives what it would have opened. */
export function holdActions(fn: () => void): string[] {
  const outer = held;
  const list: string[] = [];
  held = list;
  try {
    fn();
  } finally {
    held = outer;
  }
  return list;
}

const KNOWN_SECTIONS = new Set(["general", "themes", "agents", "safety", "signals", "voice", "window", "terminal", "keys", "data"]);

/** The dock family's names (panels, settings sections, themes, the files panel). */
export function dockFamily(name: string): boolean {
  if (/^settings\.([a-z-]+)$/.test(name)) return KNOWN_SECTIONS.has(name.slice(9));
  return (
    /^(dock\.(side|style|hide):|agentbar\.toggle:|menu\.open:|files\.(here|find|menu):)/.test(name) ||
    ["dock.style", "dock.next", "files.toggle-hidden", "theme.next", "skin.next", "files.changed", "files.menu"].includes(name) ||
    /^panel\.[a-z-]+$/.test(name)
  );
}

const REVIEW = /^(review\.(accept|put-back|note|note-resolve|commit):|snapshot\.(restore|explain):)/;
const REVIEW_FIXED = new Set(["review.merge", "review.pr", "review.send-notes", "snapshot.take", "project.publish", "project.github", "project.pack", "block.copy-new"]);

/** Areas whose handlers are not in this window yet, by the names they own. */
function ownerArea(name: string): string | null {
  if (name.startsWith("agent.")) return "agents";
  if (dockFamily(name)) return "dock";
  if (REVIEW.test(name) || REVIEW_FIXED.has(name)) return "review";
  if (name.startsWith("voice.")) return "voice";
  if (/^settings\.(backup|restore|restore-cloud)(:|$)/.test(name)) return "settings files";
  if (name === "web.attach" || name === "web.detach") return "pages";
  return null;
}

/** What an area not built yet answers. */
export const NO_HANDLER = "no handler takes it: the {0} of this window are not built yet";

function noHandler(page: Page, name: string, area: string): void {
  refuse(page, name, NO_HANDLER.replace("{0}", area));
}

function countUse(page: Page, name: string): void {
  const id = countedAs(name, listedIds());
  if (id === null) return;
  setTimeout(() => void page.callOther("stats_note", { kind: "action", id }).catch(() => undefined), 0);
}

const SPLITS: Record<string, "right" | "bottom" | "left" | "top"> = {
  "block.split": "right",
  "block.split-down": "bottom",
  "block.split-left": "left",
  "block.split-up": "top",
};

/** Runs an action id. Every source passes through here; it never throws. */
export async function act(page: Page, id: string): Promise<void> {
  try {
    await dispatch(page, id);
  } catch (err) {
    refuse(page, parseAction(id).name, err instanceof Error ? err.message : String(err));
  }
}

async function dispatch(page: Page, id: string): Promise<void> {
  const store = page.store;
  const { name, block: suffix } = parseAction(id);

  const team = teamSender();
  if (team && !teamListed(name)) {
    const text = `do ${name} from block ${team.sender}, ${NOT_LISTED}`;
    refuse(page, name, text);
    team.refusals.push(text);
    return;
  }
  if (held !== null && heldByPrefix(name)) {
    held.push(name.startsWith("workspace.open:") ? `project:${name.slice(15)}` : name);
    return;
  }
  if (!page.config) return;
  countUse(page, name);

  let s = store.getState();
  if (suffix !== null) {
    const tab = tabOf(s.tabs, suffix);
    if (!tab) return refuse(page, name, "that block is gone");
    const front = tab.id === s.activeTab;
    if (name === "block.split" || name === "block.split-down" || name === "block.copy-new") {
      if (!front) return refuse(page, name, "that block is not in the tab in front");
      s.selectBlock(suffix);
      s = store.getState();
    } else if (["block.zoom", "block.fold", "block.find", "block.select-output"].includes(name) && !front) {
      return refuse(page, name, "that block is not in the tab in front");
    }
  }
  const target = suffix ?? s.activeBlock;
  const acting = s.actingBlock;

  // Views that open once the core has answered open beside the block that asked.
  const besideActing = (open: () => void): void => {
    const now = store.getState().actingBlock;
    store.getState().setActingBlock(acting);
    try {
      open();
    } finally {
      store.getState().setActingBlock(now);
    }
  };

  const arg = argumentOf(name) ?? "";

  // The agents family: every agent.… id ends here.
  if (name.startsWith("agent.")) return agentAction(page, name);
  const custom = [...families.values()].find((f) => f.takes(name));
  if (custom) return void (await custom.run(page, name, target));
  if (dockFamily(name)) return noHandler(page, name, "dock and panels");

  if (name.startsWith("workspace.delete:")) {
    try {
      await page.call("workspace_delete", { name: arg });
    } catch (err) {
      refuse(page, name, messageOf(err));
    }
    return;
  }
  if (name.startsWith("workspace.open:")) return void (await page.call("workspace_open", { name: arg }).catch(() => undefined));
  if (name.startsWith("file.open:")) {
    let dir = false;
    try {
      dir = (await page.call("fs_is_dir", { path: arg })) === true;
    } catch {
      dir = false;
    }
    if (dir) {
      // Only a real folder goes to the file manager; never a program or a file.
      await page.call("open_in_system", { path: arg }).catch(() => undefined);
      return;
    }
    return besideActing(() => store.getState().showView(`editor:${arg}`));
  }
  if (name.startsWith("file.view:")) return store.getState().showView(`picture:${arg}`);
  if (name.startsWith("file.read:")) return store.getState().showView(`read:${arg}`);
  if (name.startsWith("plugin.open:")) return pluginOpen(page, arg);
  if (name.startsWith("block.run:")) {
    const command = arg.trim();
    if (command === "") return;
    const run = `run-${Date.now()}-${Math.floor(Math.random() * 10000)}`;
    return store.getState().showView(`run:${run}:${command}`);
  }
  if (REVIEW.test(name) || REVIEW_FIXED.has(name)) return noHandler(page, name, "review and snapshots");
  if (name.startsWith("block.ssh:")) {
    const host = arg.trim();
    if (host === "") return refuse(page, "block.ssh", "no host named");
    if (!sshHostOk(host)) return refuse(page, "block.ssh", `not a host name ssh takes: ${JSON.stringify(host)}`);
    return store.getState().showView(`ssh:${host}`);
  }
  if (name === "block.ssh") return store.getState().openCommands();
  if (name.startsWith("file.diff:")) return store.getState().showView(`diff:${arg}`);
  if (name.startsWith("changes.")) {
    if (name === "changes.show") page.showChanges();
    else if (name === "changes.close") await page.closeChanges();
    return;
  }
  if (name.startsWith("look.set:")) return lookSet(page, name, arg);
  if (name === "profile.ask") return page.askProfile();
  if (name.startsWith("profile.set:")) {
    if (!["programmer", "agents", "beginner"].includes(arg)) return refuse(page, name, `there is no profile ${JSON.stringify(arg)}`);
    return page.chooseProfile(arg);
  }
  if (name === "file.select-next") return store.getState().askCursor(s.activeBlock);
  if (name === "file.open-by-name") return store.getState().openFilePalette();
  if (name.startsWith("file.search:")) return store.getState().showView(`search:${arg.trim()}`);
  if (name === "file.search") return store.getState().showView("search:");
  if (name === "web.new") {
    const web = (page.effective.web ?? {}) as Record<string, unknown>;
    const home = typeof web.home === "string" ? web.home : "";
    return store.getState().newBlock(`web:${home}`);
  }
  if (name.startsWith("web.open:")) {
    const address = pageAddress(arg);
    if (address === null) return refuse(page, "web.open", `not an address: ${arg}`);
    return store.getState().showView(`web:${address}`);
  }
  if (name === "web.attach" || name === "web.detach") return noHandler(page, name, "pages");
  if (name.startsWith("voice.")) return noHandler(page, name, "voice");
  if (name === "app.updates") return store.getState().askUpdates();
  if (name === "app.commands") return store.getState().openCommands();
  if (name === "app.copy-selection") {
    const text = typeof window !== "undefined" ? (window.getSelection()?.toString() ?? "") : "";
    if (text === "") return;
    try {
      await page.call("clipboard_write", { text });
    } catch (err) {
      refuse(page, name, messageOf(err));
    }
    return;
  }
  if (name === "app.refresh") return page.redraw();
  if (name.startsWith("tab.rename:")) {
    const title = arg.trim();
    if (title === "") return refuse(page, "tab.rename", "no name given");
    return store.getState().renameTab(s.activeTab, title);
  }
  // The quick-command family splits its block suffix itself.
  if (name === "quick.add" || /^quick\.add@\d+$/.test(name)) return quickAdd(page, name);
  if (name.startsWith("quick.run:")) return quickRun(page, name);
  if (name.startsWith("session.copy-")) return sessionAction(page, id);
  if (/^tab\.[a-z-]+:/.test(name) && tabByPosition(page, name)) return;
  if (name.startsWith("board.")) return boardAction(page, name);
  if (name.startsWith("block.to-tab:")) {
    const n = Number(arg);
    const tab = Number.isInteger(n) && n >= 1 ? s.tabs[n - 1] : undefined;
    if (!tab) return refuse(page, name, `there is no tab ${arg} to move it to`);
    return store.getState().moveBlockToTab(target, tab.id);
  }
  if (name.startsWith("settings.here:")) return settingsHere(page, arg);
  if (name === "help.guide") {
    try {
      const path = (await page.call("guide_path", { language: page.lang.code })) as string;
      besideActing(() => store.getState().showView(`guide:${path}`));
    } catch {
      /* a guide that cannot be found opens nothing */
    }
    return;
  }
  if (/^settings\.(backup|restore|restore-cloud)(:|$)/.test(name)) return noHandler(page, name, "settings files");
  if (name === "help.notices") {
    try {
      const path = (await page.call("notices_path", {})) as string;
      besideActing(() => store.getState().showView(`editor:${path}`));
    } catch {
      /* nothing to open */
    }
    return;
  }
  if (name.startsWith("tab.new:")) return newTabIn(page, arg);
  if (name.startsWith("signal.done:") || name.startsWith("signal.waiting:")) {
    const n = Number(arg);
    const tab = /^\d+$/.test(arg) ? tabOf(s.tabs, n) : undefined;
    const signal = name.startsWith("signal.done:") ? "done" : "waiting";
    if (tab) return store.getState().setSignal(tab.id, signal, n);
    return store.getState().setSignal(s.activeTab, signal, null);
  }
  if (name === "block.snapshot" || name === "block.snapshot-file") return blockSnapshot(page, name);
  if (name === "page.to-agent") return pageToAgent(page);
  if (fixed(page, name, target)) return;

  const m = /^tab\.(\d+)$/.exec(name);
  if (m) {
    const tab = s.tabs[Number(m[1]) - 1];
    if (!tab || Number(m[1]) < 1) return refuse(page, name, `there is no tab ${m[1]}`);
    return store.getState().selectTab(tab.id);
  }
  refuse(page, name, "no action by that name");
}

/** The window's own fixed ids; false when the name is none of them. */
function fixed(page: Page, name: string, target: number): boolean {
  const store = page.store;
  const s = store.getState();
  const side = SPLITS[name];
  if (side) {
    s.splitBlock(side);
    return true;
  }
  switch (name) {
    case "block.new":
      s.newBlock("terminal");
      return true;
    case "block.next":
      s.cycleBlock(1);
      return true;
    case "block.prev":
      s.cycleBlock(-1);
      return true;
    case "block.zoom": {
      const tab = tabOf(s.tabs, target);
      if (tab && find(tab.root, target)?.folded) refuse(page, name, `block ${target} is folded into the strip; unfold it first`);
      else s.toggleZoom(target);
      return true;
    }
    case "block.fold":
      s.foldBlock(target, true);
      return true;
    case "block.close":
      requestBlockClose(store, target, "action");
      return true;
    case "block.copy":
      terminals.get(target)?.copy?.();
      return true;
    case "block.paste": {
      const tab = tabOf(s.tabs, target);
      const b = tab && find(tab.root, target);
      const team = teamSender();
      if (team && b?.running) {
        const text = `block ${target} is running ${b.running}; asked from a block, nothing was typed`;
        refuse(page, name, text);
        window.dispatchEvent(new CustomEvent("sorvin-notice", { detail: { block: target, text } }));
        return true;
      }
      terminals.get(target)?.paste?.();
      return true;
    }
    case "block.copy-text": {
      const text = blockText(target);
      if (text === null || text === "") page.log("text snapshot: block is empty");
      else void page.call("clipboard_write", { text }).catch(() => undefined);
      return true;
    }
    case "block.find": {
      const tab = tabOf(s.tabs, target);
      const view = (tab && find(tab.root, target)?.view) ?? "terminal";
      if (view.startsWith("editor:")) s.askFind(target);
      else s.toggleFind(target);
      return true;
    }
    case "block.select-output":
      terminals.get(target)?.prompts.selectOutput();
      return true;
    case "block.prompt-prev":
      terminals.get(s.activeBlock)?.prompts.previous();
      return true;
    case "block.prompt-next":
      terminals.get(s.activeBlock)?.prompts.next();
      return true;
    case "block.menu": {
      const tab = tabOf(s.tabs, s.activeBlock);
      const view = (tab && find(tab.root, s.activeBlock)?.view) ?? "terminal";
      if (s.blockMenu && s.blockMenu.id === s.activeBlock && s.blockMenu.view === view) {
        s.closeBlockMenu();
        return true;
      }
      const rect = s.tiles[s.activeBlock];
      const area = typeof document !== "undefined" ? document.querySelector(".blocks")?.getBoundingClientRect() : undefined;
      const x = rect ? rect.left + rect.width / 2 + (area?.left ?? 0) : 120;
      const y = rect ? rect.top + rect.height / 2 + (area?.top ?? 0) : 120;
      s.openBlockMenu({ id: s.activeBlock, view, x, y });
      return true;
    }
    case "block.explain-error":
      noHandler(page, name, "agent and snapshot tools");
      return true;

    case "file.save":
      s.askSave(target);
      return true;
    case "tab.new":
      s.addTab();
      return true;
    case "tab.close":
      requestTabClose(store, s.activeTab);
      return true;
    case "workspace.new":
      void newWorkspace(page);
      return true;
    case "window.center":
      void page.call("window_center", { label: windowLabel(page) }).catch(() => undefined);
      return true;
    case "app.version":
      page.showChanges();
      void act(page, "app.updates");
      return true;
    case "closing.yes":
    case "closing.no":
      answerClose(store, name === "closing.yes", { sleepTab: (tab, shells) => void sleepTabNow(page, tab, shells) });
      return true;
    case "awake.toggle":
      noHandler(page, name, "keep-awake holds");
      return true;
    case "signal.done":
    case "signal.waiting":
      s.setSignal(s.activeTab, name === "signal.done" ? "done" : "waiting", null);
      return true;
    case "signal.clear":
      s.clearSignals();
      return true;
  }
  return false;
}

function agentAction(page: Page, name: string): void {
  const rest = name.slice(6);
  const agents = (page.config?.agents ?? {}) as Record<string, unknown>;
  if (name === "agent.director") {
    window.dispatchEvent(new CustomEvent("sorvin-call-director"));
    return;
  }
  const custom = families.get("agents");
  if (custom && custom.takes(name)) return void custom.run(page, name, page.store.getState().activeBlock);
  if (/^[a-z0-9_-]+$/.test(rest) && !/^(restart|aside|menu|add-dir|attach|folder|dictate|rules|integrate|handoff)$/.test(rest)) {
    if (!Object.hasOwn(agents, rest)) return refuse(page, name, `no agent is called ${rest}`);
    const s = page.store.getState();
    const tab = s.tabs.find((t) => t.id === s.activeTab);
    const there = tab && leaves(tab.root).find((b) => b.view === `agent:${rest}`);
    if (there) return s.selectBlock(there.id);
    return s.openView(`agent:${rest}`);
  }
  noHandler(page, name, "agent tools");
}

function blockText(block: number): string | null {
  const t = terminals.get(block);
  if (!t) return null;
  const lines = t.wholeText().split("\n").map((l) => l.replace(/\s+$/, ""));
  return lines.join("\n").replace(/\n{3,}/g, "\n\n").trim();
}

async function lookSet(page: Page, name: string, look: string): Promise<void> {
  const config = page.config!;
  const entry = config.looks?.[look];
  if (!entry) return refuse(page, name, `there is no look ${JSON.stringify(look)}`);
  const patch: Record<string, unknown> = { look };
  if (typeof entry.theme === "string" && config.themes?.[entry.theme]) patch.theme = entry.theme;
  if (entry.window && typeof entry.window === "object") patch.window = entry.window;
  try {
    await page.mergeSettings(patch);
    const dock = entry.dock as Record<string, unknown> | undefined;
    if (dock && typeof dock === "object") await page.writeSettingsFile("buttons.json", { ...(config.buttons ?? {}), ...dock });
  } catch (err) {
    refuse(page, name, messageOf(err));
  }
  await page.readConfig();
}

function settingsHere(page: Page, section: string): void {
  const s = page.store.getState();
  const name = settingsSectionName(section);
  const open = s.floatSettings as { section?: string } | null;
  if (open && open.section === name) return s.closeFloatSettings();
  const rect = s.tiles[s.activeBlock];
  s.openFloatSettings(rect ? { section: name, x: rect.left + 40, y: rect.top + 40 } : { section: name });
}

async function newTabIn(page: Page, folder: string): Promise<void> {
  const store = page.store;
  store.getState().addTab();
  const s = store.getState();
  if (folder !== "") s.setCwd(s.activeBlock, folder);
  const trimmed = folder.trim();
  if (trimmed === "" || trimmed === "~") return;
  const win = (page.config?.settings.window ?? {}) as Record<string, unknown>;
  const before = Array.isArray(win.recentFolders) ? (win.recentFolders as unknown[]) : [];
  const list = rememberFolder(before, trimmed);
  if (list[0] === before[0]) return;
  await page.noteSettings({ window: { recentFolders: list } });
}

async function newWorkspace(page: Page): Promise<void> {
  let names: string[] = [];
  try {
    const list = (await page.call("workspace_list", {})) as unknown[];
    names = (Array.isArray(list) ? list : []).map((w) => (typeof w === "string" ? w : String((w as { name?: unknown })?.name ?? "")));
  } catch {
    return;
  }
  let k = names.length + 1;
  while (names.includes(`Workspace ${k}`)) k++;
  await act(page, `workspace.open:Workspace ${k}`);
}

/** The label the shell gives this window, else the workspace window's label, else "main". */
function windowLabel(page: Page): string {
  try {
    const l = page.label;
    if (l) return l;
  } catch {
    /* below */
  }
  return "main";
}

export function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === "string" ? err : String(err);
}

/**
 * An inbox `action` command from a block of a team: decided first, then run
 * as that block. The answer is the first refusal, or ok.
 */
export async function runTeamAction(
  page: Page,
  command: InboxCommand,
  sender: number,
  senderIsDirector: boolean,
): Promise<{ ok: true } | { ok: false; reason: string }> {
  const name = typeof command.name === "string" ? command.name : "";
  const refused = decide(command, sender, senderIsDirector);
  if (refused !== null) {
    refuse(page, command.cmd === "action" ? name : command.cmd, refused);
    return { ok: false, reason: refused };
  }
  const { run, refusals } = asTeamSender(sender, (ctx) => ({ run: act(page, withBlock(name, sender, "sender")), refusals: ctx.refusals }));
  await run;
  return refusals.length > 0 ? { ok: false, reason: refusals[0]! } : { ok: true };
}
