// The actions that address a tab by its position, sleeping and waking tabs,
// and copying an agent's session. Sleeping and waking wait for the core
// between steps while the person keeps working, so each step reads the store
// again and decides on what is there then.
import type { PageRuntime } from "../shell/runtime";
import { find, leaves, tabOf } from "../../model/tree";
import { tabAsks, requestTabClose, requestTabsClose } from "../../model/closing";
import { othersToClose, rightToClose } from "../../model/tabs";
import { blockAgent, isTabColour, isTabStatus } from "../../model/views";
import { restartLine } from "../../model/agentLaunch";
import type { AgentSpec, SleepRecord, Tab } from "../../model/types";
import { asleepNow, canResume, canSleep, folderAndParents, heldIn, resumable, shellBlocks, taskNames, validSession, wokenNow } from "../../model/actions/sleep";
import { splitSuffix } from "../../model/actions/actionId";
import { notBuiltOnce } from "../shell/notBuilt";

type Page = PageRuntime;

const refuse = (page: Page, name: string, text: string): void => page.log(`${name}: ${text}`);

const messageOf = (err: unknown): string => (err instanceof Error ? err.message : typeof err === "string" ? err : String(err));

const VERBS = new Set([
  "menu",
  "rename-field",
  "colour",
  "pin",
  "status",
  "unread",
  "read",
  "sleep",
  "wake",
  "resume",
  "close",
  "close-others",
  "close-right",
]);

function agentsOf(page: Page): Record<string, AgentSpec> {
  return (page.config?.agents ?? {}) as Record<string, AgentSpec>;
}

function hasAgent(page: Page, tab: Tab): boolean {
  const agents = agentsOf(page);
  return leaves(tab.root).some((b) => blockAgent(b, agents) !== null || !!tab.asleep?.[b.id]?.agent);
}

/** `tab.<verb>:<n>[:…]`; false when the verb is not of this family. */
export function tabByPosition(page: Page, name: string): boolean {
  const m = /^tab\.([a-z-]+):(.*)$/.exec(name);
  if (!m || !VERBS.has(m[1]!)) return false;
  const verb = m[1]!;
  const family = `tab.${verb}`;
  const [pos, ...restParts] = m[2]!.split(":");
  const rest = restParts.join(":");
  const store = page.store;
  const s = store.getState();
  const n = /^\d+$/.test(pos!) ? Number(pos) : NaN;
  const tab = Number.isInteger(n) && n >= 1 ? s.tabs[n - 1] : undefined;
  if (!tab) {
    refuse(page, family, `there is no tab ${pos}`);
    return true;
  }
  switch (verb) {
    case "menu": {
      if (s.blockMenu && s.blockMenu.view === "tab" && s.blockMenu.id === tab.id) {
        s.closeBlockMenu();
        break;
      }
      const el = typeof document !== "undefined" ? document.querySelector(`[data-tab-id="${tab.id}"]`) : null;
      const r = el?.getBoundingClientRect();
      s.openBlockMenu({ id: tab.id, view: "tab", x: r ? r.left : 120, y: r ? r.bottom + 4 : 44 });
      break;
    }
    case "rename-field":
      s.setRenamingTab(tab.id);
      break;
    case "colour":
      if (rest === "none") s.setTabColour(tab.id, null);
      else if (isTabColour(rest)) s.setTabColour(tab.id, rest);
      else refuse(page, family, `there is no colour called ${JSON.stringify(rest)}`);
      break;
    case "pin":
      s.togglePinTab(tab.id);
      break;
    case "status":
      if (rest === "none") s.setTabStatus(tab.id, null);
      else if (!isTabStatus(rest)) refuse(page, family, `there is no status called ${JSON.stringify(rest)}`);
      else if (!hasAgent(page, tab)) refuse(page, family, "there is no agent in this tab");
      else s.setTabStatus(tab.id, rest);
      break;
    case "unread": {
      const agents = agentsOf(page);
      const ids = leaves(tab.root)
        .filter((b) => blockAgent(b, agents) !== null || !!tab.asleep?.[b.id]?.agent)
        .map((b) => b.id);
      if (ids.length === 0) refuse(page, family, "there is no agent in this tab");
      else if (!s.history.some((h) => ids.includes(h.block))) refuse(page, family, "nothing has finished here yet");
      else s.markUnread(ids.filter((id) => s.history.some((h) => h.block === id)));
      break;
    }
    case "read":
      s.markRead(leaves(tab.root).map((b) => b.id));
      break;
    case "sleep":
      sleepAsking(page, tab.id);
      break;
    case "wake":
    case "resume":
      if (!tab.asleep) refuse(page, family, "that tab is not asleep");
      else if (verb === "resume" && resumable(tab, agentsOf(page)).length === 0)
        refuse(page, family, "nothing in that tab has a conversation to resume");
      else void wakeTab(page, tab.id, verb === "resume");
      break;
    case "close":
      if (s.tabs.length <= 1) refuse(page, family, "this is the window's only tab");
      else requestTabClose(store, tab.id);
      break;
    case "close-others":
      requestTabsClose(store, othersToClose(s.tabs, tab.id));
      break;
    case "close-right":
      requestTabsClose(store, rightToClose(s.tabs, tab.id));
      break;
  }
  return true;
}

