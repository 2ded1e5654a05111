import { execFileSync } from "node:child_process";
// The page as a person meets it: the first start's questions, the window
// coming back after a restart, the look in a light and a dark theme, a view
// that breaks, and the close and quit questions answered from the keyboard.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { alive, test, waitFor, xdotool } from "../lib/harness.mjs";
import { pixel } from "../lib/webdriver.mjs";
import { restart, runningIn, vimIn } from "../lib/pointer.mjs";

const pidOf = async (app) => Number((await readFile(path.join(app.dir, "pid"), "utf8")).trim());
const settingsOf = async (app) => JSON.parse(await readFile(path.join(app.config, "settings.json"), "utf8"));

// A value read from the page's runtime (`page` is the runtime).
function inPage(app, body) {
  return app.exec(`const page = window.__SORVIN_PAGE__; if (!page) return null; ${body}`);
}

async function mainWindow(app) {
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin$"), "the main window")).split("\n")[0];
  await xdotool(app, "windowfocus", "--sync", id);
  return id;
}

// Keys sent to the focused window until `check` holds (the first press may land before the focus does).
async function pressUntil(app, keys, check, what) {
  await mainWindow(app);
  await waitFor(async () => {
    if (await check()) return true;
    await xdotool(app, "key", ...keys);
    return check();
  }, what, { every: 400 });
}

// A click where the element's centre is, as the pointer would.
async function click(app, selector) {
  const id = await mainWindow(app);
  const r = await app.exec(
    `const el = document.querySelector(arguments[0]); if (!el) return null; const b = el.getBoundingClientRect();
     return { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2), top: window.outerHeight - window.innerHeight };`,
    selector,
  );
  assert.ok(r, `no ${selector} to click`);
  await xdotool(app, "mousemove", "--window", id, String(r.x), String(r.y + r.top));
  await xdotool(app, "click", "1");
}

const text = (app, selector) => app.exec(`return document.querySelector(arguments[0])?.textContent ?? null;`, selector);

// The tabs and their trees without what the running shells change live (the
// program seen in a block, and the tab titles that follow it).
const shapeOf = (tabs) =>
  tabs.map((t) => ({ id: t.id, root: JSON.parse(JSON.stringify(t.root), (k, v) => (k === "running" || k === "tree" ? undefined : v)) }));
const layout = (app) =>
  inPage(app, `const s = page.store.getState(); return s.tabs.map((t) => ({ id: t.id, title: t.title, root: t.root }));`);
const drawnBlocks = (app) => app.exec(`return [...document.querySelectorAll(".tile")].map((e) => Number(e.dataset.block));`);

test("a fresh folder reads settings, asks how you work, and after a restart the same tabs and blocks come back", async (app) => {
  // "Reading settings…" was drawn before the configuration arrived.
  const marks = await waitFor(() => inPage(app, `return page.marks.config ? page.marks : null;`), "the configuration read");
  assert.ok(marks.loading !== undefined && marks.loading <= marks.config, JSON.stringify(marks));

  await waitFor(async () => (await text(app, ".profile-ask .float-head")) === "Choose how you work", "the profile question");
  assert.equal(await app.exec(`return document.querySelector("[data-btn=profile-close]");`), null, "Close offered before a profile is set");
  await app.screenshot("page-first-start-profile");
  // The keyboard alone: the first card has the focus.
  await pressUntil(app, ["Return"], async () => (await settingsOf(app)).profile === "programmer", "the programmer profile written");
  const settings = await settingsOf(app);
  assert.equal(settings.look, "graphite");
  assert.equal(settings.term.typeLikeApp, false);
  assert.equal(settings.agentbar.folderChips, false);

  await waitFor(async () => (await text(app, ".folder-ask .float-head")) === "Where should your work be kept?", "the work-folder question");
  await app.screenshot("page-first-start-folder");
  await pressUntil(app, ["Return"], async () => (await settingsOf(app)).shell?.cwd === "~", "the home folder kept");

  // Some work to come back: a second tab split in two.
  await inPage(app, `const s = page.store.getState(); s.addTab(); page.store.getState().splitBlock("right"); return true;`);
  await waitFor(async () => (await drawnBlocks(app)).length === 3, "three blocks drawn");
  const before = await layout(app);
  await waitFor(async () => {
    const saved = JSON.parse(await readFile(path.join(app.config, "session.json"), "utf8"));
    return saved.tabs.length === 2;
  }, "the session saved");

  const again = await restart(app);
  try {
    await waitFor(() => inPage(again, `return page.restored;`), "the restore after the restart", { timeout: 30_000 });
    assert.deepEqual(shapeOf(await layout(again)), shapeOf(before));
    assert.deepEqual((await drawnBlocks(again)).sort(), before.flatMap((t) => JSON.stringify(t.root).match(/"id":\d+/g).map((m) => Number(m.slice(5)))).sort());
    assert.equal(await again.exec(`return document.querySelector(".profile-ask");`), null, "the profile question came back");
  } finally {
    await again.end();
  }
});

