// Pictures of a block in the real window: Super+Shift+P puts the active
// block's picture on the clipboard, a key bound to the file action writes it
// into Downloads; both are compared with a grab of the same part of the screen.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { readdir, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { waitFor, test, xdotool } from "../lib/harness.mjs";
import { mainWindow, state, watchOutput } from "../lib/pointer.mjs";

function run(program, args, env = {}, encoding = "utf8") {
  return new Promise((resolve, reject) => {
    execFile(program, args, { env: { ...process.env, ...env }, encoding, maxBuffer: 64 << 20 }, (err, out, errText) =>
      err ? reject(new Error(`${program}: ${errText || err.message}`)) : resolve(out),
    );
  });
}

const ready = (app) => waitFor(() => app.exec("return !!window.__SORVIN_PAGE__?.restored && !!window.__SORVIN_PAGE__?.config"), "the restored page", { timeout: 40000 });

// The region the core captured, as its log line gives it.
async function loggedRegion(app, after) {
  const lines = (await app.log()).split("\n").filter((l) => l.includes("[snapshot] window main: region "));
  if (lines.length <= after) return null;
  const m = /region (-?\d+),(-?\d+),(\d+),(\d+) of /.exec(lines[lines.length - 1]);
  return m ? { x: Number(m[1]), y: Number(m[2]), w: Number(m[3]), h: Number(m[4]) } : null;
}

async function size(file) {
  return (await run("identify", ["-format", "%w %h", file])).trim().split(" ").map(Number);
}

// How many pixels differ beyond a little colour noise between a picture and the same part of a screen grab.
async function differing(app, picture, grab, r) {
  const crop = path.join(app.dir, `crop-${path.basename(picture)}`);
  await run("convert", [grab, "-crop", `${r.w}x${r.h}+${r.x}+${r.y}`, "+repage", crop]);
  try {
    await run("compare", ["-metric", "AE", "-fuzz", "8%", picture, crop, "null:"]);
    return 0;
  } catch (err) {
    const n = Number(/(\d+(?:\.\d+)?(?:e\+?\d+)?)/.exec(String(err.message))?.[1]);
    return Number.isFinite(n) ? n : Infinity;
  }
}

async function blockWithText(app) {
  const settings = { profile: "programmer", shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false, cwd: "/tmp" } };
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify(settings));
  await waitFor(() => app.exec("return window.__SORVIN_PAGE__?.config?.settings?.shell?.program === '/bin/bash'"), "the plain shell", { timeout: 40000 });
  await ready(app);
  const block = await state(app, "return s.activeBlock");
  const output = await watchOutput(app, block);
  await waitFor(() => app.exec(`return !!document.querySelector('.terminal-block[data-block="${block}"] textarea')`), "the terminal");
  await app.exec(`document.querySelector('.terminal-block[data-block="${block}"] textarea').focus()`);
  await xdotool(app, "type", "--delay", "20", "echo picture-of-$((6*7))");
  await xdotool(app, "key", "Return");
  await waitFor(async () => (await output()).includes("picture-of-42"), "the echoed line");
  return block;
}

test("Super+Shift+P puts the active block's picture on the clipboard as a PNG the size of the block, showing what the screen shows", async (app) => {
  await blockWithText(app);
  const rect = await app.exec("const b = document.querySelector('.term-block.active').getBoundingClientRect(); return { w: b.width, h: b.height };");
  await mainWindow(app);
  const before = (await app.log()).split("\n").filter((l) => l.includes("[snapshot] window main")).length;
  await xdotool(app, "key", "super+shift+p");
  const region = await waitFor(() => loggedRegion(app, before), "the snapshot's log line", { timeout: 15000 });
  assert.deepEqual([region.w, region.h], [Math.round(rect.w), Math.round(rect.h)]);

  // Kept beside the screen grabs of the run.
  const clip = path.join(app.artifacts ?? app.dir, "snapshot-clipboard.png");
  const targets = await waitFor(async () => {
    const t = await run("xclip", ["-selection", "clipboard", "-t", "TARGETS", "-o"], { DISPLAY: app.display }).catch(() => "");
    return t.includes("image/png") ? t : null;
  }, "a picture on the clipboard", { timeout: 15000 });
  assert.match(targets, /image\/png/);
  const png = await run("xclip", ["-selection", "clipboard", "-t", "image/png", "-o"], { DISPLAY: app.display }, "buffer");
  assert.equal(png.subarray(1, 4).toString(), "PNG");
  await writeFile(clip, png);
  assert.deepEqual(await size(clip), [region.w, region.h]);

  const grab = await app.screen("snapshot-screen");
  const off = await differing(app, clip, grab, region);
  // The picture is the screen's: at most a few stray pixels (a caret) differ.
  assert.ok(off <= region.w * region.h * 0.01, `${off} of ${region.w * region.h} pixels differ from the screen`);
  // And it is the block's: the same picture differs from a part of the screen one block width beside it.
  const elsewhere = await differing(app, clip, grab, { ...region, y: region.y > 40 ? 0 : region.y + 40 });
  assert.ok(elsewhere > off, "the picture tells the block from another part of the screen");
});

test("a key bound to block.snapshot-file writes the block's picture into Downloads under a time-stamped name", async (app) => {
  await blockWithText(app);
  const downloads = path.join(os.homedir(), "Downloads");
  const had = new Set(await readdir(downloads).catch(() => []));
  const keys = JSON.parse(JSON.stringify(await app.exec("return window.__SORVIN_PAGE__.config.keys")));
  keys["ctrl+alt+y"] = "block.snapshot-file";
  await writeFile(path.join(app.config, "keys.json"), JSON.stringify(keys, null, 2));
  await waitFor(() => app.exec("return window.__SORVIN_PAGE__.config.keys['ctrl+alt+y'] === 'block.snapshot-file'"), "the new binding");
  await mainWindow(app);
  await xdotool(app, "key", "ctrl+alt+y");
  const made = await waitFor(async () => (await readdir(downloads).catch(() => [])).find((n) => !had.has(n) && /^sorvin-\d{4}-\d\d-\d\d-\d{6}(-\d+)?\.png$/.test(n)), "the picture in Downloads", { timeout: 15000 });
  const file = path.join(downloads, made);
  try {
    const region = await waitFor(() => loggedRegion(app, 0), "the snapshot's log line");
    await waitFor(async () => (await size(file).catch(() => [0, 0]))[0] === region.w, "the whole picture");
    assert.deepEqual(await size(file), [region.w, region.h]);
    const grab = await app.screen("snapshot-file-screen");
    const off = await differing(app, file, grab, region);
    assert.ok(off <= region.w * region.h * 0.01, `${off} of ${region.w * region.h} pixels differ from the screen`);
  } finally {
    await rm(file, { force: true });
  }
});
