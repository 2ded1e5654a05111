// The dock's buttons: named groups of buttons and separators from the buttons
// file, plus the buttons plug-ins declare. Showing, hiding and reordering are
// list operations on those groups.

export interface ButtonEntry {
  id: string;
  action?: string;
  send?: string;
  hidden?: boolean;
  separator?: undefined;
  [key: string]: unknown;
}

export interface SeparatorEntry {
  separator: true;
  [key: string]: unknown;
}

export type DockEntry = ButtonEntry | SeparatorEntry;
export type Groups = Record<string, DockEntry[]>;

export interface PluginButtons {
  id: string;
  buttons: ButtonEntry[];
}

export const isSeparator = (e: DockEntry): e is SeparatorEntry => e.separator === true;

export function chosenGroup(groups: Groups, name: string): string {
  return Object.hasOwn(groups, name) ? name : "default";
}

/** Buttons of the retired plug-ins count as hidden. */
function retired(e: ButtonEntry): boolean {
  if (e.send !== undefined) return false;
  const action = (e.action ?? "").toLowerCase();
  return action === "plugin.open:design" || action === "plugin.open:swarm";
}

function hiddenEntry(e: DockEntry): boolean {
  return !isSeparator(e) && (e.hidden === true || retired(e));
}

const dockId = (plugin: string, button: string): string => `${plugin}:${button}`;

/** The director's plug-in button opens the director, as the window knows it. */
export function surveyedButton(button: ButtonEntry): ButtonEntry {
  return button.action === "plugin.open:director" ? { ...button, action: "agent.director" } : button;
}

export function withPluginButtons(list: DockEntry[], pluginButtons: readonly PluginButtons[]): DockEntry[] {
  const ids = new Set(list.filter((e): e is ButtonEntry => !isSeparator(e)).map((e) => e.id));
  const out = list.slice();
  for (const p of pluginButtons) {
    for (const b of p.buttons) {
      const id = dockId(p.id, b.id);
      if (ids.has(id) || ids.has(b.id)) continue;
      ids.add(id);
      out.push({ ...b, id });
    }
  }
  return out.length === list.length ? list : out;
}

export function visibleList(list: DockEntry[]): DockEntry[] {
  if (!list.some(hiddenEntry)) return list;
  const out: DockEntry[] = [];
  for (const e of list) {
    if (hiddenEntry(e)) continue;
    if (isSeparator(e) && (out.length === 0 || isSeparator(out[out.length - 1]!))) continue;
    out.push(e);
  }
  while (out.length > 0 && isSeparator(out[out.length - 1]!)) out.pop();
  return out;
}

export function isShown(groups: Groups, name: string, id: string): boolean {
  const list = groups[chosenGroup(groups, name)] ?? [];
  return list.some((e) => !isSeparator(e) && e.id === id && e.hidden !== true);
}

/** The groups with one button hidden or shown again; null when the group has no such button. */
export function setHidden(groups: Groups, name: string, id: string, hide: boolean): Groups | null {
  const group = chosenGroup(groups, name);
  const list = groups[group] ?? [];
  const at = list.findIndex((e) => !isSeparator(e) && e.id === id);
  if (at < 0) return null;
  const { hidden: _gone, ...rest } = list[at] as ButtonEntry;
  const next = list.slice();
  next[at] = hide ? ({ ...rest, hidden: true } as ButtonEntry) : (rest as ButtonEntry);
  return { ...groups, [group]: next };
}

function moved<T>(list: readonly T[], from: number, to: number): T[] {
  const out = list.slice();
  if (from < 0 || from >= out.length) return out;
  const [entry] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(to, out.length)), 0, entry!);
  return out;
}

function pluginIds(pluginButtons: readonly PluginButtons[]): Set<string> {
  return new Set(pluginButtons.flatMap((p) => p.buttons.map((b) => dockId(p.id, b.id))));
}

const withoutPlugins = (list: DockEntry[], ids: Set<string>): DockEntry[] =>
  list.filter((e) => isSeparator(e) || !ids.has(e.id));

export function moveButton(
  groups: Groups,
  name: string,
  list: DockEntry[],
  pluginButtons: readonly PluginButtons[],
  from: number,
  to: number,
): Groups {
  const next = withoutPlugins(moved(list, from, to), pluginIds(pluginButtons));
  return { ...groups, [chosenGroup(groups, name)]: next };
}

/** Reorder on the visible list; hidden buttons keep their places in the group. */
export function moveVisible(
  groups: Groups,
  name: string,
  visible: DockEntry[],
  pluginButtons: readonly PluginButtons[],
  from: number,
  to: number,
): Groups {
  const group = chosenGroup(groups, name);
  const full = groups[group] ?? [];
  if (!full.some((e) => !isSeparator(e) && e.hidden === true)) {
    return moveButton(groups, name, visible, pluginButtons, from, to);
  }
  const order = withoutPlugins(moved(visible, from, to), pluginIds(pluginButtons));
  const seen = new Set(visible);
  const slots = full.map((e, i) => (seen.has(e) ? i : -1)).filter((i) => i >= 0);
  const next = full.slice();
  slots.forEach((slot, k) => {
    if (k < order.length) next[slot] = order[k]!;
  });
  for (const e of order.slice(slots.length)) next.push(e);
  return { ...groups, [group]: next };
}
