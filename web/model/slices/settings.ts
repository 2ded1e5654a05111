// The window settings the layout reads.

import type { Edge, Place } from "../types";
import { cleanPlaces, cleanWidths, moveDocksToSide } from "../widths";
import { type StoreContext } from "./shared";

export interface SettingsFields {
  /** Where the files panel opens (setting window.filesSide). */
  filesSide: Edge;
  /** The side of the dock's button column. */
  dockSide: Edge;
  /** Remembered pixel widths (setting window.widths). */
  widths: Record<string, number>;
  /** Remembered places (setting window.places). */
  places: Record<string, Place>;
  /** The terminal font size (setting term.fontSize). */
  fontSize: number;
}

export interface SettingsActions {
  setFilesSide(side: string): void;
  setDockSide(side: string): void;
  setWidths(map: Record<string, unknown>): void;
  setPlaces(map: Record<string, unknown>): void;
  setFontSize(size: unknown): void;
}

export function settingsFields(): SettingsFields {
  return {
    filesSide: "left",
    dockSide: "right",
    widths: {},
    places: {},
    fontSize: 14,
  };
}

export function settingsSlice(ctx: StoreContext): SettingsActions {
  const { get, commit, beside, room } = ctx;
  return {
    setFilesSide(side) {
      const filesSide: Edge = side === "right" ? "right" : "left";
      if (get().filesSide !== filesSide) commit({ filesSide });
    },

    setDockSide(side) {
      const s = get();
      const dockSide: Edge = side === "left" ? "left" : "right";
      const first = !beside.dockSideRead;
      beside.dockSideRead = true;
      if (s.dockSide === dockSide) return;
      if (first) {
        commit({ dockSide });
        return;
      }
      const r = { ...room(), dockSide };
      const tabs = s.tabs.map((t) => {
        const root = moveDocksToSide(t.root, s.dockSide, dockSide, r);
        return root === t.root ? t : { ...t, root };
      });
      commit({ dockSide, tabs });
    },

    setWidths(map) {
      commit({ widths: cleanWidths(map) });
    },

    setPlaces(map) {
      commit({ places: cleanPlaces(map) });
    },

    setFontSize(size) {
      const fontSize = typeof size === "number" && Number.isFinite(size) && size > 0 ? size : 14;
      if (get().fontSize !== fontSize) commit({ fontSize });
    },
  };
}
