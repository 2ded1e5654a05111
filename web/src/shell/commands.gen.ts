// Made from the core's command table by `build/core/command_types`; a core
// test fails when this file and the table differ. Do not edit by hand.

export interface CommandArgs {
  agent_conversation: { pids: number[]; agent: string };
  agent_installed: { key: string };
  agent_keeps_days: { agent?: string | null };
  agent_program: { key: string };
  agent_session: { pids: number[]; agent: string };
  agent_signed_in: { key: string };
  agent_status: { pids: number[] };
  agent_turn: { pids: number[]; name?: string | null; since?: number | null; cwd?: string | null; session?: string | null; codexLaunch?: string | null };
  asks_answer: { id: string; choice: string };
  asks_pending: Record<string, never>;
  brief_text: { beside?: boolean | null; team?: boolean | null; hosted?: boolean | null };
  changes_text: { language: string };
  clipboard_count: Record<string, never>;
  clipboard_write: { text: string };
  config_backup: { to: string };
  config_backup_name: Record<string, never>;
  config_cloud_copy_now: Record<string, never>;
  config_cloud_status: Record<string, never>;
  config_merge: { rel: string; patch: unknown; expected?: unknown | null };
  config_read: Record<string, never>;
  config_reset: { rel: string };
  config_restore: { from: string };
  config_write: { rel: string; body: unknown };
  dock_badge: { count: number; label?: string | null };
  event_append: { kind: string; body: unknown };
  fs_exists: { paths: string[] };
  fs_home: Record<string, never>;
  fs_is_dir: { path: string };
  fs_list: { path: string; showHidden: boolean };
  guard_read: Record<string, never>;
  guide_path: { language: string };
  history_read: { name?: string | null };
  history_write: { name?: string | null; body: unknown };
  keepers_alive: Record<string, never>;
  keepers_sweep: { keep: number[] };
  last_tool_read: Record<string, never>;
  leaving_answer: { leave: boolean };
  leaving_report: { busy: unknown; unsaved: unknown };
  leaving_save_all: Record<string, never>;
  limits_latest: Record<string, never>;
  locale_text: { code: string };
  log_front: { message: string };
  menu_digits: Record<string, never>;
  menu_tabs: { titles: string[] };
  notices_path: Record<string, never>;
  open_config: { rel: string };
  open_in_system: { path: string };
  palette_rows: { count: number };
  proc_cwd: { pid: number };
  proc_kill: { pid: number };
  proc_stop: { pid: number; names: string[] };
  proc_tree_names: { pid: number };
  proc_tree_pids: { pid: number };
  proc_tree_ports: { pid: number };
  pty_detach: { id: string };
  pty_kill: { id: string };
  pty_page_start: Record<string, never>;
  pty_pid: { id: string };
  pty_resize: { id: string; cols: number; rows: number };
  pty_spawn: { id: string; cols: number; rows: number; cwd?: string | null; host?: string | null; fresh?: boolean | null };
  pty_sweep_own: { keep: number[] };
  pty_write: { id: string; data: string; once?: boolean | null };
  remote_director: { key: string; ask: unknown };
  session_read: { name?: string | null };
  session_write: { name?: string | null; body: unknown };
  shell_program: Record<string, never>;
  signal_read: Record<string, never>;
  state_write: { name?: string | null; body: unknown };
  states_read: Record<string, never>;
  timing_on: Record<string, never>;
  window_center: { label?: string | null };
  window_show: { name?: string | null };
  workspace_delete: { name: string };
  workspace_list: Record<string, never>;
  workspace_open: { name: string };
}

export type CommandName = keyof CommandArgs;

/** The commands a plug-in panel may call besides the windows' pages. */
export const PANEL_COMMANDS: readonly CommandName[] = [];
