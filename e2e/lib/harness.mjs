import { execFile } from "node:child_process";

// Test registration: each file under e2e/tests/ calls test() at import.
export const registered = [];

// `fn(app)` gets a fresh sorvin (its own settings folder) driven through
// WebDriver; it fails by throwing (node:assert). `timeout` in milliseconds.
export function test(name, fn, { timeout = 60_000 } = {}) {
  registered.push({ name, fn, timeout });
}

// Polls `check` until it returns a truthy value, which it returns; throws
// with `what` after `timeout` milliseconds.
export async function waitFor(check, what, { timeout = 10_000, every = 50 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
      last = v;
    } catch (err) {
      last = err;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// Whether a process of that id is still there.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// xdotool on the test's X server: its output trimmed, or null when it failed.
export function xdotool(app, ...args) {
  return new Promise((resolve) => {
    execFile("xdotool", args, { env: { ...process.env, DISPLAY: app.display } }, (err, out) => resolve(err ? null : out.trim()));
  });
}
