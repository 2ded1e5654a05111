// Agent programs draw boxes and tree heads around their text. A copy of a
// selection across such a box should give the person's text, not the box.

const BARS = "│┃║";
const RULES = "─═╌━";
const CORNERS = "╭╮╰╯┌┐└┘┏┓┗┛╔╗╚╝╒╓╕╖╘╙╛╜";
const HEADS = "⎿▎└├";
const FRAME = new RegExp(`[${BARS}${RULES}${CORNERS}${HEADS}]`);
const RULE_LINE = new RegExp(`^[\\s${RULES}${CORNERS}]*$`);
const BAR = `[${BARS}]`;
const FRAMED = new RegExp(`^\\s*${BAR}(.*)${BAR}\\s*$`);
const OPENED = new RegExp(`^\\s*${BAR}(.*)$`);
const CLOSED = new RegExp(`^(.*)${BAR}\\s*$`);
const ANY_BAR = new RegExp(BAR);

const blank = (l: string) => l.trim() === "";
const inner = (t: string) => t.replace(/^ /, "").replace(/\s+$/, "");

function frameForm(lines: string[]): string[] | null {
  const firstIdx = lines.findIndex((l) => !blank(l));
  let lastIdx = -1;
  lines.forEach((l, i) => {
    if (!blank(l)) lastIdx = i;
  });
  const out: string[] = [];
  let framed = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (blank(line)) {
      out.push("");
      continue;
    }
    if (RULE_LINE.test(line)) continue;
    const full = FRAMED.exec(line);
    if (full && !ANY_BAR.test(full[1]!)) {
      out.push(inner(full[1]!));
      framed++;
      continue;
    }
    const closed = i === firstIdx ? CLOSED.exec(line) : null;
    if (closed && !ANY_BAR.test(closed[1]!)) {
      out.push(closed[1]!.replace(/\s+$/, ""));
      continue;
    }
    const opened = i === lastIdx ? OPENED.exec(line) : null;
    if (opened && !ANY_BAR.test(opened[1]!)) {
      out.push(inner(opened[1]!));
      continue;
    }
    return null;
  }
  return framed > 0 ? out : null;
}

const family = (c: string) => (c === "├" ? "└" : c);

function headForm(lines: string[]): string[] | null {
  const firstIdx = lines.findIndex((l) => !blank(l));
  if (firstIdx < 0) return null;
  const head = new RegExp(`^(\\s*)([${HEADS}])(\\s*)(.*)$`).exec(lines[firstIdx]!);
  if (!head) return null;
  const indent = head[1]!;
  const mark = family(head[2]!);
  const textCol = indent.length + 1 + head[3]!.length;
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!;
    if (i < firstIdx || blank(line)) {
      out.push("");
      continue;
    }
    const again = new RegExp(`^(\\s*)([${HEADS}])(\\s*)(.*)$`).exec(line);
    if (again && again[1] === indent && family(again[2]!) === mark) {
      out.push(again[4]!.replace(/\s+$/, ""));
      continue;
    }
    const lead = /^\s*/.exec(line)![0].length;
    if (lead >= textCol) {
      out.push(line.slice(textCol).replace(/\s+$/, ""));
      continue;
    }
    return null;
  }
  return out;
}

const letters = (t: string) => t.replace(/[^\p{L}\p{N}]/gu, "");

/** The selection without box edges and heads, when that keeps every letter and digit; else the selection as it is. */
export function trimGutter(text: string): string {
  if (!FRAME.test(text)) return text;
  const lines = text.split(/\r?\n/);
  const form = frameForm(lines) ?? headForm(lines);
  if (!form) return text;
  while (form.length && form[0] === "") form.shift();
  while (form.length && form[form.length - 1] === "") form.pop();
  const trimmed = form.join("\n");
  if (trimmed.trim() === "" || letters(trimmed) !== letters(text)) return text;
  return trimmed;
}
