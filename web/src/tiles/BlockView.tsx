import type { BlockNode } from "../../model/types";
import { viewKind } from "../../model/views";
import { NotBuilt } from "./Tiles";

/** Every view that is not a terminal; each kind's own feature draws it. */
export function BlockView({ block }: { block: BlockNode }) {
  return <NotBuilt kind={viewKind(block.view)} />;
}
