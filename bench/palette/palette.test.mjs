// The command palette in the real window over 10,000 entries (the action
// list, 5,000 remembered folders, 4,901 known hosts): from a key press to the
// frame that shows the filtered list, typed as a person would (xdotool).
import assert from "node:assert/strict";
import { appendFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../../e2e/lib/harness.mjs";

const pct = (list, p) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];

test("palette: a keystroke over 10,000 entries, key press to drawn frame", async (app) => {
  const folders = Array.from({ length: 5000 }, (_, i) => `/home/me/work/project-${i}/src/module-${i % 97}`);
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify({ profile: "programmer", window: { recentFolders: folders } }));
  await waitFor(() => app.exec("return window.__SORVIN_PAGE__?.config?.settings?.window?.recentFolders?.length === 5000"), "the folders in the settings", { timeout: 30000 });
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin"), "the main window")).split("\n")[0];
  await xdotool(app, "windowfocus", "--sync", id);
  await app.exec(`const s = window.__SORVIN_PAGE__.store.getState();
    s.setSshHosts(Array.from({ length: 4901 }, (_, i) => "build-" + i + ".cluster-" + (i % 13) + ".example.org"));
    s.openCommands();`);
  await waitFor(() => app.exec("return document.activeElement?.classList.contains('cmd-field')"), "the palette's field", { timeout: 20000 });
  await app.exec(`window.__lat = []; window.__work = [];
    window.addEventListener("keydown", (e) => {
      const t0 = performance.now();
      queueMicrotask(() => {});
      setTimeout(() => window.__work.push(performance.now() - t0), 0);
      requestAnimationFrame(() => requestAnimationFrame(() => window.__lat.push(performance.now() - t0)));
    }, true);`);
  const words = ["ntb", "project42", "build7clus", "newtab", "ztq", "split"];
  let typed = 0;
  for (const w of words) {
    for (const ch of w) {
      await xdotool(app, "type", "--delay", "0", ch);
      typed++;
      await waitFor(() => app.exec(`return window.__lat.length >= ${typed}`), "the frame after the key", { every: 5 });
    }
    await xdotool(app, "key", "ctrl+a", "BackSpace");
    typed += 2;
    await waitFor(() => app.exec(`return window.__lat.length >= ${typed}`), "the frame after clearing", { every: 5 });
  }
  const shown = await app.exec("return document.querySelectorAll('.cmd-list .cmd-row').length");
  const lat = await app.exec("return window.__lat");
  const work = await app.exec("return window.__work");
  const line = {
    bench: "palette-keystroke",
    entries: 10000 + 4,
    keys: lat.length,
    frame_ms: { p50: pct(lat, 50), p95: pct(lat, 95), max: Math.max(...lat) },
    work_ms: { p50: pct(work, 50), p95: pct(work, 95), max: Math.max(...work) },
    rows_drawn: shown,
  };
  console.log(JSON.stringify(line));
  if (process.env.BENCH_OUT) await appendFile(process.env.BENCH_OUT, JSON.stringify(line) + "\n");
  assert.ok(lat.length >= typed);
}, { timeout: 180_000 });
