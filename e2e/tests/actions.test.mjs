// Actions in the real window: keys sent as a person would (xdotool), the
// native menu's keys reaching the dispatcher, the palette with its agent
// rows, and a tab put to sleep and woken.
import assert from "node:assert/strict";
import { mkdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../lib/harness.mjs";
import { watchOutput } from "../lib/pointer.mjs";

async function mainWindow(app) {
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin"), "the main window")).split("\n")[0];
  await xdotool(app, "windowfocus", "--sync", id);
  return id;
}

const ready = (app) => waitFor(() => app.exec("return !!window.__SORVIN_PAGE__?.restored && !!window.__SORVIN_PAGE__?.config"), "the restored page", { timeout: 40000 });
const state = (app, script) => app.exec(`const p = window.__SORVIN_PAGE__; const s = p.store.getState(); ${script}`);

// A plain, quick bash without the person's profile.
async function plainShell(app, cwd = "/tmp") {
  const settings = { profile: "programmer", shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false, cwd } };
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify(settings));
  await waitFor(() => app.exec("return window.__SORVIN_PAGE__?.config?.settings?.shell?.program === '/bin/bash'"), "the plain shell in the settings", { timeout: 40000 });
}

test("Super+T adds a tab through the menu's key; a key bound in keys.json runs once however long it is held", async (app) => {
  await plainShell(app);
  await ready(app);
  const id = await mainWindow(app);
  const before = await state(app, "return s.tabs.length");
  await waitFor(async () => {
    await xdotool(app, "key", "super+t");
    return (await state(app, "return s.tabs.length")) > before;
  }, "a new tab from Super+T", { every: 500 });
  assert.equal(await state(app, "return s.tabs.length"), before + 1);
  await app.screen("actions-super-t");

  // An unknown action bound to a key no menu takes: every run is a refusal line in the log.
  const keys = JSON.parse(JSON.stringify(await app.exec("return window.__SORVIN_PAGE__.config.keys")));
  keys["ctrl+alt+y"] = "nothing.here";
  await writeFile(path.join(app.config, "keys.json"), JSON.stringify(keys, null, 2));
  await waitFor(() => app.exec("return window.__SORVIN_PAGE__.config.keys['ctrl+alt+y'] === 'nothing.here'"), "the new binding");
  await app.exec(`window.__repeats = 0; window.addEventListener("keydown", (e) => { if (e.code === "KeyY" && e.repeat) window.__repeats++; }, true);`);
  await xdotool(app, "windowfocus", "--sync", id);
  await xdotool(app, "keydown", "ctrl+alt+y");
  try {
    await waitFor(() => app.exec("return window.__repeats >= 3"), "the key's auto-repeat", { timeout: 5000 });
  } finally {
    await xdotool(app, "keyup", "ctrl+alt+y");
  }
  await waitFor(async () => (await app.log()).includes("[ui] nothing.here: no action by that name"), "the refusal");
  const lines = (await app.log()).split("\n").filter((l) => l.includes("nothing.here: no action by that name"));
  assert.equal(lines.length, 1, "a held key ran its action once");
});

test("Ctrl+C reaches the shell as ^C", async (app) => {
  await plainShell(app);
  await ready(app);
  const block = await state(app, "return s.activeBlock");
  const output = await watchOutput(app, block);
  await mainWindow(app);
  await waitFor(() => app.exec(`return !!document.querySelector('.terminal-block[data-block="${block}"] textarea')`), "the terminal");
  await app.exec(`document.querySelector('.terminal-block[data-block="${block}"] textarea').focus()`);
  await xdotool(app, "type", "--delay", "20", "sleep 30");
  await xdotool(app, "key", "Return");
  await waitFor(async () => (await output()).includes("sleep 30"), "the echoed command");
  await xdotool(app, "key", "ctrl+c");
  await waitFor(async () => /\^C/.test(await output()), "^C from the shell");
  await xdotool(app, "type", "--delay", "20", "echo after$((6*7))");
  await xdotool(app, "key", "Return");
  await waitFor(async () => (await output()).includes("after42"), "the shell answering again");
  await app.screen("actions-ctrl-c");
});