// ---- sleep ----

const sleeping = new Set<number>();
const waking = new Map<number, Set<string>>();

/** True when putting the tab to sleep would end work the close question asks about. */
export function sleepEndsWork(page: Page, tab: Tab): boolean {
  const s = page.store.getState();
  return tabAsks(tab.id, s.tabs, s.agents, s.unsaved);
}

/** A person's request to put a tab to sleep: refused, asked, or done at once. */
export function sleepAsking(page: Page, tabId: number): void {
  if (!page.config) return;
  const s = page.store.getState();
  const tab = s.tabs.find((t) => t.id === tabId);
  if (!tab) return;
  if (tab.asleep) return refuse(page, "tab.sleep", "that tab is already asleep");
  const shells = shellBlocks(tab.root);
  if (shells.length === 0) return refuse(page, "tab.sleep", "nothing in that tab has a shell to put to sleep");
  if (sleepEndsWork(page, tab)) {
    s.askClosing({ kind: "tab", id: tab.id, sleep: true, shells: shells.map((b) => b.id) });
    return;
  }
  void sleepTabNow(page, tab.id);
}

/** The session id of a block of this window. */
export const blockKey = (page: Page, id: number): string => `${page.label || "main"}:${id}`;

/** The process ids of a block's shell and everything below it; none when the shell is gone. */
export async function blockPids(page: Page, id: number): Promise<number[]> {
  try {
    const pid = Number(await page.call("pty_pid", { id: blockKey(page, id) }));
    if (!Number.isInteger(pid) || pid <= 0) return [];
    const tree = (await page.call("proc_tree_pids", { pid }).catch(() => [])) as unknown[];
    return [pid, ...(Array.isArray(tree) ? tree.filter((p): p is number => typeof p === "number" && p !== pid) : [])];
  } catch {
    return [];
  }
}

async function gather(page: Page, id: number): Promise<SleepRecord> {
  const s = page.store.getState();
  const tab = tabOf(s.tabs, id);
  const block = tab && find(tab.root, id);
  const agents = agentsOf(page);
  const agent = block ? blockAgent(block, agents) : null;
  let session: string | null = null;
  let resume: string | null = null;
  if (agent && page.config) {
    try {
      const found = (await page.call("agent_session", { pids: await blockPids(page, id), agent })) as { state?: string; id?: string };
      if (found?.state === "found" && typeof found.id === "string") {
        session = found.id;
        const spec = agents[agent];
        resume = spec && validSession(session) ? resumeLine(agent, spec, session) : null;
      }
    } catch {
      /* the record stays without session */
    }
  }
  return { agent, session, resume, folder: page.store.getState().cwd[id] ?? null };
}