test("with restoreSession off and no keeper alive a restart starts clean", async (app) => {
  await waitFor(() => inPage(app, `return page.restored;`), "the restore");
  await inPage(app, `page.store.getState().addTab(); page.store.getState().addTab(); return true;`);
  await waitFor(async () => existsSync(path.join(app.config, "session.json")) && JSON.parse(await readFile(path.join(app.config, "session.json"), "utf8")).tabs.length === 3, "three tabs saved");
  // A profile and a work folder, so no first-start question holds the new start.
  assert.deepEqual(await app.invoke("config_merge", { rel: "settings.json", patch: { profile: "programmer", shell: { cwd: "~" }, window: { restoreSession: false } } }), { ok: true, value: null });
  // No keeper of this window is left running once it has gone: the page
  // starts its blocks' shells again until it ends, so they end after it.
  const keepers = () => {
    try {
      return execFileSync("pgrep", ["-f", `^${process.env.SORVIN_EXE} --keeper `]).toString().trim() !== "";
    } catch {
      return false;
    }
  };
  const again = await restart(app, async () => {
    try {
      execFileSync("pkill", ["-f", `^${process.env.SORVIN_EXE} --keeper `]);
    } catch {
      // none was running
    }
    await waitFor(() => !keepers(), "the keepers to end");
  });
  try {
    await waitFor(() => inPage(again, `return page.restored;`), "the start after the restart", { timeout: 30_000 });
    // One fresh tab (its title may follow its task, so count the tabs).
    const tabs = await layout(again);
    assert.equal(tabs.length, 1, JSON.stringify(tabs.map((t) => t.title)));
    // The session on disk is the fresh one now.
    await waitFor(async () => JSON.parse(await readFile(path.join(again.config, "session.json"), "utf8")).tabs.length === 1, "the clean session saved");
  } finally {
    await again.end();
  }
});

test("the window in the light and a dark theme, languages setting direction", async (app) => {
  await app.invoke("config_merge", { rel: "settings.json", patch: { profile: "agents", shell: { cwd: "~" }, theme: "light" } });
  await waitFor(() => inPage(app, `return page.config?.settings.theme === "light" && page.restored;`), "the light theme read");
  await inPage(app, `page.store.getState().addTab(); page.store.getState().splitBlock("right"); return true;`);
  await waitFor(async () => (await app.exec(`return document.querySelectorAll(".tab-page:not(.hidden) .tile").length;`)) === 2, "two blocks in the tab in front");
  await waitFor(async () => (await app.exec(`return getComputedStyle(document.documentElement).getPropertyValue("--app-bg").trim();`)) === "#ffffff", "the light background");
  const classes = await app.exec(`return document.querySelector(".app").className;`);
  assert.match(classes, /\bapp\b/);
  assert.match(classes, /\bplatform-linux\b/);
  assert.match(classes, /\bside-(left|right|top|bottom)\b/);
  // The shipped font is there in both weights (a face loads when first asked for).
  await app.exec(`document.fonts.load('14px "Cascadia Mono"'); document.fonts.load('bold 14px "Cascadia Mono"'); return true;`);
  await waitFor(
    () => app.exec(`return document.fonts.check('14px "Cascadia Mono"') && document.fonts.check('bold 14px "Cascadia Mono"');`),
    "the shipped font in both weights",
  );
  const light = await app.screenshot("page-theme-light");
  const lightPx = await pixel(light, 300, 300);

  await app.invoke("config_merge", { rel: "settings.json", patch: { theme: "github-dark" } });
  await waitFor(async () => (await app.exec(`return getComputedStyle(document.documentElement).getPropertyValue("--app-fg").trim();`)) !== "" && (await inPage(app, `return page.config.settings.theme;`)) === "github-dark", "the dark theme");
  await waitFor(async () => {
    const fg = await app.exec(`return getComputedStyle(document.body).backgroundColor;`);
    return !/255, 255, 255/.test(fg);
  }, "the dark background drawn");
  const dark = await app.screenshot("page-theme-dark");
  const darkPx = await pixel(dark, 300, 300);
  const lum = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
  assert.ok(lum(lightPx) > 180 && lum(darkPx) < 90, `light ${lightPx}, dark ${darkPx}`);

  for (const [language, dir] of [["ar", "rtl"], ["he", "rtl"], ["ru", "ltr"]]) {
    await app.invoke("config_merge", { rel: "settings.json", patch: { language } });
    await waitFor(async () => {
      const d = await app.exec(`return [document.documentElement.lang, document.documentElement.dir];`);
      return d[0] === language && d[1] === dir;
    }, `${language} applied`);
  }
  // Russian texts come from the core's table.
  await waitFor(async () => (await inPage(app, `return page.lang.t("Settings");`)) === "Настройки", "the Russian table");
});

