// Files changed from outside the program reach the page as events, and the
// drop-down key written into the settings shows and hides the main window.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../lib/harness.mjs";

// Starts recording the page's events of `names`, each with the page's clock.
async function listen(app, names) {
  await app.exec("window.__seen = []; window.__SORVIN_IPC__.onEvent((name) => window.__seen.push([name, performance.now()]));");
  for (const event of names) assert.equal((await app.invoke("plugin:event|listen", { event })).ok, true);
}

const seen = (app, name) => app.exec("return window.__seen.filter((e) => e[0] === arguments[0]).map((e) => e[1]);", name);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

test("signal.json written from outside reaches the page once per burst, and a long burst still speaks every half second", async (app) => {
  await listen(app, ["signal://changed", "status://changed"]);
  const signal = path.join(app.config, "signal.json");

  // One burst: written back to back in one turn, so a loaded machine cannot
  // spread it over several of the watcher's quiet periods.
  for (let i = 0; i < 5; i++) writeFileSync(signal, JSON.stringify({ n: i }));
  await waitFor(async () => (await seen(app, "signal://changed")).length === 1, "one event for the burst");
  await sleep(400);
  assert.equal((await seen(app, "signal://changed")).length, 1);

  // Writes every 100 ms for 2 s never leave the page waiting much past 500 ms
  // (the margin is for a loaded machine; a watcher that waited for the end of
  // the writes would leave a gap of 2 s).
  const before = (await seen(app, "signal://changed")).length;
  for (let i = 0; i < 20; i++) {
    await writeFile(signal, JSON.stringify({ n: i }));
    await sleep(100);
  }
  await sleep(300);
  const times = (await seen(app, "signal://changed")).slice(before);
  assert.ok(times.length >= 3, `only ${times.length} events in 2 s`);
  for (let i = 1; i < times.length; i++) assert.ok(times[i] - times[i - 1] < 1000, `a gap of ${times[i] - times[i - 1]} ms`);

  // A folder made after the start is watched too.
  const notes = path.join(app.config, "team", "notes");
  await mkdir(notes, { recursive: true });
  await sleep(200);
  await writeFile(path.join(notes, "today.md"), "written later\n");
  await waitFor(async () => (await seen(app, "status://changed")).length >= 1, "the new folder's file");
});

const mainShown = async (app) => (await xdotool(app, "search", "--onlyvisible", "--name", "^sorvin$")) !== null;

test("the drop-down key from settings.json hides the main window in front and shows it again", async (app) => {
  await waitFor(() => mainShown(app), "the main window on screen");
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify({ window: { quakeKey: "Super+F9" } }, null, 2));

  // The window in front: the key hides it.
  const id = await xdotool(app, "search", "--onlyvisible", "--name", "^sorvin$");
  await waitFor(async () => {
    await xdotool(app, "windowfocus", "--sync", id.split("\n")[0]);
    await xdotool(app, "key", "super+F9");
    await sleep(150);
    return !(await mainShown(app));
  }, "the key to hide the window", { timeout: 15_000, every: 300 });

  // Hidden: the key brings it back.
  await xdotool(app, "key", "super+F9");
  await waitFor(() => mainShown(app), "the window shown again");
  assert.ok(!(await app.log()).includes("[quake] shortcut Super+F9 is taken"));
});