function resumeLine(agent: string, spec: AgentSpec, session: string): string | null {
  const line = restartLine(agent, spec, { kind: "resume", session });
  return line === null ? null : line.replace(/\r$/, "");
}

function worksIn(page: Page, id: number): boolean {
  const s = page.store.getState();
  const tab = tabOf(s.tabs, id);
  const b = tab && find(tab.root, id);
  return !!s.unsaved[id] || (!!b && b.tree.some((p) => p !== ""));
}

/** Puts a tab to sleep; `asked` lists the shell blocks the person was asked about. */
export async function sleepTabNow(page: Page, tabId: number, asked?: number[]): Promise<void> {
  const first = page.store.getState().tabs.find((t) => t.id === tabId);
  if (!first || !canSleep(first) || sleeping.has(tabId)) return;
  sleeping.add(tabId);
  try {
    const records: Record<number, SleepRecord> = {};
    let round = 0;
    for (;;) {
      const tab = page.store.getState().tabs.find((t) => t.id === tabId);
      if (!tab) return;
      const todo = shellBlocks(tab.root).filter((b) => !Object.hasOwn(records, b.id));
      if (todo.length === 0) break;
      const check = round === 0 ? todo.filter((b) => !(asked ?? todo.map((x) => x.id)).includes(b.id)) : todo;
      if (check.some((b) => worksIn(page, b.id))) {
        return refuse(page, "tab.sleep", "something came into the tab while it was being put to sleep; ask again");
      }
      for (const b of todo) records[b.id] = await gather(page, b.id);
      round++;
    }
    const s = page.store.getState();
    const tab = s.tabs.find((t) => t.id === tabId);
    if (!tab) return;
    const final = Object.fromEntries(shellBlocks(tab.root).map((b) => [b.id, records[b.id]!]));
    page.store.setState({ tabs: s.tabs.map((t) => (t.id === tabId ? asleepNow(t, final) : t)) });
    for (const id of Object.keys(final)) await page.call("pty_kill", { id: blockKey(page, Number(id)) }).catch(() => undefined);
  } finally {
    sleeping.delete(tabId);
  }
}

async function listable(page: Page, path: string): Promise<boolean> {
  try {
    await page.call("fs_list", { path, showHidden: false });
    return true;
  } catch {
    return false;
  }
}

/** Wakes a tab: fresh shells in the blocks' folders (the nearest that still exists), with resume lines when asked. */
export async function wakeTab(page: Page, tabId: number, resume: boolean): Promise<void> {
  const start = page.store.getState().tabs.find((t) => t.id === tabId);
  if (!start || !start.asleep) return;
  const map = start.asleep;
  const key = JSON.stringify(map);
  const under = waking.get(tabId) ?? new Set<string>();
  if (under.has(key)) {
    if (resume) refuse(page, "tab.resume", "the tab is already being woken");
    return;
  }
  under.add(key);
  waking.set(tabId, under);
  try {
    const folders = new Map<number, string>();
    for (const [id, record] of heldIn(start)) {
      const current = page.store.getState().cwd[id] ?? null;
      const wanted = record.folder ?? current;
      if (!wanted) continue;
      for (const f of folderAndParents(wanted)) {
        if (await listable(page, f)) {
          if (f !== current) folders.set(id, f);
          break;
        }
      }
    }
    const now = page.store.getState().tabs.find((t) => t.id === tabId);
    if (!now || !now.asleep || JSON.stringify(now.asleep) !== key) {
      if (resume) refuse(page, "tab.resume", "the tab was woken meanwhile");
      return;
    }
    const agents = agentsOf(page);
    let resumed = 0;
    let lost = 0;
    for (const [id, record] of heldIn(now)) {
      const folder = folders.get(id);
      if (folder !== undefined) page.store.getState().setCwd(id, folder);
      if (resume && record.managed && record.agent && record.session) {
        // A managed member comes back only through the team's own launcher,
        // which alone can give it its Rules scope again; a plain resume line
        // would bring the conversation back without it.
        notBuiltOnce(page, "team", "a managed member is resumed by the team's launcher when its tab wakes");
        lost++;
        continue;
      }
      if (resume && record.agent && record.session && canResume(record, agents)) {
        const line = resumeLine(record.agent, agents[record.agent]!, record.session);
        if (line !== null) {
          page.store.beside.startLines.set(id, line + "\r");
          resumed++;
        }
      }
    }
    const s = page.store.getState();
    page.store.setState({ tabs: s.tabs.map((t) => (t.id === tabId ? wokenNow(t) : t)) });
    if (resume && resumed === 0) {
      refuse(page, "tab.resume", lost > 0 ? "the managed member's assigned Rules scope could not be recovered" : "the agent's file no longer says how to resume it");
    }
  } finally {
    under.delete(key);
    if (under.size === 0) waking.delete(tabId);
  }
}

