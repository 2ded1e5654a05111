// The header's chips a terminal block shows about itself: the host it runs
// on and a question a team block asks. Each reads its own data and draws
// nothing when it has nothing to say.

import type { BlockNode } from "../../model";

/**
 * The chip naming the host a block runs on, and the mark of a hired agent
 * waiting for its host. Both read the pairing registry and the hire cards of
 * remote work, which this window does not have yet: with no pair and no card
 * to describe, the chip has nothing to say and draws nothing.
 */
export function RemoteChip(_: { block: BlockNode }) {
  return null;
}

/**
 * The pill of a team block's open question for the person. Team work is not
 * in this window yet, so no block has a question and the pill draws nothing.
 */
export function AskPill(_: { block: BlockNode }) {
  return null;
}
