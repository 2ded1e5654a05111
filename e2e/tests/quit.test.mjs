// Quitting: a signal to end the program is held for the quit question, the
// page says what would be lost, and the program leaves or stays as answered.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { alive, test, waitFor } from "../lib/harness.mjs";
import { servePages } from "../lib/http.mjs";
import { inPage, runningIn, shellsAtRest, vimIn } from "../lib/pointer.mjs";

async function programPid(app) {
  return Number((await readFile(path.join(app.dir, "pid"), "utf8")).trim());
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The page records the quit question's events (the page itself reports what runs in it).
async function watchQuit(app) {
  await app.exec(
    `window.__e2eQuit = [];
     window.__SORVIN_IPC__.onEvent((name, payload) => {
       if (!["leaving", "leaving-ask", "staying", "leaving-save"].includes(name)) return;
       window.__e2eQuit.push([name, payload]);
     });`,
  );
  for (const event of ["leaving", "leaving-ask", "staying", "leaving-save"]) {
    assert.deepEqual(await app.invoke("plugin:event|listen", { event }), { ok: true, value: null });
  }
}

const quitEvents = (app) => app.exec("return window.__e2eQuit");

// Nothing runs: the page is restored and its blocks' shells are at rest.
async function makeIdle(app) {
  await waitFor(() => inPage(app, `return !!page.restored;`), "the page's restore");
  const block = await inPage(app, `return page.store.getState().activeBlock;`);
  await waitFor(async () => typeof (await app.invoke("pty_pid", { id: `main:${block}` })).value === "number", "the block's shell");
  await shellsAtRest(app);
}

test("with nothing running the program leaves at once, its deferred state written", async (app) => {
  const pid = await programPid(app);
  await makeIdle(app);
  await watchQuit(app);
  // Saves that the deferred writer still holds when the quit comes.
  for (let n = 0; n < 30; n++) {
    const saved = await app.invoke("state_write", { name: null, body: { e2e: "quit", n } });
    assert.equal(saved.ok, true, JSON.stringify(saved));
  }
  const started = Date.now();
  process.kill(pid, "SIGTERM");
  await waitFor(() => !alive(pid), "the program to end", { timeout: 5000, every: 20 });
  // The page's empty report decided it, not the 1.5-second timer.
  assert.ok(Date.now() - started < 1500, `left after ${Date.now() - started} ms`);
  const log = await app.log();
  assert.match(log, /\[window\] a signal asked the program to end/);
  assert.match(log, /\[leaving\] nothing running anywhere, leaving/);
  const state = JSON.parse(await readFile(path.join(app.config, "state.json"), "utf8"));
  assert.deepEqual(state, { e2e: "quit", n: 29 });
});

test("a window that never reports lets the program end after the question's timer", async (app) => {
  // An outside page in a window of its own has no bridge, so it never reports.
  const server = await servePages({ "/quiet": "<!doctype html><title>quiet</title>" });
  try {
    const pid = await programPid(app);
    await makeIdle(app);
    const [mainHandle] = await app.windowHandles();
    const { handle } = await app.newWindow();
    await app.switchTo(handle);
    await app.navigate(`${server.origin}/quiet`);
    await app.switchTo(mainHandle);
    await watchQuit(app);
    const started = Date.now();
    process.kill(pid, "SIGTERM");
    await waitFor(() => !alive(pid), "the program to end", { timeout: 6000, every: 20 });
    const took = Date.now() - started;
    assert.ok(took >= 1400 && took < 4000, `ended after ${took} ms`);
    assert.match(await app.log(), /\[leaving\] nothing running anywhere, leaving/);
  } finally {
    await server.close();
  }
});

// The page says what runs in it: vim below the block's real shell, as the
// page's own poll of the shell's processes sees it.
async function makeBusy(app) {
  await waitFor(() => inPage(app, `return !!page.restored;`), "the page's restore");
  const [tab, block] = await inPage(app, `const s = page.store.getState(); return [s.tabs[0].title, s.activeBlock];`);
  await vimIn(app, block);
  return { tab, block, what: await runningIn(app, block) };
}

test("running work is asked about, staying keeps the program, and leave ends it", async (app) => {
  const pid = await programPid(app);
  await watchQuit(app);
  const busy = await makeBusy(app);
  process.kill(pid, "SIGTERM");
  const asked = await waitFor(async () => (await quitEvents(app)).find(([n]) => n === "leaving-ask"), "leaving-ask");
  assert.deepEqual(asked[1], { busy: [busy], unsaved: [] });
  assert.deepEqual((await quitEvents(app)).map(([n]) => n), ["leaving", "leaving-ask"]);
  // Past the question's timer, the program still waits for the answer.
  await sleep(2000);
  assert.ok(alive(pid), "the program left without an answer");
  assert.match(await app.log(), /\[leaving\] asked main/);

  assert.deepEqual(await app.invoke("leaving_answer", { leave: false }), { ok: true, value: null });
  await waitFor(async () => (await quitEvents(app)).some(([n]) => n === "staying"), "staying");

  // A new quit asks afresh.
  process.kill(pid, "SIGTERM");
  await waitFor(async () => (await quitEvents(app)).filter(([n]) => n === "leaving-ask").length === 2, "the second question");
  assert.deepEqual((await quitEvents(app)).map(([n]) => n), ["leaving", "leaving-ask", "staying", "leaving", "leaving-ask"]);
  assert.ok(alive(pid));

  await app.exec(`window.__SORVIN_IPC__.invoke("leaving_answer", { leave: true }); return true;`);
  await waitFor(() => !alive(pid), "the program to leave", { timeout: 5000, every: 20 });
});

test("a second signal while the question is shown ends the program", async (app) => {
  const pid = await programPid(app);
  await watchQuit(app);
  await makeBusy(app);
  process.kill(pid, "SIGTERM");
  await waitFor(async () => (await quitEvents(app)).some(([n]) => n === "leaving-ask"), "leaving-ask");
  assert.ok(alive(pid));
  process.kill(pid, "SIGTERM");
  await waitFor(() => !alive(pid), "the program to end", { timeout: 5000, every: 20 });
});

test("save everything reaches the page", async (app) => {
  await watchQuit(app);
  assert.deepEqual(await app.invoke("leaving_save_all", {}), { ok: true, value: null });
  await waitFor(async () => (await quitEvents(app)).some(([n, p]) => n === "leaving-save" && p === null), "leaving-save");
});