// ---- session copies ----

/** `session.copy-id`, `session.copy-resume`, `session.copy-conversation`, each optionally `@<block>`. */
export async function sessionAction(page: Page, id: string): Promise<void> {
  const { base: name, block: suffix } = splitSuffix(id);
  const s = page.store.getState();
  const target = suffix ?? s.activeBlock;
  const tab = tabOf(s.tabs, target);
  if (!tab) return refuse(page, name, `block ${target} is gone`);
  const agents = agentsOf(page);
  const agent = blockAgent(find(tab.root, target)!, agents);
  if (!agent) return refuse(page, name, "there is no agent in this block");
  const pids = await blockPids(page, target);
  let found: { state?: string; id?: string };
  try {
    found = (await page.call("agent_session", { pids, agent })) as typeof found;
  } catch (err) {
    return refuse(page, name, messageOf(err));
  }
  if (found?.state === "unsupported") return refuse(page, name, `${agent} keeps no session to copy`);
  if (found?.state !== "found" || typeof found.id !== "string") return refuse(page, name, "there is no session yet");
  let text: string;
  if (name === "session.copy-id") text = found.id;
  else if (name === "session.copy-resume") {
    const line = validSession(found.id) && agents[agent] ? resumeLine(agent, agents[agent]!, found.id) : null;
    if (line === null) {
      return refuse(
        page,
        name,
        validSession(found.id) ? `${agent} declares no way to resume` : "the session id has characters no agent writes, so no resume line is made",
      );
    }
    text = line;
  } else if (name === "session.copy-conversation") {
    try {
      text = String(await page.call("agent_conversation", { pids, agent }));
    } catch (err) {
      return refuse(page, name, messageOf(err));
    }
  } else return refuse(page, name, "no action by that name");
  try {
    await page.call("clipboard_write", { text });
  } catch (err) {
    refuse(page, name, messageOf(err));
  }
}

/** Tab names by task, applied whenever the tabs, the history or the configuration change. */
export function followTaskNames(page: Page): () => void {
  const apply = () => {
    const s = page.store.getState();
    const win = (page.effective.window ?? {}) as Record<string, unknown>;
    const agents = agentsOf(page);
    const next = taskNames(s.tabs, s.history, (b, tab) => blockAgent(b, agents) !== null || !!tab.asleep?.[b.id]?.agent, win.nameTabsByTask === true);
    if (next !== s.tabs) page.store.setState({ tabs: next });
  };
  const off = page.watchStore((s, prev) => {
    if (s.tabs !== prev.tabs || s.history !== prev.history) apply();
  });
  const offPage = page.subscribe(apply);
  apply();
  return () => {
    off();
    offPage();
  };
}