test("the palette shows at most six waiting agents; typing hides them and tells the menu there are none", async (app) => {
  await plainShell(app);
  await ready(app);
  await mainWindow(app);
  // The page's calls of palette_rows, watched where they leave for the core.
  await app.exec(`
    window.__rows = [];
    const p = window.__SORVIN_PAGE__;
    const call = p.call.bind(p);
    p.call = (cmd, args) => { if (cmd === "palette_rows") window.__rows.push(args.count); return call(cmd, args); };`);
  // Seven waiting agents of another open window, as its saved state tells them.
  await state(
    app,
    `const blocks = [1,2,3,4,5,6,7].map((i) => ({ id: 100 + i, view: "agent:claude", name: "agent " + i }));
     const history = blocks.map((b, i) => ({ block: b.id, at: 1000 + i, seconds: 1, asked: "question " + (i + 1) }));
     p.otherStates = [{ name: "work", open: true, state: { tabs: [{ title: "api", blocks }], history } }];
     s.openCommands();`,
  );
  await waitFor(() => app.exec("return document.querySelectorAll('.cmd-agent').length === 6"), "six agent rows");
  await waitFor(() => app.exec("return document.activeElement?.classList.contains('cmd-field')"), "the field taking the keys");
  assert.equal(await app.exec("return document.querySelectorAll('.cmd-agents .cmd-agent-waiting').length"), 6);
  await app.screen("actions-palette-agents");
  await waitFor(() => app.exec("return window.__rows.includes(6)"), "palette_rows 6");

  await xdotool(app, "type", "--delay", "30", "ntb");
  await waitFor(() => app.exec("return document.querySelectorAll('.cmd-agent').length === 0"), "the agent rows hidden");
  await waitFor(() => app.exec("return window.__rows.at(-1) === 0"), "palette_rows 0");
  const found = await app.exec("return [...document.querySelectorAll('.cmd-list .cmd-row')].map((r) => r.dataset.id)");
  assert.ok(found.includes("tab.new"), `ntb finds tab.new: ${found.join(", ")}`);
  await app.screen("actions-palette-typed");

  await xdotool(app, "key", "ctrl+a", "BackSpace");
  await xdotool(app, "type", "--delay", "30", "ztq");
  await waitFor(() => app.exec("return document.querySelector('.cmd-none')?.textContent === 'Nothing by that name'"), "nothing by that name");

  // Enter runs the first row: "New tab" from "new tab".
  await xdotool(app, "key", "ctrl+a", "BackSpace");
  const tabs = await state(app, "return s.tabs.length");
  await xdotool(app, "type", "--delay", "30", "new tab");
  await waitFor(() => app.exec("return document.querySelector('.cmd-row.on')?.dataset.id === 'tab.new'"), "New tab selected");
  await xdotool(app, "key", "Return");
  await waitFor(async () => (await state(app, "return s.tabs.length")) === tabs + 1, "the new tab");
  assert.equal(await state(app, "return s.commands"), false);
});

test("a tab with a running shell sleeps: its keeper ends and it shows asleep; it wakes in the nearest folder that still exists", async (app) => {
  // The shell really starts in the deep folder: the page follows a shell's
  // own folder, so a folder only set in the store would not be the one kept.
  const deep = path.join(app.dir, "work", "gone", "deeper");
  await mkdir(deep, { recursive: true });
  await plainShell(app, deep);
  await ready(app);
  await mainWindow(app);
  await state(app, "s.addTab()");
  const block = await state(app, "return s.activeBlock");
  const output = await watchOutput(app, block);
  const pid = await waitFor(async () => (await app.invoke("pty_pid", { id: `main:${block}` })).value, "the shell's pid");
  await waitFor(async () => (await output()).length > 0, "the shell's prompt");
  const position = await state(app, "return s.tabs.length");

  await app.exec(`window.__SORVIN_ACT__("tab.sleep:${position}")`);
  await waitFor(() => state(app, `return !!s.tabs[${position - 1}].asleep`), "the tab asleep");
  await waitFor(() => app.exec("return !!document.querySelector('.tab-asleep')"), "the sleeping panel");
  await waitFor(async () => {
    try {
      process.kill(pid, 0);
      return false;
    } catch {
      return true;
    }
  }, "the shell ended");
  await app.screen("actions-tab-asleep");

  await rm(path.join(app.dir, "work", "gone"), { recursive: true });
  const woken = await watchOutput(app, block);
  await app.exec(`window.__SORVIN_ACT__("tab.wake:${position}")`);
  await waitFor(() => state(app, `return !s.tabs[${position - 1}].asleep`), "the tab awake");
  await waitFor(() => state(app, `return s.cwd[${block}] === ${JSON.stringify(path.join(app.dir, "work"))}`), "the nearest existing parent", { timeout: 20_000 });
  await waitFor(async () => (await woken()).length > 0, "a fresh shell");
  await xdotool(app, "type", "--delay", "20", "pwd");
  await xdotool(app, "key", "Return");
  await waitFor(async () => (await woken()).includes(path.join(app.dir, "work") + "\r\n"), "the shell in that folder");
  await app.screen("actions-tab-woken");
  await app.invoke("pty_kill", { id: `main:${block}` }).catch(() => undefined);
});

