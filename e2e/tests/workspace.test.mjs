// Workspace windows and the badge, on the real window shell.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { promisify } from "node:util";
import { test, waitFor } from "../lib/harness.mjs";

const run = promisify(execFile);

// The X windows whose title is exactly `title`.
async function windowsTitled(app, title) {
  try {
    const { stdout } = await run("xdotool", ["search", "--name", `^${title.replace(/[()]/g, "\\$&")}$`], {
      env: { ...process.env, DISPLAY: app.display },
    });
    return stdout.split("\n").filter(Boolean);
  } catch {
    return []; // xdotool ends with 1 when nothing matches
  }
}

async function labels(app) {
  const all = await app.invoke("plugin:window|get_all_windows");
  assert.equal(all.ok, true, JSON.stringify(all));
  return all.value;
}

test("workspace_open opens ws-pexppc titled for the workspace at 1100×760, once", async (app) => {
  assert.deepEqual(await app.invoke("workspace_open", { name: "work" }), { ok: true, value: null });
  assert.deepEqual((await labels(app)).filter((l) => l === "ws-pexppc"), ["ws-pexppc"]);
  assert.deepEqual(await app.invoke("plugin:window|title", { label: "ws-pexppc" }), { ok: true, value: "sorvin — work" });
  // The nudge widens the window by one point for a moment; it settles back.
  await waitFor(async () => {
    const size = await app.invoke("plugin:window|inner_size", { label: "ws-pexppc" });
    return size.ok && size.value.width === 1100 && size.value.height === 760;
  }, "the workspace window to be 1100×760");
  await waitFor(async () => (await windowsTitled(app, "sorvin — work")).length === 1, "the X window titled sorvin — work");

  assert.deepEqual(await app.invoke("workspace_open", { name: "work" }), { ok: true, value: null });
  assert.equal((await labels(app)).filter((l) => l === "ws-pexppc").length, 1);
  assert.equal((await windowsTitled(app, "sorvin — work")).length, 1);

  const bad = await app.invoke("workspace_open", { name: "a/b" });
  assert.deepEqual(bad, { ok: false, error: "bad workspace name" });
});

test("workspace_delete closes the window, removes its three files and ends its keepers", async (app) => {
  const dir = path.join(app.config, "workspaces");
  await mkdir(dir, { recursive: true });
  const files = ["work.json", "work-history.json", "work-state.json"].map((f) => path.join(dir, f));
  for (const f of files) await writeFile(f, "{}\n");
  // The workspace's session holds block 1, so its window keeps that block's keeper when it starts.
  const session = { tabs: [{ id: 1, title: "T1", root: { kind: "block", id: 1, running: null, tree: [] }, signal: null }], activeTab: 1, activeBlock: 1, nextId: 2 };
  await writeFile(files[0], JSON.stringify(session));
  // The main page's start ends keepers of blocks it does not have; the stray one below comes after it.
  await waitFor(() => app.exec("return !!window.__SORVIN_PAGE__?.restored"), "the main page's start");
  await writeFile(path.join(dir, "other.json"), "{}\n");

  // A keeper of a block of the workspace's window, and one of main's.
  await mkdir(path.join(app.config, "pty"), { recursive: true });
  const keeper = (name) => {
    const socket = path.join(app.config, "pty", name);
    const child = spawn(process.env.SORVIN_EXE, ["--keeper", socket, "80", "24", "--", "/bin/sh"], { stdio: "ignore" });
    const ended = new Promise((resolve) => child.on("exit", () => resolve(true)));
    return { socket, child, ended };
  };
  const ours = keeper("ws-pexppc_1.sock");
  const mains = keeper("main_2.sock");
  try {
    await waitFor(() => existsSync(ours.socket) && existsSync(mains.socket), "the keepers' sockets");

    assert.deepEqual(await app.invoke("workspace_open", { name: "work" }), { ok: true, value: null });
    assert.ok((await labels(app)).includes("ws-pexppc"));
    assert.deepEqual(await app.invoke("workspace_delete", { name: "work" }), { ok: true, value: null });

    assert.ok(!(await labels(app)).includes("ws-pexppc"), "the window is still open");
    for (const f of files) assert.ok(!existsSync(f), `${f} is still there`);
    assert.ok(existsSync(path.join(dir, "other.json")));
    assert.equal(await Promise.race([ours.ended, new Promise((r) => setTimeout(() => r(false), 5000))]), true);
    assert.equal(mains.child.exitCode, null, "main's keeper was ended too");
    const log = await app.log();
    assert.match(log, /\[workspace\] work: 1 keeper\(s\) ended with it\n/);
    assert.match(log, /\[workspace\] work: deleted, window was open\n/);
  } finally {
    ours.child.kill("SIGKILL");
    mains.child.kill("SIGKILL");
  }
});

test("dock_badge shows its count before the main window's title and 0 clears it", async (app) => {
  await waitFor(async () => (await windowsTitled(app, "sorvin")).length >= 1, "the main window titled sorvin");
  assert.deepEqual(await app.invoke("dock_badge", { count: 3 }), { ok: true, value: null });
  await waitFor(async () => (await windowsTitled(app, "(3) sorvin")).length === 1, "the title (3) sorvin");
  assert.deepEqual(await app.invoke("dock_badge", { count: 7, label: "  2 asks " }), { ok: true, value: null });
  await waitFor(async () => (await windowsTitled(app, "(2 asks) sorvin")).length === 1, "the title (2 asks) sorvin");
  assert.deepEqual(await app.invoke("dock_badge", { count: 0 }), { ok: true, value: null });
  await waitFor(async () => (await windowsTitled(app, "(2 asks) sorvin")).length === 0, "the badge to go");
  assert.ok((await windowsTitled(app, "sorvin")).length >= 1);
});

test("window_show and window_center answer for main and refuse unknown workspaces", async (app) => {
  assert.deepEqual(await app.invoke("window_show", {}), { ok: true, value: null });
  assert.deepEqual(await app.invoke("window_show", { name: "nowhere" }), { ok: false, error: "no such window" });
  assert.deepEqual(await app.invoke("window_center", { label: null }), { ok: true, value: null });
  assert.match(await app.log(), /\[window\] main: brought back into view at \d+,\d+\n/);
  assert.deepEqual(await app.invoke("window_center", { label: "ws-none" }), { ok: false, error: "no window ws-none" });
});
