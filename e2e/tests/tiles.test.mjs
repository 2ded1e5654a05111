// The tiles, the tabs bar, the dock, the context menus and the settings page
// in the real window, with the pointer and keys as a person uses them.
import assert from "node:assert/strict";
import { copyFile, mkdir } from "node:fs/promises";
import path from "node:path";
import { test, waitFor } from "../lib/harness.mjs";
import { boxOf, click, drag, keys, moveTo, readJson, restart, startPlain, state } from "../lib/pointer.mjs";


const tree = (app) => state(app, "return s.tabs.find((t) => t.id === s.activeTab).root;");
const ids = (node) => (node.kind === "block" ? [node.id] : node.children.flatMap(ids));
const tileBox = (app, id) => boxOf(app, `.tab-page:not(.hidden) .tile[data-block-id="${id}"]`);

test("tiles: a border dragged to 40 % is remembered across a restart; a drop in the middle swaps, near the left edge goes left", async (first) => {
  const app = await startPlain(first);
  try {
    await waitFor(() => tileBox(app, 1), "the first block");
    await state(app, `s.splitBlock("right"); s.splitBlock("bottom");`);
    await waitFor(async () => (await app.exec("return document.querySelectorAll('.tab-page:not(.hidden) .tile').length")) === 3, "three tiles");
    const root = await tree(app);
    assert.equal(root.kind, "split");
    assert.equal(root.dir, "row");

    // The row's border, dragged to 40 % of the area's width.
    const area = await boxOf(app, ".tab-page:not(.hidden) .tiles");
    const handle = await boxOf(app, ".tab-page:not(.hidden) .handle:not(.vertical)");
    await drag(app, { x: handle.x, y: handle.y }, { x: area.left + area.width * 0.4, y: handle.y }, 10);
    const saved = await waitFor(async () => (await readJson(app, "settings.json"))?.window?.shares?.terminal, "the share in settings.json");
    assert.ok(Math.abs(saved - 0.4) < 0.02, `share ${saved}`);
    const one = await tileBox(app, 1);
    assert.ok(Math.abs(one.width / area.width - 0.4) < 0.02, `block 1 is ${one.width} of ${area.width}`);
    await app.screenshot("tiles-40-60");

    // A drop in the middle of another tile swaps the two blocks.
    const before = ids(await tree(app));
    const [a, , c] = before;
    const head = await boxOf(app, `.tile[data-block-id="${a}"] .block-name`);
    const target = await tileBox(app, c);
    await drag(app, { x: head.x, y: head.y }, { x: target.x, y: target.y });
    await waitFor(async () => ids(await tree(app))[0] === c, "the swap");
    // The same three blocks, whatever numbers the window gave them.
    assert.deepEqual(ids(await tree(app)).sort(), [...before].sort());
    await app.screenshot("tiles-swapped");

    // Near the left edge of a tile, the block goes to its left.
    const order = ids(await tree(app));
    const moving = order[order.length - 1];
    const onto = order[0];
    const from = await boxOf(app, `.tile[data-block-id="${moving}"] .block-name`);
    const box = await tileBox(app, onto);
    await drag(app, { x: from.x, y: from.y }, { x: box.left + 6, y: box.y });
    await waitFor(async () => ids(await tree(app))[0] === moving, "the block to the left");

    // After a restart the remembered share is still there and the tab comes back.
    const again = await restart(app);
    try {
      await waitFor(async () => (await readJson(again, "settings.json"))?.window?.shares?.terminal, "the share after the restart");
      assert.ok(Math.abs((await state(again, "return s.shares.terminal")) - saved) < 1e-9);
      await waitFor(async () => (await again.exec("return document.querySelectorAll('.tab-page:not(.hidden) .tile').length")) === 3, "three tiles again");
    } finally {
      await again.end();
    }
  } finally {
    await app.end();
  }
}, { timeout: 120_000 });

