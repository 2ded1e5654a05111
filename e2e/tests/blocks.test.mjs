// Terminal blocks from the page: a shell spawned, typed into, joined again
// after a reload, and still there after the program itself was killed.
import assert from "node:assert/strict";
import { writeFile, readFile } from "node:fs/promises";
import { existsSync } from "node:fs";
import path from "node:path";
import { alive, test, waitFor } from "../lib/harness.mjs";
import { Session } from "../lib/webdriver.mjs";

const id = "main:7";
const events = [`pty://output/${id}`, `pty://replay/${id}`, `pty://exit/${id}`];

// A plain, quick bash without the person's profile.
async function plainShell(app, keep) {
  const settings = { shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false, keep } };
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify(settings));
}

// The page keeps what the block sends: its output text, its replays, its exits.
async function watchBlock(app) {
  // The window's blocks start once the page has restored its own (a loaded
  // machine can take many seconds to get there).
  await waitFor(() => app.exec("return !!window.__SORVIN_PAGE__?.restored"), "the page's restore", { timeout: 40_000 });
  await app.exec(
    `const names = arguments[0];
     window.__e2eBlock = { output: "", replays: [], exits: [] };
     window.__SORVIN_IPC__.onEvent((name, payload) => {
       const b = window.__e2eBlock;
       if (name === names[0]) b.output += payload;
       if (name === names[1]) b.replays.push(payload);
       if (name === names[2]) b.exits.push(payload);
     });`,
    events,
  );
  for (const event of events) assert.deepEqual(await app.invoke("plugin:event|listen", { event }), { ok: true, value: null });
}

const block = (app) => app.exec("return window.__e2eBlock");

async function reload(app) {
  await app.exec("location.reload()");
  await waitFor(async () => (await app.exec("return !!window.__SORVIN_IPC__ && !window.__e2eBlock")) === true, "the page to load again");
}

// Block 7 is the window's only block, so the page keeps its keeper across
// starts; it shows the settings page, so the page never attaches to the shell itself
// and every replay reaches this test.
async function blockSevenInLayout(app) {
  await waitFor(() => app.exec("return !!window.__SORVIN_PAGE__?.restored"), "the page's restore");
  await app.exec(`window.__SORVIN_PAGE__.store.getState().restore({
    tabs: [{ id: 1, title: "T1", root: { kind: "block", id: 7, view: "settings", running: null, tree: [] }, signal: null }],
    activeTab: 1, activeBlock: 7, nextId: 8 });`);
  await waitFor(async () => (await readFile(path.join(app.config, "session.json"), "utf8")).includes('"id": 7'), "block 7 in the saved session");
}

test("a block's shell answers the page, comes back once after a reload, and outlives the program", async (app) => {
  await plainShell(app, true);
  await blockSevenInLayout(app);
  await watchBlock(app);
  assert.deepEqual(await app.invoke("pty_spawn", { id, cols: 80, rows: 24 }), { ok: true, value: null });
  await waitFor(async () => (await block(app)).output.includes("bash-"), "the prompt");
  assert.deepEqual((await block(app)).replays, []);
  assert.deepEqual(await app.invoke("pty_write", { id, data: "echo h''i\r" }), { ok: true, value: null });
  await waitFor(async () => (await block(app)).output.includes("hi\r\n"), "the shell's answer");
  const shellPid = await waitFor(async () => (await app.invoke("pty_pid", { id })).value, "the shell's pid");

  // A reload: the page lets go of its blocks and spawns them again.
  await reload(app);
  // The page tells the core it started again before its terminals may attach.
  await waitFor(() => app.exec("return !!window.__SORVIN_PAGE__?.gate.isOpen"), "the terminal start gate");
  await watchBlock(app);
  assert.deepEqual(await app.invoke("pty_spawn", { id, cols: 80, rows: 24 }), { ok: true, value: null });
  await waitFor(async () => (await block(app)).replays.length > 0, "the replay");
  await waitFor(async () => (await app.invoke("pty_pid", { id })).value === shellPid, "the same shell");
  assert.equal((await block(app)).replays.length, 1);
  assert.ok((await block(app)).replays[0].includes("hi\r\n"));

  // The program is killed outright; its keeper keeps the shell.
  const programPid = Number((await readFile(path.join(app.dir, "pid"), "utf8")).trim());
  process.kill(programPid, "SIGKILL");
  await waitFor(() => !alive(programPid), "the program to die");
  assert.ok(alive(shellPid), "the shell died with the program");
  await app.end();

  const again = await Session.start(app.driver, app.dir, app.artifacts, app.display);
  try {
    await waitFor(async () => (await again.exec("return !!window.__SORVIN_IPC__")) === true, "the new program's page");
    await watchBlock(again);
    assert.deepEqual(await again.invoke("keepers_alive", {}), { ok: true, value: [7] });
    assert.deepEqual(await again.invoke("pty_spawn", { id, cols: 80, rows: 24 }), { ok: true, value: null });
    await waitFor(async () => (await block(again)).replays.length > 0, "the replay after the restart");
    assert.ok((await block(again)).replays[0].includes("hi\r\n"), "the scroll-back came back");
    await waitFor(async () => (await again.invoke("pty_pid", { id })).value === shellPid, "the same shell after the restart");
    assert.deepEqual(await again.invoke("pty_write", { id, data: "echo ag''ain\r" }), { ok: true, value: null });
    await waitFor(async () => (await block(again)).output.includes("again\r\n"), "the shell to answer the new program");

    // Killed from the page: no exit event, the socket gone, the shell ended.
    const socket = path.join(app.config, "pty", "main_7.sock");
    assert.ok(existsSync(socket));
    assert.deepEqual(await again.invoke("pty_kill", { id }), { ok: true, value: null });
    await waitFor(() => !existsSync(socket), "the keeper's socket to go");
    await waitFor(() => !alive(shellPid), "the shell to end");
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual((await block(again)).exits, []);
  } finally {
    await again.end();
  }
}, { timeout: 90_000 });

