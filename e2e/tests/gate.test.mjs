// The command gate and table seen from the page: what a window's page may
// call, the sentences a bad call gets, and what the call leaves in the log.
import assert from "node:assert/strict";
import { test, waitFor } from "../lib/harness.mjs";

test("log_front adds exactly one [ui] line and a call without its message writes nothing", async (app) => {
  const word = `gate-e2e-${Date.now()}`;
  assert.deepEqual(await app.invoke("log_front", { message: word }), { ok: true, value: null });
  await waitFor(async () => (await app.log()).includes(`[ui] ${word}\n`), "the page's line in the log");
  const lines = (await app.log()).split("\n").filter((l) => l.includes(word));
  assert.deepEqual(lines, [`[ui] ${word}`]);

  const missing = await app.invoke("log_front", { text: `${word}-never` });
  assert.deepEqual(missing, {
    ok: false,
    error: "invalid args `message` for command `log_front`: command log_front missing required key message",
  });
  const wrong = await app.invoke("log_front", { message: 7 });
  assert.deepEqual(wrong, {
    ok: false,
    error: "invalid args `message` for command `log_front`: invalid type: integer `7`, expected a string",
  });
  assert.ok(!(await app.log()).includes(`${word}-never`));
});

test("remote_director answers the remote error of remote work switched off", async (app) => {
  const r = await app.invoke("remote_director", { key: "abcdefgh", ask: { agent: "claude" } });
  assert.equal(r.ok, false);
  const value = JSON.parse(r.error);
  assert.equal(value.remote, "off");
  assert.equal(value.host, "");
  assert.deepEqual(value.parts, []);
});
