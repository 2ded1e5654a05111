// The session id that names a block in every terminal command and event.

/** FNV-1a over the name's code points, in base 36: the label of a workspace's window when the shell cannot tell it. */
export function workspaceLabel(name: string | null | undefined): string {
  if (!name) return "main";
  let h = 2166136261;
  for (const ch of name) {
    h ^= ch.codePointAt(0)!;
    h = Math.imul(h, 16777619) >>> 0;
  }
  return "ws-" + h.toString(36);
}

/** "<window label>:<block id>". */
export function sessionId(label: string, block: number): string {
  return `${label}:${block}`;
}
