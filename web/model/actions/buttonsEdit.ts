// The buttons editor's changes to buttons.json, one group at a time.

import type { ButtonEntry, DockEntry, Groups } from "../buttons";
import { isSeparator } from "../buttons";
import { retiredPlugin } from "./plugins";

export type ButtonsFile = Record<string, unknown> & { groups?: Groups };

export function groupsOf(file: ButtonsFile): Groups {
  return file.groups && typeof file.groups === "object" ? file.groups : {};
}

/** The groups the editor offers: the file's, then every agent without one (marked empty). */
export function editorGroups(file: ButtonsFile, agents: Record<string, { label?: unknown }>): Array<{ name: string; empty: boolean; label: string }> {
  const groups = groupsOf(file);
  const out = Object.keys(groups).map((name) => ({ name, empty: false, label: name }));
  for (const [key, spec] of Object.entries(agents)) {
    if (Object.hasOwn(groups, key)) continue;
    out.push({ name: key, empty: true, label: typeof spec?.label === "string" ? spec.label : key });
  }
  return out;
}

/** The rows the editor lists: buttons hidden for a retired plug-in are left out. */
export function editorRows(list: readonly DockEntry[]): Array<{ entry: DockEntry; at: number }> {
  return list
    .map((entry, at) => ({ entry, at }))
    .filter(({ entry }) => {
      if (isSeparator(entry)) return true;
      const action = entry.action ?? "";
      return !(entry.hidden === true && entry.send === undefined && action.startsWith("plugin.open:") && retiredPlugin(action.slice(12)));
    });
}

export function withGroup(file: ButtonsFile, group: string, list: DockEntry[]): ButtonsFile {
  return { ...file, groups: { ...groupsOf(file), [group]: list } };
}

/** One button changed: fields set, or removed where the value is undefined. */
export function editButton(file: ButtonsFile, group: string, at: number, change: Partial<ButtonEntry>): ButtonsFile {
  const list = (groupsOf(file)[group] ?? []).slice();
  const old = list[at];
  if (!old || isSeparator(old)) return file;
  const next: Record<string, unknown> = { ...old };
  for (const [k, v] of Object.entries(change)) {
    if (v === undefined) delete next[k];
    else next[k] = v;
  }
  list[at] = next as ButtonEntry;
  return withGroup(file, group, list);
}

export function removeEntry(file: ButtonsFile, group: string, at: number): ButtonsFile {
  const list = (groupsOf(file)[group] ?? []).filter((_, i) => i !== at);
  return withGroup(file, group, list);
}

export function addButton(file: ButtonsFile, group: string, now: number): ButtonsFile {
  const list = (groupsOf(file)[group] ?? []).slice();
  list.push({ id: `btn-${now.toString(36)}`, label: "New button", icon: "•", action: "tab.new" });
  return withGroup(file, group, list);
}
