// The command palette in the real window: from a key press to the frame that
// shows the filtered list, typed as a person would (xdotool), over the
// shipped list alone (about 100 rows) and then over 10,000 entries (the
// action list, 5,000 remembered folders, 4,901 known hosts), in the same run.
import assert from "node:assert/strict";
import { appendFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../../e2e/lib/harness.mjs";

const pct = (list, p) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];
const WORDS = ["ntb", "project42", "build7clus", "newtab", "ztq", "split"];

// Types the words into the open palette; gives, per key, the time to the list's change and to the next frame.
async function typeWords(app) {
  await app.exec(`window.__lat = []; window.__list = [];
    const list = document.querySelector(".cmd-list");
    let t0 = 0;
    new MutationObserver(() => { if (t0) { window.__list.push(performance.now() - t0); t0 = 0; } }).observe(list, { childList: true, subtree: true, characterData: true });
    window.__keyWatch = (e) => {
      const start = performance.now();
      t0 = start;
      requestAnimationFrame(() => requestAnimationFrame(() => window.__lat.push(performance.now() - start)));
    };
    window.addEventListener("keydown", window.__keyWatch, true);`);
  let typed = 0;
  for (const w of WORDS) {
    for (const ch of w) {
      await xdotool(app, "type", "--delay", "0", ch);
      typed++;
      await waitFor(() => app.exec(`return window.__lat.length >= ${typed}`), "the frame after the key", { every: 5 });
    }
    await xdotool(app, "key", "ctrl+a", "BackSpace");
    typed += 2;
    await waitFor(() => app.exec(`return window.__lat.length >= ${typed}`), "the frame after clearing", { every: 5 });
  }
  const out = await app.exec("window.removeEventListener('keydown', window.__keyWatch, true); return { lat: window.__lat, list: window.__list }");
  const sum = (xs) => ({ p50: Math.round(pct(xs, 50)), p95: Math.round(pct(xs, 95)), max: Math.round(Math.max(...xs)) });
  return { keys: out.lat.length, to_frame_ms: sum(out.lat), to_list_ms: sum(out.list) };
}

async function openPalette(app) {
  await app.exec("window.__SORVIN_PAGE__.store.getState().openCommands()");
  await waitFor(() => app.exec("return document.activeElement?.classList.contains('cmd-field')"), "the palette's field", { timeout: 20000 });
}

test("palette: a keystroke over 100 and over 10,000 entries, key press to drawn frame", async (app) => {
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify({ profile: "programmer", shell: { cwd: "/tmp" } }));
  await waitFor(() => app.exec("return window.__SORVIN_PAGE__?.config?.settings?.shell?.cwd === '/tmp' && window.__SORVIN_PAGE__.restored"), "the settings", { timeout: 40000 });
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin"), "the main window")).split("\n")[0];
  await xdotool(app, "windowfocus", "--sync", id);

  await openPalette(app);
  const small = { entries: await app.exec("return document.querySelector('.cmd-list').scrollHeight / 26"), ...(await typeWords(app)) };
  await xdotool(app, "key", "Escape");

  const folders = Array.from({ length: 5000 }, (_, i) => `/home/me/work/project-${i}/src/module-${i % 97}`);
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify({ profile: "programmer", shell: { cwd: "/tmp" }, window: { recentFolders: folders } }));
  await waitFor(() => app.exec("return window.__SORVIN_PAGE__?.config?.settings?.window?.recentFolders?.length === 5000"), "the folders in the settings", { timeout: 30000 });
  await app.exec(`window.__SORVIN_PAGE__.store.getState().setSshHosts(Array.from({ length: 4901 }, (_, i) => "build-" + i + ".cluster-" + (i % 13) + ".example.org"));`);
  await openPalette(app);
  const large = { entries: await app.exec("return Math.round(document.querySelector('.cmd-list').scrollHeight / 26)"), ...(await typeWords(app)) };
  const line = { bench: "palette-keystroke", small, large, rows_drawn: await app.exec("return document.querySelectorAll('.cmd-list .cmd-row').length") };
  console.log(JSON.stringify(line));
  if (process.env.BENCH_OUT) await appendFile(process.env.BENCH_OUT, JSON.stringify(line) + "\n");
  assert.ok(large.entries >= 10000);
}, { timeout: 240_000 });
