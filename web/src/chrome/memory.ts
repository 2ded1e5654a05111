// Width memory in the window: the page's copy changes at once, so that the
// layout does not wait for the file, then settings.json is merged and read again.
import { forgetBorder, layPatch, rememberDrag, rememberMove, type BorderHandle, type MemoryInput, type MemoryPatch } from "../../model/memory";
import { activeTabOf, withRoot } from "../../model/slices/shared";
import { holdColumn } from "../../model/tree";
import type { LayoutNode } from "../../model/types";
import type { PageRuntime } from "../shell/runtime";

function input(page: PageRuntime): MemoryInput | null {
  const s = page.store.getState();
  const tab = activeTabOf(s);
  if (!tab) return null;
  const dock = String((page.config?.buttons as Record<string, unknown> | undefined)?.dock ?? "right");
  return { root: tab.root, W: s.layoutWidth, agents: s.agents, dockEdge: dock === "left" ? "left" : "right", fontSize: s.fontSize };
}

function replaceRoot(page: PageRuntime, root: LayoutNode): void {
  const s = page.store.getState();
  const tab = activeTabOf(s);
  if (tab && tab.root !== root) page.store.setState({ tabs: withRoot(s.tabs, tab.id, root) });
}

export async function writeMemory(page: PageRuntime, patch: MemoryPatch): Promise<void> {
  const s = page.store.getState();
  const copy = layPatch({ shares: s.shares, widths: s.widths, places: s.places, filesSide: s.filesSide }, patch);
  s.setWidths(copy.widths);
  s.setPlaces(copy.places);
  s.setFilesSide(copy.filesSide);
  s.setShares(copy.shares);
  await page.mergeSettings({ window: patch });
  await page.readConfig();
}

/**
 * A column's border holds the column (after a drag) or lets it go (after a
 * double-click); a top-row border is remembered or forgotten.
 */
async function afterBorder(page: PageRuntime, handle: BorderHandle, dragged: boolean): Promise<boolean> {
  if (handle.vertical) {
    const tab = activeTabOf(page.store.getState());
    if (tab) replaceRoot(page, holdColumn(tab.root, handle.before, handle.after, dragged));
    return false;
  }
  const i = input(page);
  const got = i && (dragged ? rememberDrag(i, handle) : forgetBorder(i, handle));
  if (!got) return false;
  replaceRoot(page, got.root);
  await writeMemory(page, got.patch);
  return true;
}

export async function afterBorderDrag(page: PageRuntime, handle: BorderHandle): Promise<void> {
  await afterBorder(page, handle, true);
}

export async function afterBorderDoubleClick(page: PageRuntime, handle: BorderHandle): Promise<void> {
  if (await afterBorder(page, handle, false)) page.store.getState().settleSizes();
}

export async function afterMove(page: PageRuntime, ids: number[]): Promise<void> {
  const i = input(page);
  const patch = i && rememberMove(i, ids);
  if (patch) await writeMemory(page, patch);
}