test("tabs bar: agent tabs in folders named app are told apart; Escape keeps a title; a 3-pixel drag is a click", async (first) => {
  const app = await startPlain(first);
  try {
    // Two shells, each running a program named claude (a copy of sleep) in a folder named app.
    const claude = path.join(app.dir, "bin", "claude");
    await mkdir(path.dirname(claude), { recursive: true });
    await copyFile("/bin/sleep", claude);
    await state(app, `s.addTab()`);
    const blocks = await waitFor(async () => {
      const ids = await state(app, "return s.tabs.map((t) => t.root.id)");
      return ids.length === 2 && ids.every((id) => typeof id === "number") ? ids : null;
    }, "two tabs of one block each");
    for (const [i, id] of blocks.entries()) {
      const folder = path.join(app.dir, i === 0 ? "w" : "x", "app");
      await mkdir(folder, { recursive: true });
      await waitFor(async () => (await app.invoke("pty_write", { id: `main:${id}`, data: `cd '${folder}' && '${claude}' 600\r` })).ok, `the shell of block ${id}`);
    }
    const label = await state(app, "return s.agents.claude.label");
    const titles = () => app.exec("return [...document.querySelectorAll('.tabbar .tab .tab-title')].map((e) => e.textContent)");
    const want = [`${label} · app`, `${label} · app 2`];
    await waitFor(async () => JSON.stringify(await titles()) === JSON.stringify(want), "the two titles", { timeout: 20_000 });

    // Escape in the rename field keeps the old title.
    const second = await state(app, "return s.tabs[1].id");
    const stored = await state(app, "return s.tabs[1].title");
    await click(app, `.tab[data-tab-id="${second}"] .tab-title`, "1", 2);
    await waitFor(() => app.exec("return document.activeElement?.classList.contains('tab-rename')"), "the rename field");
    await keys(app, "ctrl+a");
    await keys(app, "n", "e", "w");
    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.renamingTab")) === null, "the field to close");
    assert.deepEqual(await titles(), want);
    assert.equal(await state(app, "return s.tabs[1].title"), stored);

    // A drag of 3 pixels is a click: the tab comes to the front, and nothing moves.
    const order = await state(app, "return s.tabs.map((t) => t.id)");
    await state(app, `s.selectTab(${order[0]})`);
    const tab = await boxOf(app, `.tab[data-tab-id="${second}"]`);
    await drag(app, { x: tab.x, y: tab.y }, { x: tab.x + 3, y: tab.y }, 3);
    await waitFor(async () => (await state(app, "return s.activeTab")) === second, "the second tab in front");
    assert.deepEqual(await state(app, "return s.tabs.map((t) => t.id)"), order);
    await app.screenshot("tabs-bar");
  } finally {
    await app.end();
  }
}, { timeout: 90_000 });

const BUTTONS = {
  version: 19,
  dock: "right",
  style: "rows",
  groups: {
    default: [
      { id: "one", label: "One", icon: "terminal", send: "echo one\r" },
      { id: "two", label: "Two", icon: "globe", action: "panel.files" },
      { id: "three", label: "Three", icon: "gear", action: "panel.settings" },
    ],
  },
};

test("dock: a dragged button's new order is written to buttons.json and survives a restart", async (first) => {
  const app = await startPlain(first, BUTTONS);
  try {
    const order = () => app.exec("return [...document.querySelectorAll('.dock-list [data-btn]')].map((e) => e.dataset.btn)");
    await waitFor(async () => (await order()).join() === "one,two,three", "the dock's buttons");
    const three = await boxOf(app, '[data-btn="three"]');
    const one = await boxOf(app, '[data-btn="one"]');
    await drag(app, { x: three.x, y: three.y }, { x: one.x, y: one.y });
    await waitFor(async () => (await readJson(app, "buttons.json"))?.groups?.default?.map((b) => b.id).join() === "three,one,two", "the new order in buttons.json");
    await waitFor(async () => (await order()).join() === "three,one,two", "the dock in the new order");
    await app.screenshot("dock-reordered");
    const again = await restart(app);
    try {
      await waitFor(async () => (await again.exec("return [...document.querySelectorAll('.dock-list [data-btn]')].map((e) => e.dataset.btn).join()")) === "three,one,two", "the order after a restart");
    } finally {
      await again.end();
    }
  } finally {
    await app.end();
  }
}, { timeout: 90_000 });