// Where a point of the page stands on the X screen (the menu bar is above the page).
async function pageToScreen(app, windowId, x, y) {
  const geometry = await xdotool(app, "getwindowgeometry", "--shell", windowId);
  const num = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(geometry)[1]);
  const inner = await app.exec("return window.innerHeight");
  return { x: Math.round(num("X") + x), y: Math.round(num("Y") + num("HEIGHT") - inner + y) };
}

async function click(app, windowId, selector) {
  const r = await waitFor(() => app.exec(`const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;`, selector), selector);
  const at = await pageToScreen(app, windowId, r.x, r.y);
  await xdotool(app, "mousemove", String(at.x), String(at.y));
  await xdotool(app, "click", "1");
}

test("the keys editor records a pressed chord for an action: the chord moves there and the action's old key goes", async (app) => {
  await plainShell(app);
  await ready(app);
  const id = await mainWindow(app);
  await app.exec(`window.__SORVIN_ACT__("settings.here:keys")`);
  await waitFor(() => app.exec("return !!document.querySelector('.keys-editor')"), "the keys editor");
  await app.screen("actions-keys-editor");
  await click(app, id, '.keys-row[data-action="block.close"] .keys-field');
  await waitFor(() => app.exec(`return document.querySelector('.keys-row[data-action="block.close"] .keys-field').textContent === "press the keys…"`), "recording");
  await xdotool(app, "key", "ctrl+alt+u");
  const keysFile = path.join(app.config, "keys.json");
  const { readFile } = await import("node:fs/promises");
  const written = await waitFor(async () => {
    try {
      const k = JSON.parse(await readFile(keysFile, "utf8"));
      return k["ctrl+alt+u"] === "block.close" ? k : null;
    } catch {
      return null;
    }
  }, "the chord in keys.json");
  assert.equal(written["cmd+shift+w"], undefined, "the old key of block.close is gone");
  assert.equal(written["cmd+t"], "tab.new", "other keys stay");
  await waitFor(() => app.exec(`return document.querySelector('.keys-row[data-action="block.close"] .keys-field').textContent === "ctrl+alt+u"`), "the new key shown");
  await app.screen("actions-keys-recorded");
});

test("the file palette finds files below the block's folder by name, and Enter opens the one picked", async (app) => {
  const project = path.join(app.dir, "work", "shop");
  await mkdir(path.join(project, "src", "widgets"), { recursive: true });
  await mkdir(path.join(project, "docs"), { recursive: true });
  for (const name of ["src/widget_view.tsx", "src/widget_model.ts", "docs/widget.md", "src/cart.ts"]) {
    await writeFile(path.join(project, name), "x\n");
  }
  await plainShell(app, project);
  await ready(app);
  await mainWindow(app);
  // The page learns the block's folder from the shell itself.
  let cwd = null;
  await waitFor(async () => (cwd = await state(app, "return s.cwd[s.activeBlock] ?? null")) === project, "the block's folder", { timeout: 20000 }).catch((e) => {
    throw new Error(`${e.message}: ${cwd}`);
  });

  await waitFor(async () => {
    await xdotool(app, "key", "super+alt+p");
    return state(app, "return s.filePalette === true || !!document.querySelector('.cmd-field')");
  }, "the file palette from its key", { every: 700 });
  await waitFor(() => app.exec("return document.activeElement?.classList.contains('cmd-field')"), "the field taking the keys");
  await xdotool(app, "type", "--delay", "30", "widget");
  const rows = () => app.exec("return [...document.querySelectorAll('.cmd-row .cmd-label')].map((r) => r.textContent)");
  // Files only (the folder "widgets" is left out), the shallow whole-name-first order kept.
  await waitFor(async () => (await rows()).length === 3, "three files named widget");
  assert.deepEqual(await rows(), ["widget.md", "widget_model.ts", "widget_view.tsx"]);
  await app.screen("actions-file-palette");

  await xdotool(app, "key", "ctrl+a", "BackSpace");
  await xdotool(app, "type", "--delay", "30", "zzq");
  await waitFor(() => app.exec("return document.querySelector('.cmd-none')?.textContent === 'Nothing by that name'"), "nothing by that name");

  await xdotool(app, "key", "ctrl+a", "BackSpace");
  await xdotool(app, "type", "--delay", "30", "widget_view");
  await waitFor(async () => (await rows()).join() === "widget_view.tsx", "the one file");
  await xdotool(app, "key", "Return");
  const wanted = `editor:${path.join(project, "src", "widget_view.tsx")}`;
  const views = () =>
    state(app, "const out = []; const walk = (n) => { if (n.kind === 'block') out.push(n.view ?? null); else n.children.forEach(walk); }; s.tabs.forEach((t) => walk(t.root)); return out;");
  await waitFor(async () => (await views()).includes(wanted), "the file's editor block").catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await views())}`);
  });
  assert.equal(await app.exec("return !!document.querySelector('.cmd-field')"), false);
});
