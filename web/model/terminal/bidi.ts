// Right-to-left runs of a terminal line, joined so that the renderer draws
// each as one unit and the browser can put it in reading order.

const RTL_LETTER = /[\p{Script=Hebrew}\p{Script=Arabic}\p{Script=Syriac}\p{Script=Thaana}\p{Script=Nko}\p{Script=Samaritan}\p{Script=Mandaic}]/u;
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;
const RTL_DIGIT = /[0-9\u0660-\u0669\u06F0-\u06F9\uFF10-\uFF19]/u;
const MARK = /\p{M}/u;
const HEBREW_OR_ARABIC = /[\u0590-\u06FF]/;

/** Whether a text may hold a right-to-left run: without such a letter no line it reaches can have one. */
export function mayHoldRtl(text: string): boolean {
  return HEBREW_OR_ARABIC.test(text);
}

/** [start, end) offsets of the right-to-left runs worth joining (two or more letters or digits). */
export function rtlRuns(text: string): Array<[number, number]> {
  if (!HEBREW_OR_ARABIC.test(text)) return [];
  const out: Array<[number, number]> = [];
  const chars: Array<{ ch: string; at: number }> = [];
  let at = 0;
  for (const ch of text) {
    chars.push({ ch, at });
    at += ch.length;
  }
  let i = 0;
  while (i < chars.length) {
    if (!RTL_LETTER.test(chars[i]!.ch) || !/\p{L}/u.test(chars[i]!.ch)) {
      i++;
      continue;
    }
    let count = 0;
    let lastCore = i;
    let j = i;
    while (j < chars.length) {
      const { ch } = chars[j]!;
      if ((RTL_LETTER.test(ch) && /\p{L}/u.test(ch)) || RTL_DIGIT.test(ch)) {
        count++;
        lastCore = j;
        j++;
        while (j < chars.length && MARK.test(chars[j]!.ch)) lastCore = j++;
        continue;
      }
      if (LETTER_OR_DIGIT.test(ch)) break;
      if (ch === " " && chars[j + 1]?.ch === " ") break;
      // a single space or a sign between two parts of the run
      j++;
    }
    if (count >= 2) out.push([chars[i]!.at, chars[lastCore]!.at + chars[lastCore]!.ch.length]);
    i = lastCore + 1;
  }
  return out;
}
