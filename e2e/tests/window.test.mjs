// The main window itself: its size, title and the React root.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { promisify } from "node:util";
import { test, waitFor } from "../lib/harness.mjs";

const run = promisify(execFile);

async function colours(file) {
  const { stdout } = await run("convert", [file, "-format", "%k", "info:"]);
  return Number(stdout.trim());
}

test("the main window opens at 1200×760 titled sorvin and shows the React root", async (app) => {
  assert.equal(await app.title(), "sorvin");
  assert.match(await app.url(), /^sorvin:\/\/localhost\//);
  assert.deepEqual(await app.invoke("plugin:window|title"), { ok: true, value: "sorvin" });
  assert.deepEqual(await app.invoke("plugin:window|inner_size"), { ok: true, value: { width: 1200, height: 760 } });
  await waitFor(() => app.exec("return document.getElementById('root')?.childElementCount > 0"), "the React root to draw");
  // Drawn, not only in the document: the picture holds more than the blank page.
  await waitFor(async () => (await colours(await app.screenshot("main-window"))) > 1, "the page to be painted", {
    timeout: 15_000,
    every: 250,
  });
});
