// The records of the window's layout: tabs, their block trees and the small
// records kept beside them. Plain data, so that sessions and window states can
// be written as JSON without conversion.

export type Dir = "row" | "col";
export type Side = "left" | "right" | "top" | "bottom";
export type Edge = "left" | "right";

export interface BlockNode {
  kind: "block";
  id: number;
  /** What the block shows; absent means "terminal". */
  view?: string;
  /** The last program found below the block's shell. */
  running: string | null;
  /** Program names below the block's shell, the shell itself excluded. */
  tree: string[];
  folded?: true;
  note?: string;
  /** Pixels the block's content asks for (the files view). */
  fit?: number;
  /** The share of the row the person gave this block by dragging. */
  sized?: number;
  host?: string;
  openedBy?: number;
}

export interface SplitNode {
  kind: "split";
  dir: Dir;
  children: LayoutNode[];
  /** Relative shares, one per child. */
  sizes: number[];
  held?: true;
  dockStack?: true;
}

export type LayoutNode = BlockNode | SplitNode;

export interface SleepRecord {
  agent: string | null;
  session: string | null;
  resume: string | null;
  folder: string | null;
  managed?: true;
}

export type TabSignal = "done" | "waiting";
export type TabStatus = "todo" | "progress" | "review" | "done";
export type TabColour =
  | "red"
  | "orange"
  | "yellow"
  | "green"
  | "teal"
  | "blue"
  | "violet"
  | "pink"
  | "grey";

export interface Tab {
  id: number;
  title: string;
  root: LayoutNode;
  signal: TabSignal | null;
  signalFrom?: number | null;
  pinned?: true;
  asleep?: Record<number, SleepRecord>;
  named?: "task";
  status?: TabStatus;
  colour?: TabColour;
}

/** One agent's entry of agents.json, as far as the window's model reads it. */
export interface AgentSpec {
  label?: string;
  detect?: string[];
  color?: string;
  start?: string;
  aside?: string;
  sessions?: string;
  resume?: string;
  asks?: string[];
  says?: { ready?: string; input?: string; placeholder?: string; [key: string]: unknown };
  buttons?: Array<{ id?: string; label?: string; icon?: string; send?: string }>;
  [key: string]: unknown;
}

export type Agents = Record<string, AgentSpec>;

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A finished turn or run, newest first in the store's history. */
export interface HistoryEntry {
  block: number;
  agent?: string | null;
  asked?: string;
  at: number;
  seconds: number;
  read?: boolean;
  keptUnread?: boolean;
  [key: string]: unknown;
}

export type CloseKind = "block" | "blocks" | "tab" | "tabs";

export interface CloseRequest {
  kind: CloseKind;
  id: number;
  ids?: number[];
  sleep?: true;
  shells?: number[];
  bySender?: true;
}

/** A remembered place: a side, or a position across the row in (0, 1). */
export type Place = Edge | number;
