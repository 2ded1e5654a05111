// Which failures are worth a fault report, and how an area is named in one.

const NOT_REPORTED = [
  "aborterror",
  "the operation was aborted",
  "failed to fetch",
  "networkerror",
  "load failed",
  "err_internet_disconnected",
  "err_name_not_resolved",
  "err_connection_refused",
];

/** Blank messages and network failures are logged but never reported. */
export function reportable(message: string): boolean {
  const m = message.trim().toLowerCase();
  return m !== "" && !NOT_REPORTED.some((n) => m.includes(n));
}

/** "the window" → "window", "this block" → "this", "the palette" → "palette". */
export function moduleOf(what: string): string {
  const rest = what.toLowerCase().replace(/^the /, "").trim();
  return rest.split(/\s+/)[0] || "window";
}

/** The text of anything thrown. */
export function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  try {
    return String(err);
  } catch {
    return "unknown error";
  }
}
