// A seam of the window whose owner is not built yet says so in the app log,
// once per area and text for the page's life, so that a stub can never pass
// for a working feature and a repeated action does not flood the log.

const said = new Set<string>();

/** Logs "<area>: not built in this program yet: <what>" the first time only. */
export function notBuiltOnce(page: { log(line: string): void }, area: string, what: string): void {
  const key = `${area}\u0000${what}`;
  if (said.has(key)) return;
  said.add(key);
  page.log(`${area}: not built in this program yet: ${what}`);
}
