// Calls from the page to the core and events from the core to the page.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";

test("a page call reaches the core and its answer comes back", async (app) => {
  const marker = `e2e call ${Date.now()}`;
  assert.deepEqual(await app.invoke("log_front", { message: marker }), { ok: true, value: null });
  await waitFor(async () => (await app.log()).includes(`[ui] ${marker}`), "the core to log the page's line");
  const unknown = await app.invoke("no_such_command", {});
  assert.equal(unknown.ok, false);
  assert.equal(unknown.error, "Command no_such_command not found");
  assert.deepEqual(await app.invoke("plugin:app|version"), { ok: true, value: "4.3.5" });
});

test("an event sent to main reaches the page's listener and one sent to another label does not", async (app) => {
  // A second window, so the other label exists.
  const [mainHandle] = await app.windowHandles();
  await app.newWindow();
  await app.switchTo(mainHandle);
  const windows = await app.invoke("plugin:window|get_all_windows");
  assert.ok(windows.ok && windows.value.includes("main") && windows.value.some((l) => l.startsWith("win-")), JSON.stringify(windows));
  const other = windows.value.find((l) => l.startsWith("win-"));

  await app.exec(`
    window.__e2eEvents = [];
    // The page's own listeners hear the program's events too; only this test's count here.
    window.__SORVIN_IPC__.onEvent((name, payload) => name.startsWith("e2e-") && window.__e2eEvents.push([name, payload]));`);
  for (const event of ["e2e-to-main", "e2e-to-other", "e2e-to-nobody", "e2e-to-all", "e2e-unheard"]) {
    if (event === "e2e-unheard") continue;
    assert.deepEqual(await app.invoke("plugin:event|listen", { event }), { ok: true, value: null });
  }
  const send = (target, event, payload) => app.invoke("plugin:event|emit_to", { target, event, payload });
  assert.ok((await send(other, "e2e-to-other", 1)).ok);
  assert.ok((await send("ws-nobody", "e2e-to-nobody", 2)).ok);
  assert.ok((await send("main", "e2e-unheard", 3)).ok);
  assert.ok((await app.invoke("plugin:event|emit", { event: "e2e-to-all", payload: { n: 4 } })).ok);
  assert.ok((await send("main", "e2e-to-main", { text: "héllo", n: 5 })).ok);
  // Events keep their order, so once the last has arrived the others had their chance.
  const got = await waitFor(async () => {
    const events = await app.exec("return window.__e2eEvents");
    return events.some(([name]) => name === "e2e-to-main") && events;
  }, "the event sent to main");
  assert.deepEqual(got, [
    ["e2e-to-all", { n: 4 }],
    ["e2e-to-main", { text: "héllo", n: 5 }],
  ]);
});

test("a burst of events arrives whole and in order", async (app) => {
  await app.exec(`
    window.__e2eBurst = [];
    window.__SORVIN_IPC__.onEvent((name, payload) => { if (name === "e2e-burst") window.__e2eBurst.push(payload); });`);
  assert.ok((await app.invoke("plugin:event|listen", { event: "e2e-burst" })).ok);
  // Many calls in flight at once, each answered, each event delivered once.
  const answers = await app.execAsync(`
    const done = arguments[arguments.length - 1];
    const calls = [];
    for (let i = 0; i < 2000; i++) calls.push(window.__SORVIN_IPC__.invoke("plugin:event|emit_to", { target: "main", event: "e2e-burst", payload: i }));
    Promise.allSettled(calls).then((r) => done(r.filter((x) => x.status === "fulfilled").length));`);
  assert.equal(answers, 2000);
  const got = await waitFor(async () => {
    const events = await app.exec("return window.__e2eBurst");
    return events.length >= 2000 && events;
  }, "all 2000 events");
  assert.deepEqual(got, Array.from({ length: 2000 }, (_, i) => i));
});