test("a view that throws shows the broke card while the rest of the window keeps working", async (app) => {
  await app.invoke("config_merge", { rel: "settings.json", patch: { profile: "agents", shell: { cwd: "~" } } });
  await waitFor(() => inPage(app, `return page.restored && !page.profileAsk;`), "the frame");
  // Record the fault reports the page sends.
  await inPage(app, `window.__faults = []; const core = page.core; const real = core.invoke.bind(core);
    core.invoke = (c, a) => { if (c === "faults_record") window.__faults.push(a); return real(c, a); }; return true;`);
  await inPage(app, `page.store.getState().splitBlock("right"); return true;`);
  await waitFor(async () => (await drawnBlocks(app)).length === 2, "two blocks");
  // A block whose record is damaged cannot be drawn.
  const broken = await inPage(app, `const s = page.store.getState(); const id = s.activeBlock;
    const tabs = s.tabs.map((t) => ({ ...t, root: JSON.parse(JSON.stringify(t.root), (k, v) => (v && v.id === id && v.kind === "block" ? { ...v, view: 42 } : v)) }));
    page.store.setState({ tabs }); return id;`);
  await waitFor(async () => (await text(app, `.tile[data-block="${broken}"] .broke-what`)) === "this block", "the broke card");
  assert.match(await text(app, `.tile[data-block="${broken}"] .broke`), /Something went wrong in/);
  const buttons = await app.exec(`return [...document.querySelectorAll('.tile[data-block="${broken}"] .broke-out button')].map((b) => b.textContent);`);
  assert.deepEqual(buttons, ["Try again", "Close block", "Draw the interface again"]);
  await app.screenshot("page-broke-card");
  await waitFor(async () => (await app.log()).includes(`[ui] broke: this block:`), "the broke line in the log");
  const faults = await app.exec(`return window.__faults;`);
  assert.equal(faults.length >= 1, true);
  assert.equal(faults[0].kind, "panel");
  assert.equal(faults[0].module, "this");

  // The rest of the window works: the tab strip adds a tab on a click.
  const tabsBefore = (await layout(app)).length;
  await click(app, ".tab-new");
  await waitFor(async () => (await layout(app)).length === tabsBefore + 1, "a new tab from the strip");

  // A network failure is logged but not reported.
  const before = (await app.exec(`return window.__faults.length;`));
  await app.exec(`setTimeout(() => Promise.reject(new TypeError("Failed to fetch")), 0); return true;`);
  await waitFor(async () => (await app.log()).includes("[ui] promise: Failed to fetch"), "the promise line");
  assert.equal(await app.exec(`return window.__faults.length;`), before);

  // Close block, from the card, with the pointer.
  await inPage(app, `page.store.getState().selectTab(page.store.getState().tabs[0].id); return true;`);
  await click(app, `.tile[data-block="${broken}"] .broke-out button:nth-child(2)`);
  await waitFor(async () => !(await drawnBlocks(app)).includes(broken), "the broken block closed");
});

