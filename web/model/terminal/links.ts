// File paths and file addresses in a line of terminal output. Finding them is
// pure text work; whether a found path becomes a link is for the file system
// to say (only existing files are links).

export interface PathMatch {
  /** UTF-16 offsets of the link's text in the line. */
  start: number;
  end: number;
  /** The path as written (a file address decoded to its path). */
  path: string;
  line?: number;
  column?: number;
  /** Came from a "file://" address. */
  uri?: boolean;
}

const BEFORE = /[\p{L}\p{M}\p{N}_@:/.~-]/u;
const FILE_URI = /file:\/\/(?:localhost)?(\/[^\s<>"'`*[\]]+)/giu;
const PC = String.raw`[\p{L}\p{M}\p{N}_.@+~%-]`;
const PC_FIRST = String.raw`[\p{L}\p{M}\p{N}_.@+%-]`;
const LINE_COL = String.raw`(?::(\d+)(?::(\d+))?)?`;
const PATH = new RegExp(
  String.raw`(?:(?:~|\.\.?)?(?:\/${PC}+)+\/?|${PC_FIRST}+(?:\/${PC}+)+\/?|${PC_FIRST}*\.[A-Za-z][A-Za-z0-9]{0,7}(?=:\d))` + LINE_COL,
  "gu",
);
const TRAILING = /[.,;:)\]}'"»›]+$/u;
const WORD = /[\p{L}\p{N}_]/u;

function precededOk(line: string, at: number): boolean {
  if (at === 0) return true;
  // The character before may be the second half of a surrogate pair.
  const from = at >= 2 && /[\uDC00-\uDFFF]/.test(line[at - 1]!) ? at - 2 : at - 1;
  return !BEFORE.test(line.slice(from, at));
}

function decodeFilePath(raw: string): string | null {
  let path: string;
  try {
    path = decodeURIComponent(raw);
  } catch {
    return null;
  }
  return /[\x00-\x1f\x7f]/.test(path) ? null : path;
}

/** File addresses first, then paths, each not glued to a word or a path before it. */
export function findPaths(line: string): PathMatch[] {
  const out: PathMatch[] = [];
  for (const m of line.matchAll(FILE_URI)) {
    if (!precededOk(line, m.index!)) continue;
    let raw = m[1]!;
    let end = m.index! + m[0].length;
    let lineNo: number | undefined;
    const lc = /:(\d+)$/.exec(raw);
    if (lc) {
      lineNo = Number(lc[1]);
      raw = raw.slice(0, lc.index);
    } else {
      const cut = TRAILING.exec(raw);
      if (cut) {
        raw = raw.slice(0, cut.index);
        end -= cut[0].length;
      }
    }
    const path = decodeFilePath(raw);
    if (path === null || !WORD.test(path)) continue;
    out.push({ start: m.index!, end, path, line: lineNo, uri: true });
  }
  const uris = [...out];
  for (const m of line.matchAll(PATH)) {
    const start = m.index!;
    if (!precededOk(line, start)) continue;
    if (line.slice(Math.max(0, start - 3), start) === "://") continue;
    let text = m[0];
    let path = text;
    let lineNo: number | undefined;
    let column: number | undefined;
    if (m[1] !== undefined) {
      lineNo = Number(m[1]);
      column = m[2] !== undefined ? Number(m[2]) : undefined;
      path = text.slice(0, text.length - (m[2] !== undefined ? m[1].length + m[2].length + 2 : m[1].length + 1));
    } else {
      const cut = TRAILING.exec(text);
      if (cut) {
        text = text.slice(0, cut.index);
        path = text;
      }
    }
    const end = start + text.length;
    if (!path || !WORD.test(path)) continue;
    if (uris.some((u) => start < u.end && end > u.start)) continue;
    out.push({ start, end, path, line: lineNo, column });
  }
  return out.sort((a, b) => a.start - b.start);
}

/** The absolute form of a found path: "~" against the home folder, others against the working folder; ".." never climbs above the root. */
export function resolvePath(path: string, cwd: string, home: string): string {
  let whole: string;
  if (path === "~" || path.startsWith("~/")) whole = home + path.slice(1);
  else if (path.startsWith("/")) whole = path;
  else whole = `${cwd}/${path}`;
  const parts: string[] = [];
  for (const part of whole.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") parts.pop();
    else parts.push(part);
  }
  return "/" + parts.join("/");
}

/** Whether a path that does not exist where it was printed is worth looking for below the folders around. */
export function searchable(path: string): boolean {
  return !path.startsWith("~") && !path.startsWith("/") && !path.startsWith("./");
}

/**
 * The folders a relative path is looked for below: the working folder and
 * each parent, stopping before the home folder or any folder above it
 * (compared ignoring case) and before a folder of a single named part; none
 * unless both folders are absolute.
 */
export function searchBases(cwd: string, home: string): string[] {
  if (!cwd.startsWith("/") || !home.startsWith("/")) return [];
  const lower = (s: string) => s.toLowerCase();
  const homeBare = lower(home.replace(/\/+$/, "")) || "/";
  const out: string[] = [];
  let folder = cwd.replace(/\/+$/, "");
  while (folder && folder !== "/") {
    const parts = folder.split("/").filter(Boolean);
    const f = lower(folder);
    if (parts.length < 2 || f === homeBare || homeBare.startsWith(f + "/")) break;
    out.push(folder);
    folder = folder.slice(0, folder.lastIndexOf("/"));
  }
  return out;
}
