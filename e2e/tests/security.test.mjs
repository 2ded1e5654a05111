// What pages may do: the content security policy, the call bridge only in
// the program's own pages, and the permission set of the shell's commands.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test, waitFor } from "../lib/harness.mjs";
import { servePages } from "../lib/http.mjs";

test("the content security policy blocks an injected inline script and allows inline styles", async (app) => {
  const result = await app.execAsync(`
    const done = arguments[arguments.length - 1];
    let violation = null;
    document.addEventListener("securitypolicyviolation", (e) => { violation = { directive: e.violatedDirective, policy: e.originalPolicy }; });
    const s = document.createElement("script");
    s.textContent = "window.__e2eInjected = 1";
    document.head.appendChild(s);
    const st = document.createElement("style");
    st.textContent = "#root { outline: 3px solid rgb(1, 2, 3); }";
    document.head.appendChild(st);
    setTimeout(() => done({ ran: window.__e2eInjected === 1, violation, outline: getComputedStyle(document.getElementById("root")).outlineColor }), 200);`);
  assert.equal(result.ran, false);
  assert.ok(result.violation, "a violation is reported");
  assert.match(result.violation.directive, /^script-src/);
  assert.match(result.violation.policy, /script-src 'self' 'wasm-unsafe-eval' 'sha256-[A-Za-z0-9+/]{43}='/);
  assert.equal(result.outline, "rgb(1, 2, 3)");
});

test("a page served from an http address in a win- window has no call bridge at all", async (app) => {
  const probe = `<!doctype html><title>outside</title><script>
    const h = window.webkit && window.webkit.messageHandlers;
    const seen = { ipc: typeof window.__SORVIN_IPC__, handler: typeof (h && h.sorvin) };
    fetch("/report?" + new URLSearchParams(seen));
  </script>`;
  const server = await servePages({ "/probe": probe });
  try {
    const [mainHandle] = await app.windowHandles();
    const { handle } = await app.newWindow();
    await app.switchTo(handle);
    await app.navigate(`${server.origin}/probe`);
    const seen = await waitFor(() => server.reports[0], "the outside page's report");
    assert.deepEqual(seen, { ipc: "undefined", handler: "undefined" });
    assert.deepEqual(await app.exec("return [typeof window.__SORVIN_IPC__, typeof window.webkit?.messageHandlers?.sorvin]"), ["undefined", "undefined"]);

    // The window is one of the labels the gate trusts, which is why it matters.
    await app.switchTo(mainHandle);
    const windows = await app.invoke("plugin:window|get_all_windows");
    assert.ok(windows.value.some((l) => l.startsWith("win-")), JSON.stringify(windows));

    // The program's own window never leaves its pages for an outside address.
    await app.exec(`location.href = ${JSON.stringify(server.origin + "/probe")}`);
    await new Promise((r) => setTimeout(r, 500));
    assert.match(await app.url(), /^sorvin:\/\/localhost\//);
    assert.equal(server.reports.length, 1);
    await waitFor(async () => (await app.log()).includes("may not leave the program's pages"), "the refusal in the log");
  } finally {
    await server.close();
  }
});

test("the permission set: dragging allowed, resizing refused, the opener only within its scope", async (app) => {
  assert.deepEqual(await app.invoke("plugin:window|start_dragging"), { ok: true, value: null });
  const size = await app.invoke("plugin:window|set_size", { width: 10, height: 10 });
  assert.equal(size.ok, false);
  assert.match(size.error, /plugin:window\|set_size is not allowed/);
  assert.deepEqual(await app.invoke("plugin:window|inner_size"), { ok: true, value: { width: 1200, height: 760 } });
  const shortcut = await app.invoke("plugin:global-shortcut|register", { shortcut: "Super+K" });
  assert.equal(shortcut.ok, false);

  const mail = `mailto:e2e-${Date.now()}@example.com`;
  assert.deepEqual(await app.invoke("plugin:opener|open_url", { url: mail }), { ok: true, value: null });
  const file = await app.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" });
  assert.equal(file.ok, false);
  assert.match(file.error, /outside what the opener may open/);
  const opened = process.env.E2E_OPENED;
  await waitFor(async () => (await readFile(opened, "utf8").catch(() => "")).includes(mail), "the opener to be started");
  assert.ok(!(await readFile(opened, "utf8")).includes("file:///etc/passwd"));
});