test("a shell the window holds itself replays what it said while let go, once", async (app) => {
  await plainShell(app, false);
  await watchBlock(app);
  assert.deepEqual(await app.invoke("pty_spawn", { id, cols: 80, rows: 24 }), { ok: true, value: null });
  await waitFor(async () => (await block(app)).output.includes("bash-"), "the prompt");
  assert.ok(!existsSync(path.join(app.config, "pty", "main_7.sock")), "no keeper for a window-held shell");

  assert.deepEqual(await app.invoke("pty_detach", { id }), { ok: true, value: null });
  assert.deepEqual(await app.invoke("pty_write", { id, data: "echo wh''ile away\r" }), { ok: true, value: null });
  await new Promise((r) => setTimeout(r, 300));
  assert.ok(!(await block(app)).output.includes("while away"), "output reached the page while let go");

  assert.deepEqual(await app.invoke("pty_spawn", { id, cols: 80, rows: 24 }), { ok: true, value: null });
  await waitFor(async () => (await block(app)).replays.length > 0, "the replay");
  assert.deepEqual(await app.invoke("pty_spawn", { id, cols: 80, rows: 24 }), { ok: true, value: null });
  await new Promise((r) => setTimeout(r, 300));
  const b = await block(app);
  assert.equal(b.replays.length, 1);
  assert.ok(b.replays[0].includes("while away\r\n"));
  assert.ok(!b.output.includes("while away"));

  assert.deepEqual(await app.invoke("pty_write", { id, data: "exit 5\r" }), { ok: true, value: null });
  await waitFor(async () => (await block(app)).exits.length > 0, "the exit");
  assert.deepEqual((await block(app)).exits, [5]);
});

test("a server started in a block is seen with its port, its folder and its name", async (app) => {
  await plainShell(app, true);
  await watchBlock(app);
  assert.deepEqual(await app.invoke("pty_spawn", { id, cols: 80, rows: 24 }), { ok: true, value: null });
  const pid = await waitFor(async () => (await app.invoke("pty_pid", { id })).value, "the shell's pid");
  assert.deepEqual(await app.invoke("pty_write", { id, data: "cd /tmp && python3 -u -m http.server 0 --bind 127.0.0.1\r" }), { ok: true, value: null });
  const port = Number(
    (await waitFor(async () => (await block(app)).output.match(/Serving HTTP on 127\.0\.0\.1 port (\d+)/), "the server", { timeout: 20_000 }))[1],
  );
  const names = await waitFor(async () => {
    const r = (await app.invoke("proc_tree_names", { pid })).value;
    return r.length && r[r.length - 1].startsWith("python3") && r;
  }, "the server's name");
  assert.ok(names[names.length - 1].startsWith("python3"), JSON.stringify(names));
  await waitFor(async () => JSON.stringify((await app.invoke("proc_tree_ports", { pid })).value) === JSON.stringify([port]), "its port");
  assert.deepEqual(await app.invoke("proc_cwd", { pid }), { ok: true, value: "/tmp" });

  const programPid = Number((await readFile(path.join(app.dir, "pid"), "utf8")).trim());
  assert.deepEqual(await app.invoke("proc_kill", { pid: programPid }), { ok: true, value: false });
  await waitFor(async () => (await app.log()).includes(`[monitor] refused to kill ${programPid}:`), "the refusal in the log");
  assert.deepEqual(await app.invoke("pty_kill", { id }), { ok: true, value: null });
});
