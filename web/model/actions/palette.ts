// The command palette's rows and its matcher. A row matches when the query's
// characters, lower-cased and without white space, occur in order in the
// row's label, a space and its action id. No scoring: rows keep list order.

import { PALETTE_ACTIONS } from "./lists";
import { familyOf } from "./actionId";
import { tildeOf } from "../firstStart";

export interface PaletteRow {
  action: string;
  label: string;
  group: string;
  /** The label is already translated and formatted. */
  ready?: boolean;
}

/** The query as the matcher reads it. */
export function cleanQuery(query: string): string {
  return query.toLowerCase().replace(/\s+/g, "");
}

/** Whether the characters of a clean query occur in order in a lower-cased text. */
export function inOrder(q: string, text: string): boolean {
  let at = 0;
  for (let i = 0; i < q.length; i++) {
    at = text.indexOf(q[i]!, at);
    if (at < 0) return false;
    at++;
  }
  return true;
}

/** The lower-cased text each row is matched against; made once per list and language, not per keystroke. */
export function haystacks<R extends PaletteRow>(rows: readonly R[], shown: (r: R) => string = (r) => r.label): string[] {
  return rows.map((r) => `${shown(r)} ${r.action}`.toLowerCase());
}

/** The rows that match, in their order, against texts made by `haystacks`. */
export function matchMade<R>(rows: readonly R[], hay: readonly string[], query: string): R[] {
  const q = cleanQuery(query);
  if (q === "") return rows.slice();
  const out: R[] = [];
  for (let i = 0; i < rows.length; i++) if (inOrder(q, hay[i]!)) out.push(rows[i]!);
  return out;
}

/** The rows that match, in their order; `shown` gives the label as drawn (translated). */
export function matchRows<R extends PaletteRow>(rows: readonly R[], query: string, shown: (r: R) => string = (r) => r.label): R[] {
  return matchMade(rows, haystacks(rows, shown), query);
}

export const SETTINGS_SECTIONS: ReadonlyArray<readonly [string, string]> = [
  ["general", "General"],
  ["themes", "Appearance"],
  ["agents", "Agents"],
  ["safety", "Protection"],
  ["signals", "Notifications"],
  ["window", "Window and panels"],
  ["terminal", "Terminal"],
  ["keys", "Buttons and keys"],
  ["data", "Data and privacy"],
];

export interface PaletteInputs {
  recentFolders: readonly unknown[];
  home: string;
  sshHosts: readonly unknown[];
  agents: Record<string, { label?: unknown; start?: unknown }>;
  t: (text: string, ...args: string[]) => string;
}

/** The palette's list: the actions, the remembered folders, the known hosts, the settings sections, the agents. */
export function paletteList(inp: PaletteInputs): PaletteRow[] {
  const rows: PaletteRow[] = PALETTE_ACTIONS.map(([action, label]) => ({ action, label, group: familyOf(action) }));
  for (const f of inp.recentFolders) {
    if (typeof f !== "string" || f === "") continue;
    rows.push({ action: `tab.new:${f}`, label: inp.t("New tab in {0}", tildeOf(f, inp.home)), group: "tab", ready: true });
  }
  for (const h of inp.sshHosts) {
    if (typeof h !== "string" || h === "") continue;
    rows.push({ action: `block.ssh:${h}`, label: `${inp.t("Over SSH")}: ${h}`, group: "block", ready: true });
  }
  for (const [section, title] of SETTINGS_SECTIONS) {
    rows.push({ action: `settings.${section}`, label: `${inp.t("Settings")}: ${inp.t(title)}`, group: "settings", ready: true });
  }
  for (const [key, spec] of Object.entries(inp.agents)) {
    if (!spec || typeof spec.start !== "string" || spec.start === "") continue;
    const label = typeof spec.label === "string" && spec.label !== "" ? spec.label : key;
    rows.push({ action: `agent.${key}`, label, group: "agent", ready: true });
  }
  return rows;
}
