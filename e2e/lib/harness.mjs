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
