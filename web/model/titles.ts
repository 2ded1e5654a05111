// Display titles of blocks and tabs, as the tabs bar, the menus and the
// native menu's tab entries show them. Words are handed to `t` so that each
// language draws its own.

import { find, leaves } from "./tree";
import type { Agents, BlockNode, Tab } from "./types";
import { blockAgent, isAgentBlock, pageShortName, viewKind } from "./views";

export type Translate = (key: string, ...values: unknown[]) => string;

const lastPart = (path: string): string => path.replace(/\/+$/, "").split("/").pop() ?? "";

const PANEL_TITLES: Record<string, string> = {
  files: "Files",
  monitor: "Monitor",
  agent: "Agent",
  board: "Agents board",
  plugins: "Plugins",
  settings: "Settings",
};

export function blockTitle(block: BlockNode, agents: Agents, t: Translate): string {
  // A damaged record (a view that is not text) is named as a terminal, so that one bad block never breaks the tabs bar.
  const view = typeof block.view === "string" ? block.view : "terminal";
  const kind = viewKind(view);
  const rest = view.slice(kind.length + 1);
  const agentLabel = (): string | null => {
    const key = blockAgent(block, agents);
    return key ? (agents[key]?.label ?? key) : null;
  };
  switch (kind) {
    case "editor":
    case "picture":
    case "read":
      return lastPart(rest) || t("file");
    case "guide":
      return t("How to use sorvin");
    case "diff":
      return `${lastPart(rest)} · ${t("changes")}`;
    case "run": {
      const colon = rest.indexOf(":");
      const command = colon < 0 ? "" : rest.slice(colon + 1).trim();
      return command || t("run");
    }
    case "ssh":
      return `ssh ${rest}`;
    case "search":
      return rest || t("Find across the work");
    case "web":
      return rest ? pageShortName(rest) : t("Page");
    case "agent":
      if (rest) return agents[rest]?.label ?? block.running ?? rest;
      return t(PANEL_TITLES.agent!);
    case "design": {
      const colon = rest.indexOf(":");
      return (colon < 0 ? rest : rest.slice(colon + 1)).replace(/^https?:\/\//, "");
    }
    case "plugin":
      return rest;
  }
  if (PANEL_TITLES[kind]) return t(PANEL_TITLES[kind]!);
  return agentLabel() ?? block.running ?? t("terminal");
}

export const isDefaultTitle = (title: string): boolean => /^T\d+$/.test(title);

/** The block a default-titled tab is named after. */
export function representative(tab: Tab, activeBlock: number, agents: Agents): BlockNode | undefined {
  const all = leaves(tab.root);
  const active = find(tab.root, activeBlock);
  if (active && isAgentBlock(active, agents)) return active;
  return all.find((b) => isAgentBlock(b, agents)) ?? active ?? all[0];
}

export interface TitleState {
  tabs: readonly Tab[];
  activeBlock: number;
  agents: Agents;
  cwd: Record<number, string>;
}

/** Every tab's shown title, in tab order, equal ones numbered " 2", " 3" … */
export function tabTitles(s: TitleState, t: Translate): string[] {
  const raw = s.tabs.map((tab) => {
    if (!isDefaultTitle(tab.title)) return tab.title;
    const block = representative(tab, s.activeBlock, s.agents);
    if (!block) return tab.title;
    const title = blockTitle(block, s.agents, t);
    const folder = lastPart(s.cwd[block.id] ?? "");
    return folder && folder !== title ? `${title} · ${folder}` : title;
  });
  return unique(raw);
}

export function unique(titles: readonly string[]): string[] {
  const seen = new Map<string, number>();
  return titles.map((title) => {
    const n = (seen.get(title) ?? 0) + 1;
    seen.set(title, n);
    return n === 1 ? title : `${title} ${n}`;
  });
}
