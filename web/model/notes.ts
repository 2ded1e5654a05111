// The change notes' Markdown, read block by block: the few forms the notes use.

export type Piece = { kind: "text" | "bold" | "code"; text: string };
export type NoteBlock =
  | { kind: "version"; pieces: Piece[] }
  | { kind: "paragraph"; pieces: Piece[] }
  | { kind: "list"; items: Piece[][] }
  | { kind: "code"; text: string };

/** Bold and code pieces of a line; everything else is plain text. */
export function pieces(line: string): Piece[] {
  const out: Piece[] = [];
  const re = /\*\*(.+?)\*\*|`([^`]+)`/g;
  let at = 0;
  for (let m = re.exec(line); m; m = re.exec(line)) {
    if (m.index > at) out.push({ kind: "text", text: line.slice(at, m.index) });
    out.push(m[1] !== undefined ? { kind: "bold", text: m[1] } : { kind: "code", text: m[2]! });
    at = m.index + m[0].length;
  }
  if (at < line.length) out.push({ kind: "text", text: line.slice(at) });
  return out;
}

export function readNotes(markdown: string): NoteBlock[] {
  const out: NoteBlock[] = [];
  const lines = markdown.replace(/\r\n/g, "\n").split("\n");
  let para: string[] = [];
  let list: Piece[][] | null = null;
  const flush = (): void => {
    if (para.length) out.push({ kind: "paragraph", pieces: pieces(para.join(" ")) });
    para = [];
    if (list) out.push({ kind: "list", items: list });
    list = null;
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (line.startsWith("```")) {
      flush();
      const code: string[] = [];
      for (i++; i < lines.length && !lines[i]!.startsWith("```"); i++) code.push(lines[i]!);
      out.push({ kind: "code", text: code.join("\n") });
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    if (heading) {
      flush();
      if (heading[1]!.length > 1) out.push({ kind: "version", pieces: pieces(heading[2]!.trim()) });
      continue;
    }
    const item = /^\s*[-*+]\s+(.*)$/.exec(line);
    if (item) {
      if (para.length) {
        out.push({ kind: "paragraph", pieces: pieces(para.join(" ")) });
        para = [];
      }
      (list ??= []).push(pieces(item[1]!));
      continue;
    }
    if (line.trim() === "") {
      flush();
      continue;
    }
    if (list) flush();
    para.push(line.trim());
  }
  flush();
  return out;
}
