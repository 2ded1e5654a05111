// What a block shows, by its view. Views whose feature is not in this build
// say so plainly.
import type { BlockNode } from "../../model/types";
import { viewKind } from "../../model/views";
import { usePage, useT } from "../shell/context";
import { TerminalBlock } from "../terminal/TerminalBlock";
import { SettingsPage } from "../settings/SettingsPage";
import { PluginBlock, WebBlock } from "./PageBlocks";

const TERMINAL_KINDS = new Set(["terminal", "agent", "ssh", "run"]);

export function BlockContent({ block, tabId, active, visible }: { block: BlockNode; tabId: number; active: boolean; visible: boolean }) {
  const page = usePage();
  const view = block.view ?? "terminal";
  const kind = viewKind(view);
  if (kind === "settings") return <SettingsPage />;
  if (kind === "web") return <WebBlock block={block} />;
  if (kind === "plugin") return <PluginBlock block={block} />;
  // The agents view (a bare "agent") belongs to the agents area, not to a terminal.
  if (!TERMINAL_KINDS.has(kind) || view === "agent") return <NotBuilt kind={kind} />;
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
