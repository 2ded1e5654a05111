// A tab's block tree drawn as nested rows and columns by the tree's shares.
import type { CSSProperties } from "react";
import type { BlockNode, LayoutNode } from "../../model/types";
import { viewKind } from "../../model/views";
import { requestBlockClose } from "../../model/closing";
import { Boundary } from "../frame/Boundary";
import { useApp, usePage, useT } from "../shell/context";
import { TerminalBlock } from "../terminal/TerminalBlock";
import { BlockView } from "./BlockView";

export function Tiles({ node, tabId, visible }: { node: LayoutNode; tabId: number; visible: boolean }) {
  if (node.kind === "block") return <Tile block={node} tabId={tabId} visible={visible} />;
  const total = node.sizes.reduce((a, b) => a + b, 0) || 1;
  return (
    <div className={`split split-${node.dir}`} data-split={node.dir}>
      {node.children.map((child, i) => {
        const style: CSSProperties = { flexGrow: (node.sizes[i] ?? 1) / total, flexBasis: 0 };
        return (
          <div className="split-cell" style={style} key={child.kind === "block" ? `b${child.id}` : `s${i}`}>
            <Tiles node={child} tabId={tabId} visible={visible} />
          </div>
        );
      })}
    </div>
  );
}

function Tile({ block, tabId, visible }: { block: BlockNode; tabId: number; visible: boolean }) {
  const page = usePage();
  const activeBlock = useApp((s) => s.activeBlock);
  const active = visible && activeBlock === block.id;
  return (
    <section
      className={`tile${active ? " active" : ""}${block.folded ? " folded" : ""}`}
      data-block={block.id}
      data-view={block.view ?? "terminal"}
      onMouseDown={() => page.store.getState().selectBlock(block.id)}
    >
      <Boundary what="this block" onClose={() => requestBlockClose(page.store, block.id, "cross")}>
        <TileContent block={block} tabId={tabId} active={active} visible={visible} />
      </Boundary>
    </section>
  );
}

/** Inside the block's boundary, so that a record it cannot read breaks only this block. */
function TileContent({ block, tabId, active, visible }: { block: BlockNode; tabId: number; active: boolean; visible: boolean }) {
  const page = usePage();
  if (viewKind(block.view) !== "terminal") return <BlockView block={block} />;
  // The terminal draws in the window's theme and reads the window's store, so
  // that it yields the keyboard to a question over the window.
  const themes = page.config?.themes ?? {};
  const theme = themes[String(page.effective.theme)] ?? Object.values(themes)[0];
  return (
    <TerminalBlock
      block={block}
      tabId={tabId}
      active={active}
      visible={visible}
      store={page.store}
      settings={page.effective}
      theme={theme as Record<string, string> | undefined}
    />
  );
}

/** A block whose view belongs to a feature that is not in this build says so. */
export function NotBuilt({ kind }: { kind: string }) {
  const { t } = useT();
  return <div className="not-built">{t("This view ({0}) is not built yet.", kind)}</div>;
}
