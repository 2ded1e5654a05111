import type { BlockNode } from "../../model/types";

export interface TerminalBlockProps {
  block: BlockNode;
  tabId: number;
  /** The block has the keyboard in the tab in front. */
  active: boolean;
  /** The block's tab is in front (hidden tabs stay mounted off screen). */
  visible: boolean;
}

/** A terminal block's view: the shell's screen inside the block's frame. */
export function TerminalBlock({ block }: TerminalBlockProps) {
  return <div className="terminal-block" data-block={block.id} />;
}
