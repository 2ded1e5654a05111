// The window's side of quick commands: reading the lists of a block's working
// folder into the store's cache, the panel that `quick.add` opens, and
// `quick.run:<id>`, which types an entry into the block's shell or asks it of
// the block's agent. Refusals are log lines after the action's name.
import type { PageRuntime } from "../shell/runtime";
import { find, tabOf } from "../../model/tree";
import { asideLine } from "../../model/agentLaunch";
import { agentHere, quickAnswer, quickFind, quickListsOf, quickRunStep, quickRunTarget, type QuickLists } from "../../model/quick";
import { blockAgent } from "../../model/views";
import { splitSuffix } from "../../model/actions/actionId";
import { teamSender } from "../../model/actions/decide";
import type { AgentSpec } from "../../model/types";
import { terminals } from "../terminal/registry";
import { blockKey } from "../actions/tabs";

type Page = PageRuntime;

/** Process ids above this stand for a block held on another machine; they have no folder here. */
const PSEUDO_PID = 1_073_741_823;

/**
 * The working folder of a block: its shell's folder as the system tells it
 * now, else the one the window last learned. The first is recorded, so that
 * the menu finds the lists under the same folder.
 */
export async function blockFolder(page: Page, block: number): Promise<string | null> {
  const known = page.store.getState().cwd[block] ?? null;
  try {
    const pid = Number(await page.call("pty_pid", { id: blockKey(page, block) }));
    if (!Number.isInteger(pid) || pid <= 0 || pid > PSEUDO_PID) return known;
    const folder = await page.call("proc_cwd", { pid });
    if (typeof folder !== "string" || folder === "") return known;
    if (folder !== known) page.store.getState().setCwd(block, folder);
    return folder;
  } catch {
    return known;
  }
}

/** Reads the lists of a folder into the cache; a failed read leaves the cache as it was. */
export async function readQuick(page: Page, folder: string | null): Promise<QuickLists | null> {
  try {
    const lists = quickAnswer(await page.call("quick_read", { folder }));
    if (lists) page.store.getState().takeQuick(folder, lists);
    return lists;
  } catch (err) {
    page.log(`quick_read: ${err instanceof Error ? err.message : String(err)}`);
    return null;
  }
}

/** A change through `quick_add` or `quick_remove`; the answer replaces the cache. Gives the failure text, or null. */
export async function changeQuick(
  page: Page,
  folder: string | null,
  change: { add: { scope: string; command: unknown } } | { remove: { scope: string; id: string } },
): Promise<string | null> {
  try {
    const answer =
      "add" in change
        ? await page.call("quick_add", { scope: change.add.scope, folder, command: change.add.command })
        : await page.call("quick_remove", { scope: change.remove.scope, folder, id: change.remove.id });
    const lists = quickAnswer(answer);
    if (lists) page.store.getState().takeQuick(folder, lists);
    return null;
  } catch (err) {
    return err instanceof Error ? err.message : String(err);
  }
}

/** The block menu of a shell block asks for its folder's lists while it opens. */
export function refreshForMenu(page: Page, block: number): void {
  void blockFolder(page, block).then((folder) => readQuick(page, folder));
}

/** `quick.add[@<block>]`: the panel for the working folder of that block, or of the active block. */
export async function quickAdd(page: Page, id: string): Promise<void> {
  const { block: suffix } = splitSuffix(id);
  const s = page.store.getState();
  const block = suffix ?? s.activeBlock;
  if (suffix !== null && !tabOf(s.tabs, suffix)) return page.log(`quick.add: block ${suffix} is gone`);
  const known = s.cwd[block] ?? null;
  page.store.getState().openQuick({ block, folder: known });
  const folder = await blockFolder(page, block);
  const open = page.store.getState().quickPanel;
  if (open && open.block === block && open.folder !== folder) page.store.getState().openQuick({ block, folder });
  await readQuick(page, folder);
}

const say = (page: Page, text: string): void => page.log(`quick.run: ${text}`);

/** `quick.run:<id>[@<block>]`. */
export async function quickRun(page: Page, name: string): Promise<void> {
  // Taken before the first wait: who asked is known only while the action starts.
  const fromBlock = teamSender() !== null;
  const { id, block: named } = quickRunTarget(name.slice("quick.run:".length));
  const s = page.store.getState();
  const target = named ?? s.activeBlock;
  const tab = tabOf(s.tabs, target);
  const block = tab && find(tab.root, target);
  if (!tab || !block) return say(page, `block ${target} is gone`);
  if (tab.asleep?.[target]) return say(page, `block ${target} is asleep with its tab; wake the tab first`);

  let folder = s.cwd[target] ?? null;
  let entry = quickFind(quickListsOf(s.quick, folder), id);
  if (!entry) {
    folder = await blockFolder(page, target);
    const lists = await readQuick(page, folder);
    entry = lists ? quickFind(lists, id) : undefined;
  }
  if (!entry) return say(page, `there is no quick command ${id}`);

  const step = quickRunStep(entry);
  if (step.kind === "refuse") return page.log(step.log);
  let data: string;
  if (step.kind === "ask") {
    const agents = (page.config?.agents ?? {}) as Record<string, AgentSpec>;
    const here = agentHere(block, agents);
    if (here === "none") return say(page, "there is no agent in this block");
    if (here === "stopped") return say(page, "the agent is not running in its block; start it to send");
    const key = blockAgent(block, agents)!;
    const spec = agents[key] ?? {};
    const asked = asideLine(spec, spec.label ?? key, step.text);
    if ("refused" in asked) return say(page, asked.refused.replace(/\{(\w+)\}/g, (_, k: string) => asked.values[k] ?? ""));
    data = asked.line;
  } else {
    // Asked from a block, a line typed while a program runs there would reach that program as the person's.
    if (fromBlock && block.running) return say(page, `Not typed here: ${block.running} is running in this block, and it would take the text as yours`);
    data = step.data;
  }
  await typeIntoBlock(page, target, data);
}

/** Types into a block's terminal as the person would: it takes the keyboard, and the keys count as the person's. */
export async function typeIntoBlock(page: Page, target: number, data: string): Promise<void> {
  terminals.get(target)?.terminal.focus();
  await page.call("pty_write", { id: blockKey(page, target), data }).catch(() => undefined);
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent("sorvin-person-keys", { detail: { block: target, data } }));
}