test("context menus: one asked at (−50, −50) opens at (8, 8); with one tab the close rows are off with their reasons", async (first) => {
  const app = await startPlain(first);
  try {
    await waitFor(() => tileBox(app, 1), "the first block");
    await state(app, `s.openBlockMenu({ x: -50, y: -50, id: -1, view: "chrome" })`);
    const menu = await waitFor(() => boxOf(app, ".ctx"), "the menu");
    assert.deepEqual([menu.left, menu.top], [8, 8]);
    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.blockMenu")) === null, "Escape to close it");

    // A right-click on the only tab.
    await click(app, '.tab[data-tab-id="1"]', "3");
    await waitFor(() => boxOf(app, '.ctx[data-view="tab"]'), "the tab menu");
    const rows = await app.exec(
      `return Object.fromEntries([...document.querySelectorAll('.ctx .ctx-item')].map((b) => [b.dataset.id, { off: b.disabled, why: b.dataset.why ?? null }]))`,
    );
    assert.deepEqual(rows["tab.close-others:1"], { off: true, why: "There are no other tabs" });
    assert.deepEqual(rows["tab.close-right:1"], { off: true, why: "There are no tabs to the right" });
    assert.deepEqual(rows["tab.close:1"], { off: true, why: "This is the window's only tab" });
    await app.screenshot("tab-menu");

    // "Settings: Colours and look" from a block's menu floats that section.
    await keys(app, "Escape");
    await click(app, '.tile[data-block-id="1"] .block-name', "3");
    await waitFor(() => boxOf(app, '.ctx [data-id="settings.here:themes"]'), "the block menu");
    await click(app, '.ctx [data-id="settings.here:themes"]');
    await waitFor(() => boxOf(app, ".float-settings .settings-row[data-key='term.fontSize']"), "the floating settings");
    await app.screenshot("float-settings");
    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.floatSettings")) === null, "Escape to close the panel");
  } finally {
    await app.end();
  }
}, { timeout: 90_000 });

test("settings page: a word of another language finds the font size, and the running terminal follows the change", async (first) => {
  const app = await startPlain(first);
  try {
    await waitFor(() => app.exec("return !!document.querySelector('.tile[data-block-id=\"1\"] .xterm')"), "the terminal");
    await state(app, `s.openView("settings")`);
    await waitFor(() => boxOf(app, ".settings-search"), "the settings page");
    // xdotool types ö and ß by mapping a spare key for a moment; a slow
    // window may read the key after the map was put back and get another
    // letter, so a word that came out wrong is typed again.
    const typed = () => app.exec("return document.querySelector('.settings-search').value");
    await waitFor(async () => {
      await click(app, ".settings-search");
      await keys(app, "ctrl+a", "BackSpace", "G", "r", "odiaeresis", "ssharp", "e");
      return waitFor(async () => (await typed()) === "Größe", "the word", { timeout: 4000 }).then(() => true, () => false);
    }, "the word typed", { timeout: 30_000 });
    await waitFor(async () => (await app.exec("return [...document.querySelectorAll('.settings-row')].map((r) => r.dataset.key)")).includes("term.fontSize"), "the font size row");
    await app.screenshot("settings-search");
    await click(app, ".settings-row[data-key='term.fontSize'] input");
    await keys(app, "ctrl+a");
    await keys(app, "2", "0", "Return");
    await waitFor(async () => (await readJson(app, "settings.json"))?.term?.fontSize === 20, "the size in settings.json");
    await waitFor(
      () => app.exec(`const x = window.__SORVIN_PAGE__; return x.effective.term.fontSize === 20 && getComputedStyle(document.querySelector('.tile[data-block-id="1"] .xterm-rows')).fontSize === "20px"`),
      "the terminal at 20 pixels",
    );
  } finally {
    await app.end();
  }
}, { timeout: 90_000 });
