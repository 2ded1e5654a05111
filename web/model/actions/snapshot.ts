// Pictures of a block for the person or for the tab's agent: which agent the
// picture goes to, and what is typed to it.

import { leaves } from "../tree";
import { blockAgent } from "../views";
import { agentHere } from "../quick";
import type { Agents, Tab } from "../types";

export const NO_BLOCK = "no block";
export const NO_AGENT_IN_TAB = "no agent in this tab";
export const NO_AGENT_IN_BLOCK = "no agent in the block";

/** The words before the picture's path, translated where it is typed. */
export const THIS_IS_WHAT_I_SEE = "this is what I see";

/** A rectangle of the page in CSS pixels. */
export interface PageRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * The agent of a tab that a picture is shown to: the active block's when it
 * runs one (or slept with one), else the first such block's. Refused when the
 * tab has none, and when that block sleeps with its tab or its agent ended.
 */
export function agentToShow(tab: Tab | undefined, activeBlock: number, agents: Agents): { block: number; agent: string } | { refused: string } {
  if (!tab) return { refused: NO_AGENT_IN_TAB };
  const agentOf = (b: ReturnType<typeof leaves>[number]): string | null => blockAgent(b, agents) ?? tab.asleep?.[b.id]?.agent ?? null;
  const all = leaves(tab.root);
  const pick = all.find((b) => b.id === activeBlock && agentOf(b) !== null) ?? all.find((b) => agentOf(b) !== null);
  if (!pick) return { refused: NO_AGENT_IN_TAB };
  if (tab.asleep?.[pick.id] || agentHere(pick, agents) !== "running") return { refused: NO_AGENT_IN_BLOCK };
  return { block: pick.id, agent: agentOf(pick)! };
}

/** The words typed to the agent with the picture: the translated lead, a colon, a blank and the path. */
export function shownPicture(lead: string, path: string): string {
  return `${lead}: ${path}`;
}
