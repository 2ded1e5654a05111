// Pictures of the active block: onto the clipboard, into a file, or shown to
// the agent of the tab in front.
import type { PageRuntime } from "../shell/runtime";
import { find } from "../../model/tree";
import { asideLine } from "../../model/agentLaunch";
import { agentToShow, shownPicture, NO_BLOCK, THIS_IS_WHAT_I_SEE, type PageRect } from "../../model/actions/snapshot";
import type { AgentSpec } from "../../model/types";
import { typeIntoBlock } from "../quick/quick";

type Page = PageRuntime;

const say = (page: Page, name: string, text: string): void => page.log(`${name}: ${text}`);
const messageOf = (err: unknown): string => (err instanceof Error ? err.message : String(err));

/** The on-screen rectangle of the active block's view, else of the first block's; null when none is shown. */
export function activeBlockRect(): PageRect | null {
  if (typeof document === "undefined") return null;
  const el = document.querySelector(".term-block.active") ?? document.querySelector(".term-block");
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
}

/** `block.snapshot` (onto the clipboard) and `block.snapshot-file` (into Downloads). */
export async function blockSnapshot(page: Page, name: string, rect: PageRect | null = activeBlockRect()): Promise<void> {
  if (rect === null) return page.log("snapshot: block not found");
  try {
    await page.call("block_snapshot", { ...rect, toClipboard: name === "block.snapshot" });
  } catch (err) {
    say(page, name, messageOf(err));
  }
}

/** `page.to-agent`: a picture of the block, its path typed to the tab's agent as a question beside the work. */
export async function pageToAgent(page: Page, rect: PageRect | null = activeBlockRect()): Promise<void> {
  const name = "page.to-agent";
  if (rect === null) return say(page, name, NO_BLOCK);
  const s = page.store.getState();
  const agents = (page.config?.agents ?? {}) as Record<string, AgentSpec>;
  const target = agentToShow(s.tabs.find((t) => t.id === s.activeTab), s.activeBlock, agents);
  if ("refused" in target) return say(page, name, target.refused);
  let path: string;
  try {
    path = String(await page.call("block_snapshot", { ...rect, toClipboard: false, toAgent: true }));
  } catch (err) {
    return say(page, name, messageOf(err));
  }
  // The block may have gone or slept while the picture was taken.
  const now = page.store.getState();
  const tab = now.tabs.find((t) => find(t.root, target.block));
  const again = agentToShow(tab, target.block, agents);
  if ("refused" in again || again.block !== target.block) return say(page, name, "refused" in again ? again.refused : `block ${target.block} is gone`);
  const spec = agents[target.agent] ?? {};
  const asked = asideLine(spec, spec.label ?? target.agent, shownPicture(page.lang.t(THIS_IS_WHAT_I_SEE), path));
  if ("refused" in asked) return say(page, name, asked.refused.replace(/\{(\w+)\}/g, (_, k: string) => asked.values[k] ?? ""));
  await typeIntoBlock(page, target.block, asked.line);
}
