// The native menu bar of the main window: its keys use Super, so Ctrl chords
// stay with the page, and its items reach the page as "action" events.
import assert from "node:assert/strict";
import { test, waitFor, xdotool } from "../lib/harness.mjs";

async function watchPage(app) {
  assert.equal((await app.invoke("plugin:event|listen", { event: "action" })).ok, true);
  await app.exec(`
    window.__actions = [];
    window.__keys = [];
    window.__SORVIN_IPC__.onEvent((name, payload) => { if (name === "action") window.__actions.push(payload); });
    document.addEventListener("keydown", (e) => window.__keys.push([e.key, e.ctrlKey, e.metaKey]), true);`);
}

const actions = (app) => app.exec("return window.__actions;");
const keys = (app) => app.exec("return window.__keys;");

test("Super+T reaches the menu as tab.new, Ctrl+T reaches the page as a plain key, and a menu item sends its action", async (app) => {
  await watchPage(app);
  // The bar stands above the page inside the window.
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin$"), "the main window")).split("\n")[0];
  const geometry = await xdotool(app, "getwindowgeometry", "--shell", id);
  const height = Number(/HEIGHT=(\d+)/.exec(geometry)[1]);
  const inner = await app.exec("return window.innerHeight;");
  assert.ok(inner < height - 10, `the page is ${inner} px high in a ${height} px window`);

  await xdotool(app, "windowfocus", "--sync", id);
  // A press before the window takes keys is lost, so it is sent again; on a
  // loaded machine an earlier press may still land late, as a second tab.new.
  await waitFor(async () => {
    await xdotool(app, "key", "super+t");
    return (await actions(app)).includes("tab.new");
  }, "tab.new from Super+T", { every: 500 });
  assert.ok(!(await keys(app)).some(([k]) => k.toLowerCase() === "t"), "the page saw the menu's T");

  await xdotool(app, "key", "ctrl+t");
  await waitFor(async () => (await keys(app)).some(([k, ctrl, meta]) => k === "t" && ctrl && !meta), "Ctrl+T in the page");
  const before = await actions(app);
  assert.ok(before.every((a) => a === "tab.new"), `Ctrl+T sent an action: ${JSON.stringify(before)}`);

  // F10 opens the bar's first menu; its first item sends its action.
  await xdotool(app, "key", "F10");
  await new Promise((r) => setTimeout(r, 300));
  await xdotool(app, "key", "Down", "Return");
  await waitFor(async () => (await actions(app)).some((a) => a !== "tab.new"), "the first item's action");
  assert.deepEqual((await actions(app)).filter((a) => a !== "tab.new"), ["app.updates"]);
});
