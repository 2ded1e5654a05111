// What a block's notices and header chips say about the block itself: a
// sleeping tab, a hired agent waiting for its host, the host a block runs on,
// and an open question. Texts are returned as a key and its values, for the
// language tables.

import type { SleepRecord } from "../types";

export interface Words {
  key: string;
  values?: Array<string | number>;
}

const two = (n: number) => String(n).padStart(2, "0");

/** Hours and minutes, two digits each. */
export function clock(at: number): string {
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** A temporary link's time left: whole minutes rounded up, at least 1. */
export function timeLeft(ms: number): Words {
  const minutes = Math.max(1, Math.ceil(ms / 60_000));
  if (minutes >= 60) return { key: "{0} h {1} min more", values: [Math.floor(minutes / 60), minutes % 60] };
  return { key: "{0} min more", values: [minutes] };
}

/** The words of a pair's route on the waiting card. */
export function routeWords(route: string): string[] {
  if (route === "cable") return ["at home", "by cable"];
  if (route === "network") return ["at home", "over the network"];
  if (route === "tailscale") return ["through Tailscale"];
  return [];
}

/** Minutes and two-digit seconds since a time. */
export function waited(since: number, now: number): string {
  const s = Math.max(0, Math.floor((now - since) / 1000));
  return `${Math.floor(s / 60)}:${two(s % 60)}`;
}

export type LinkState = "local" | "starting" | "away" | string;

/** A block's link: local without a host; else what the registry reports; else starting for 5 s after a start on a ready pair, then away. */
export function linkState(host: string | undefined, reported: string | undefined, startedOnReadyAt: number | null, now: number): LinkState {
  if (host === undefined) return "local";
  if (reported) return reported;
  return startedOnReadyAt !== null && now - startedOnReadyAt < 5000 ? "starting" : "away";
}

const SESSION = /^[A-Za-z0-9_-]{1,128}$/;

/** Whether a sleeping block's conversation can be resumed: a resume flag, an agent, a well-formed session and a way to resume it. */
export function resumable(record: SleepRecord, resumeCommand: (agent: string, session: string) => string | null): boolean {
  return !!record.resume && !!record.agent && !!record.session && SESSION.test(record.session) && !!resumeCommand(record.agent, record.session);
}

/** The slept card's line: the folder's last name, and the agent's label with whether it can be resumed; "" when the record names neither. */
export function sleptLine(record: SleepRecord, agentLabel: (key: string) => string, canResume: boolean, t: (text: string) => string): string {
  const parts: string[] = [];
  if (record.folder) parts.push(record.folder.replace(/\/+$/, "").split("/").pop() || record.folder);
  if (record.agent) parts.push(`${agentLabel(record.agent)} — ${t(canResume ? "its conversation can be resumed" : "no conversation to resume")}`);
  return parts.join(" · ");
}

/** The resume button's words for the number of resumable blocks of the tab; null for none. */
export function resumeButton(count: number): string | null {
  if (count <= 0) return null;
  return count === 1 ? "Resume the conversation" : "Resume the conversations";
}