test("the close question and the quit question answer to the keyboard alone", async (app) => {
  await app.invoke("config_merge", {
    rel: "settings.json",
    patch: { profile: "agents", shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], cwd: "~", keep: false } },
  });
  await waitFor(() => inPage(app, `return page.restored && !page.profileAsk;`), "the frame");
  const pid = await pidOf(app);
  const block = await inPage(app, `return page.store.getState().activeBlock;`);
  await vimIn(app, block);

  // Closing a block where vim runs asks first; Escape keeps it.
  await inPage(app, `page.store.getState().askClosing({ kind: "block", id: ${block} }); return true;`);
  await waitFor(async () => (await text(app, ".close-ask .float-head")) === "Close this block?", "the close question");
  assert.match(await text(app, ".close-ask .ask-list"), /vim\S* in T1/);
  await app.screenshot("page-close-question");
  await pressUntil(app, ["Escape"], async () => (await inPage(app, `return page.store.getState().closing;`)) === null, "Escape to keep the block");
  assert.deepEqual(await drawnBlocks(app), [block]);

  // Asked again: Shift+Tab from "Cancel" reaches "Close", Return closes.
  await inPage(app, `page.store.getState().askClosing({ kind: "block", id: ${block} }); return true;`);
  await waitFor(async () => (await app.exec(`return document.activeElement?.dataset.btn;`)) === "close-no", "Cancel focused");
  await mainWindow(app);
  await xdotool(app, "key", "shift+Tab");
  await waitFor(async () => (await app.exec(`return document.activeElement?.dataset.btn;`)) === "close-yes", "Close focused");
  await xdotool(app, "key", "Return");
  await waitFor(async () => !(await drawnBlocks(app)).includes(block), "the block closed");

  // The quit question: vim runs in the fresh block; Escape stays, Return on Quit leaves.
  await vimIn(app, await inPage(app, `return page.store.getState().activeBlock;`));
  process.kill(pid, "SIGTERM");
  await waitFor(async () => (await text(app, ".quit-ask .float-head")) === "Quit sorvin?", "the quit question");
  assert.match(await text(app, ".quit-ask .ask-list"), /vim\S* in T1/);
  await app.screenshot("page-quit-question");
  await pressUntil(app, ["Escape"], async () => (await app.exec(`return document.querySelector(".quit-ask");`)) === null, "Escape to stay");
  await waitFor(async () => (await app.log()).includes("[leaving] asked main"), "the question in the log");
  assert.ok(alive(pid), "the program left on Stay");

  process.kill(pid, "SIGTERM");
  await waitFor(async () => (await text(app, ".quit-ask .float-head")) === "Quit sorvin?", "the second quit question");
  await waitFor(async () => (await app.exec(`return document.activeElement?.dataset.btn;`)) === "quit-no", "Stay focused");
  await mainWindow(app);
  await xdotool(app, "key", "Tab");
  await waitFor(async () => (await app.exec(`return document.activeElement?.dataset.btn;`)) === "quit-yes", "Quit focused (Tab wraps)");
  await xdotool(app, "key", "Return");
  await waitFor(() => !alive(pid), "the program to leave", { timeout: 5000 });
});

test("the main window and a workspace window keep their own sessions", async (app) => {
  await app.invoke("config_merge", { rel: "settings.json", patch: { profile: "agents", shell: { cwd: "~" } } });
  await waitFor(() => inPage(app, `return page.restored;`), "the restore");
  await inPage(app, `page.store.getState().addTab(); page.store.getState().renameTab(page.store.getState().activeTab, "mine"); return true;`);
  const mainSession = path.join(app.config, "session.json");
  await waitFor(async () => existsSync(mainSession) && JSON.parse(await readFile(mainSession, "utf8")).tabs.some((t) => t.title === "mine"), "main's session");
  assert.deepEqual(await app.invoke("workspace_open", { name: "work" }), { ok: true, value: null });
  const wsSession = path.join(app.config, "workspaces", "work.json");
  await waitFor(() => existsSync(wsSession), "the workspace's own session", { timeout: 20_000 });
  const ws = JSON.parse(await readFile(wsSession, "utf8"));
  assert.deepEqual(ws.tabs.map((t) => t.title), ["T1"]);
  await waitFor(() => existsSync(path.join(app.config, "workspaces", "work-state.json")), "the workspace's state");
  const main = JSON.parse(await readFile(mainSession, "utf8"));
  assert.deepEqual(main.tabs.map((t) => t.title), ["T1", "mine"]);
});
