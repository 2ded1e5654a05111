// The terminal view's interface texts go through the window's translation;
// until the page hands its translator over, the English key is the text.

type Translate = (key: string, ...values: unknown[]) => string;

const fill = (text: string, values: readonly unknown[]) =>
  text.replace(/\{(\d+)\}/g, (whole, n: string) => (Number(n) < values.length ? String(values[Number(n)]) : whole));

let translate: Translate = (key, ...values) => fill(key, values);

/** The page's translator (key, values) → shown text. */
export function setTranslator(fn: Translate): void {
  translate = fn;
}

export function t(key: string, ...values: unknown[]): string {
  return translate(key, ...values);
}

/** One/other forms for a count: the key of the one form when the count is 1, else the other. */
export function tCount(one: string, other: string, count: number, ...rest: unknown[]): string {
  return t(count === 1 ? one : other, count, ...rest);
}
