// Opening a program's new listening port as a page: which port is new to the
// view, and whether a page block already shows its address.

/** The first port of the list this view has not seen before; null when none is new. */
export function firstNewPort(seen: ReadonlySet<number>, ports: readonly number[]): number | null {
  return ports.find((p) => !seen.has(p)) ?? null;
}

const bare = (address: string) => address.replace(/\/+$/, "");

/** Whether one of the views ("web:<address>") already shows the address, trailing slashes ignored. */
export function pageShows(views: Iterable<string | undefined>, address: string): boolean {
  const want = bare(address);
  for (const v of views) if (v?.startsWith("web:") && bare(v.slice(4)) === want) return true;
  return false;
}
