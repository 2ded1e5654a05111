// Questions, menus, palettes and the floating settings over the blocks.

import { leaves } from "../tree";
import type { CloseRequest } from "../types";
import { viewKind } from "../views";
import { emptyQuickCache, quickCacheTake, type QuickCache, type QuickLists } from "../quick";
import { type StoreContext, activeTabOf, settingsSectionName, MenuRecord } from "./shared";

export interface PanelsFields {
  actingBlock: number | null;
  closing: CloseRequest | null;
  blockMenu: MenuRecord | null;
  agentMenu: MenuRecord | null;
  commands: boolean;
  filePalette: boolean;
  floatSettings: unknown;
  settingsSection: string;
  settingsWord: string;
  veils: number;
  whereAsk: unknown;
  limitsMenu: unknown;
  /** The quick commands the core last answered, per folder, with one global list. */
  quick: QuickCache;
  /** The quick-command panel: the block it acts for and that block's working folder. */
  quickPanel: { block: number; folder: string | null } | null;
}

export interface PanelsActions {
  askClosing(request: CloseRequest | null): void;
  setActingBlock(id: number | null): void;
  openBlockMenu(menu: MenuRecord): void;
  closeBlockMenu(): void;
  toggleAgentMenu(menu: MenuRecord): void;
  openCommands(): void;
  closeCommands(): void;
  openFilePalette(): void;
  closeFilePalette(): void;
  openFloatSettings(value: unknown): void;
  closeFloatSettings(): void;
  setSettingsSection(name: string): void;
  sayInSettings(text: string): void;
  askWhere(value: unknown): void;
  openLimits(value: unknown): void;
  veil(delta: number): void;
  takeQuick(folder: string | null, answer: QuickLists): void;
  openQuick(panel: { block: number; folder: string | null }): void;
  closeQuick(): void;
}

export function panelsFields(): PanelsFields {
  return {
    actingBlock: null,
    closing: null,
    blockMenu: null,
    agentMenu: null,
    commands: false,
    filePalette: false,
    floatSettings: null,
    settingsSection: "general",
    settingsWord: "",
    veils: 0,
    whereAsk: null,
    limitsMenu: null,
    quick: emptyQuickCache,
    quickPanel: null,
  };
}

export function panelsSlice(ctx: StoreContext): PanelsActions {
  const { get, commit } = ctx;
  return {
    askClosing(request) {
      const s = get();
      commit({ closing: request && s.actingBlock !== null ? { ...request, bySender: true } : request });
    },

    setActingBlock(id) {
      commit({ actingBlock: id });
    },

    openBlockMenu(menu) {
      commit({ blockMenu: menu });
    },

    closeBlockMenu() {
      commit({ blockMenu: null });
    },

    toggleAgentMenu(menu) {
      const open = get().agentMenu;
      const same = open !== null && open.id === menu.id && open.block === menu.block;
      commit({ agentMenu: same ? null : menu });
    },

    openCommands() {
      commit({ commands: !get().commands, blockMenu: null, floatSettings: null });
    },

    closeCommands() {
      commit({ commands: false });
    },

    openFilePalette() {
      commit({ filePalette: true });
    },

    closeFilePalette() {
      commit({ filePalette: false });
    },

    openFloatSettings(value) {
      commit({ floatSettings: value, blockMenu: null });
    },

    closeFloatSettings() {
      commit({ floatSettings: null });
    },

    setSettingsSection(name) {
      commit({ settingsSection: settingsSectionName(name) });
      const s = get();
      const tab = activeTabOf(s);
      if (tab && !leaves(tab.root).some((b) => viewKind(b.view) === "settings")) get().openView("settings");
    },

    sayInSettings(text) {
      commit({ settingsWord: text });
    },

    askWhere(value) {
      commit({ whereAsk: value });
    },

    openLimits(value) {
      commit({ limitsMenu: value });
    },

    veil(delta) {
      commit({ veils: Math.max(0, get().veils + delta) });
    },

    takeQuick(folder, answer) {
      commit({ quick: quickCacheTake(get().quick, folder, answer) });
    },

    openQuick(panel) {
      commit({ quickPanel: panel, blockMenu: null });
    },

    closeQuick() {
      commit({ quickPanel: null });
    },
  };
}
