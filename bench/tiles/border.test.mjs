// A border dragged across a tab of 8 blocks, as a person drags it (xdotool):
// the spacing of the frames drawn while the pointer moves, and the writes of
// settings.json the drag caused (the width memory writes once, at the end).
import assert from "node:assert/strict";
import { appendFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../../e2e/lib/harness.mjs";
import { boxOf, moveTo, restart, state } from "../../e2e/lib/pointer.mjs";

const pct = (list, p) => list.slice().sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor((p / 100) * list.length))];

test("a border dragged across a tab of 8 blocks", async (first) => {
  const settings = {
    profile: "programmer",
    shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false, keep: false, cwd: first.dir },
  };
  await writeFile(path.join(first.config, "settings.json"), JSON.stringify(settings));
  const app = await restart(first);
  try {
    // A block beside a column of seven: the border between them moves all
    // eight, and the width it leaves the block is the one remembered.
    await state(app, `s.splitBlock("right"); for (let i = 0; i < 6; i++) s.splitBlock("bottom");`);
    await waitFor(async () => (await app.exec("return document.querySelectorAll('.tab-page:not(.hidden) .xterm').length")) === 8, "eight terminals", { timeout: 30_000 });
    const area = await boxOf(app, ".tab-page:not(.hidden) .tiles");
    const handle = await boxOf(app, ".tab-page:not(.hidden) .handle:not(.vertical)");
    const writesBefore = ((await app.log()).match(/\[config\] changed: settings\.json/g) ?? []).length;
    await app.exec(`window.__frames = []; window.__on = true;
      const tick = (t) => { window.__frames.push(t); if (window.__on) requestAnimationFrame(tick); };
      requestAnimationFrame(tick);`);
    await moveTo(app, handle.x, handle.y);
    await xdotool(app, "mousedown", "1");
    const steps = 60;
    for (let i = 1; i <= steps; i++) {
      const f = i <= steps / 2 ? i / (steps / 2) : 2 - i / (steps / 2);
      await moveTo(app, handle.x - area.width * 0.3 * f, handle.y);
    }
    await moveTo(app, area.left + area.width * 0.4, handle.y);
    await xdotool(app, "mouseup", "1");
    const frames = await app.exec("window.__on = false; return window.__frames;");
    const gaps = frames.slice(1).map((t, i) => t - frames[i]);
    await waitFor(async () => ((await app.log()).match(/\[config\] changed: settings\.json/g) ?? []).length > writesBefore, "the write at the end", { timeout: 15_000 });
    // Anything the drag might still write has had the time to arrive.
    await new Promise((r) => setTimeout(r, 1500));
    const writes = ((await app.log()).match(/\[config\] changed: settings\.json/g) ?? []).length - writesBefore;
    const mean = gaps.reduce((a, b) => a + b, 0) / gaps.length;
    const result = { frames: gaps.length, meanMs: +mean.toFixed(1), p50Ms: +pct(gaps, 50).toFixed(1), p95Ms: +pct(gaps, 95).toFixed(1), settingsWrites: writes };
    console.log(`border drag over 8 blocks: ${JSON.stringify(result)}`);
    await appendFile(process.env.BENCH_OUT, JSON.stringify({ bench: "border-drag-8-blocks", ...result }) + "\n");
    assert.equal(writes, 1);
  } finally {
    await app.end();
  }
}, { timeout: 180_000 });
