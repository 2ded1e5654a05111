// The tabs bar's project badge, the chords beside menu rows and a cancelled
// tab drag, in the real window with the pointer and keys as a person uses them.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { mkdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../lib/harness.mjs";
import { boxOf, click, keys, moveTo, startPlain, state } from "../lib/pointer.mjs";

const texts = (app, selector) => app.exec(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent)`, selector);

test("project badge: the saved projects are listed, one is closed and forgotten, a new one opens by name", async (first) => {
  const dir = path.join(first.config, "workspaces");
  await mkdir(dir, { recursive: true });
  for (const name of ["alpha", "beta"]) await writeFile(path.join(dir, `${name}.json`), "{}\n");
  const app = await startPlain(first);
  try {
    const badge = await waitFor(() => boxOf(app, ".tabbar .ws-badge"), "the project badge");
    // The first thing in the bar, before the tabs.
    assert.ok(badge.left < (await boxOf(app, ".tabbar .tab")).left);
    assert.match(await app.exec("return document.querySelector('.ws-badge').textContent"), /▾$/);

    await click(app, ".ws-badge");
    await waitFor(async () => (await texts(app, ".ws-menu .ws-item:not(.new)")).join() === "alpha,beta", "the two projects");
    // The main window has no project of its own, so both can be dropped.
    assert.equal((await texts(app, ".ws-menu .ws-drop")).length, 2);
    await app.screenshot("project-menu");

    await click(app, ".ws-row:nth-child(2) .ws-drop");
    await waitFor(() => !existsSync(path.join(dir, "beta.json")), "beta's files to go");
    await waitFor(async () => (await texts(app, ".ws-menu .ws-item:not(.new)")).join() === "alpha", "the list read again");

    // A click outside the menu closes it.
    const area = await boxOf(app, ".tiles");
    await moveTo(app, area.x, area.y);
    await xdotool(app, "click", "1");
    await waitFor(async () => (await app.exec("return document.querySelector('.ws-menu')")) === null, "the menu to close");

    // A new project by name: Enter opens it in a window of its own.
    await click(app, ".ws-badge");
    await waitFor(() => boxOf(app, ".ws-menu"), "the menu again");
    await click(app, '.ws-menu [data-id="project.new"]');
    await waitFor(() => app.exec("return document.activeElement?.classList.contains('ws-name')"), "the name field");
    await keys(app, "g", "a", "m", "m", "a", "Return");
    await waitFor(async () => {
      for (const label of (await app.invoke("plugin:window|get_all_windows")).value ?? []) {
        if (label.startsWith("ws-") && (await app.invoke("plugin:window|title", { label })).value === "sorvin — gamma") return true;
      }
      return false;
    }, "gamma's window");
    assert.equal(await app.exec("return document.querySelector('.ws-menu')"), null);
  } finally {
    await app.end();
  }
}, { timeout: 90_000 });

test("menus show the chord bound to a row's action; a tab drag cancelled by Escape neither moves nor selects", async (first) => {
  const app = await startPlain(first);
  try {
    await waitFor(() => boxOf(app, '.tile[data-block-id="1"] .block-name'), "the first block");
    await state(app, "s.addTab(); s.addTab();");
    const order = await waitFor(async () => {
      const ids = await state(app, "return s.tabs.map((t) => t.id)");
      return ids.length === 3 ? ids : null;
    }, "three tabs");
    await state(app, `s.selectTab(${order[0]})`);

    // The block's menu: chords from keys.json as this system shows them.
    await click(app, '.tab-page:not(.hidden) .tile .block-name', "3");
    await waitFor(() => boxOf(app, '.ctx [data-id="block.split"]'), "the block menu");
    const chord = (id) => app.exec(`return document.querySelector('.ctx [data-id="${id}"] .ctx-key')?.textContent ?? null`);
    assert.equal(await chord("block.split"), "Super+D");
    assert.equal(await chord("block.split-down"), "Super+Shift+D");
    assert.equal(await chord("block.paste"), "");
    await app.screenshot("block-menu-chords");
    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.blockMenu")) === null, "the menu to close");

    // The front tab's Close row shows the chord that closes the tab in front; another tab's does not.
    await click(app, `.tab[data-tab-id="${order[0]}"]`, "3");
    await waitFor(() => boxOf(app, '.ctx[data-view="tab"]'), "the tab menu");
    assert.equal(await chord("tab.close:1"), "Super+W");
    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.blockMenu")) === null, "the menu to close");
    await click(app, `.tab[data-tab-id="${order[1]}"]`, "3");
    await waitFor(() => boxOf(app, `.ctx[data-view="tab"] [data-id="tab.close:2"]`), "the second tab's menu");
    assert.equal(await chord("tab.close:2"), "");
    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.blockMenu")) === null, "the menu to close");

    // A drag of the second tab past the threshold, Escape, and the release over that tab.
    await app.exec("window.__fronts = []; window.__SORVIN_PAGE__.store.subscribe((s) => window.__fronts.push(s.activeTab));");
    const second = await boxOf(app, `.tab[data-tab-id="${order[1]}"]`);
    const third = await boxOf(app, `.tab[data-tab-id="${order[2]}"]`);
    await moveTo(app, second.x, second.y);
    await xdotool(app, "mousedown", "1");
    for (let i = 1; i <= 6; i++) await moveTo(app, second.x + ((third.x - second.x) * i) / 6, second.y);
    await waitFor(() => app.exec("return document.documentElement.classList.contains('dragging')"), "the drag");
    await keys(app, "Escape");
    await waitFor(async () => !(await app.exec("return document.documentElement.classList.contains('dragging')")), "the drag cancelled");
    await moveTo(app, second.x, second.y);
    await xdotool(app, "mouseup", "1");
    // A plain click on the third tab afterwards: everything before it has been handled once it is in front.
    await click(app, `.tab[data-tab-id="${order[2]}"]`);
    await waitFor(async () => (await state(app, "return s.activeTab")) === order[2], "the third tab in front");
    assert.deepEqual(await state(app, "return s.tabs.map((t) => t.id)"), order);
    assert.ok(!(await app.exec("return window.__fronts")).includes(order[1]), "the cancelled drag's release selected its tab");
    await app.screenshot("tab-drag-cancelled");
  } finally {
    await app.end();
  }
}, { timeout: 90_000 });
