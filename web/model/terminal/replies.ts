// The terminal's own answers to queries (focus and mouse reports, cursor and
// device reports, DCS and OSC answers). Parsing a replayed screen makes the
// terminal answer queries that the shell asked long ago; typed into the shell
// now they would land as stray characters.

const REPLY_PATTERNS: readonly RegExp[] = [
  /\x1b\[[IO]/g,
  /\x1b\[<\d+;\d+;\d+[Mm]/g,
  /\x1b\[\??\d+;\d+R/g,
  /\x1b\[0n/g,
  /\x1b\[\?[\d;]*S/g,
  /\x1b\[[?>]?[\d;]*c/g,
  /\x1b\[\??[\d;]*\$y/g,
  /\x1b\[[\d;]*t/g,
  /\x1bP[\s\S]*?\x1b\\/g,
  /\x1b\][\s\S]*?(?:\x07|\x1b\\)/g,
];

/** What is left of the data once every terminal reply is taken out. */
export function withoutReplies(data: string): string {
  let rest = data;
  for (const re of REPLY_PATTERNS) rest = rest.replace(re, "");
  return rest;
}

/** True when the data is nothing but terminal replies (and not empty). */
export function onlyReplies(data: string): boolean {
  return data.length > 0 && withoutReplies(data).length === 0;
}
