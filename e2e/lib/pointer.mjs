// The pointer and keys as a person uses them, through xdotool on the test's
// X server, at page coordinates of the main window.
import assert from "node:assert/strict";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";
import { alive, waitFor, xdotool } from "./harness.mjs";
import { Session } from "./webdriver.mjs";

export async function mainWindow(app) {
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin"), "the main window")).split("\n")[0];
  await xdotool(app, "windowfocus", "--sync", id);
  return id;
}

/** The box of the first element matching `selector`, in page pixels, or null. */
export function boxOf(app, selector) {
  return app.exec(
    `const el = document.querySelector(arguments[0]); if (!el) return null; const b = el.getBoundingClientRect();
     return { left: b.left, top: b.top, width: b.width, height: b.height, x: b.left + b.width / 2, y: b.top + b.height / 2 };`,
    selector,
  );
}

async function offset(app) {
  return app.exec("return window.outerHeight - window.innerHeight");
}

export async function moveTo(app, x, y) {
  const id = await mainWindow(app);
  await xdotool(app, "mousemove", "--window", id, String(Math.round(x)), String(Math.round(y + (await offset(app)))));
}

/** A left press at one point, moves in steps to another, and the release. */
export async function drag(app, from, to, steps = 8) {
  await moveTo(app, from.x, from.y);
  await xdotool(app, "mousedown", "1");
  for (let i = 1; i <= steps; i++) await moveTo(app, from.x + ((to.x - from.x) * i) / steps, from.y + ((to.y - from.y) * i) / steps);
  await xdotool(app, "mouseup", "1");
}

export async function click(app, selector, button = "1", repeat = 1) {
  const b = await boxOf(app, selector);
  assert.ok(b, `no ${selector} to click`);
  await moveTo(app, b.x, b.y);
  await xdotool(app, "click", "--repeat", String(repeat), button);
}

export async function keys(app, ...names) {
  await mainWindow(app);
  await xdotool(app, "key", ...names);
}

export const inPage = (app, body, ...args) => app.exec(`const page = window.__SORVIN_PAGE__; if (!page) return null; ${body}`, ...args);
export const state = (app, body) => inPage(app, `const s = page.store.getState(); ${body}`);

// The block's program as the page sees it from its own poll of the shell's processes.
export const runningIn = (app, block) =>
  inPage(
    app,
    `const find = (n) => n.kind === "block" ? (n.id === ${Number(block)} ? n : null) : n.children.map(find).find(Boolean) ?? null;
     for (const t of page.store.getState().tabs) { const b = find(t.root); if (b) return b.running; } return null;`,
  );

// vim started in the block's real shell, and seen running by the page (under
// the name its process has: Debian's is "vim.basic").
export async function vimIn(app, block) {
  const id = `main:${block}`;
  await waitFor(async () => typeof (await app.invoke("pty_pid", { id })).value === "number", "the block's shell");
  assert.deepEqual(await app.invoke("pty_write", { id, data: "vim\r" }), { ok: true, value: null });
  // The page polls the shell's processes every few seconds.
  await waitFor(async () => /^vim/.test((await runningIn(app, block)) ?? ""), "vim running in the block", { timeout: 20_000 });
}

export const readJson = async (app, name) => {
  try {
    return JSON.parse(await readFile(path.join(app.config, name), "utf8"));
  } catch {
    return null;
  }
};

/**
 * Waits until nothing runs in the window's blocks: every block's shell is
 * without children (a login shell's start-up files may run programs for
 * seconds) and the page's own poll of the shells has seen that, so a quit
 * now has nothing to ask about.
 */
export async function shellsAtRest(app) {
  const blocks = await inPage(
    app,
    `const out = []; const walk = (n) => { if (n.kind === "block") out.push(n.id); else n.children.forEach(walk); };
     page.store.getState().tabs.forEach((t) => walk(t.root)); return out;`,
  );
  const children = async (pid) => {
    try {
      return (await readFile(`/proc/${pid}/task/${pid}/children`, "utf8")).trim();
    } catch {
      return "";
    }
  };
  const busy = async () => {
    for (const block of blocks ?? []) {
      const pid = (await app.invoke("pty_pid", { id: `main:${block}` })).value;
      if (typeof pid === "number" && (await children(pid)) !== "") return true;
    }
    return false;
  };
  let quiet = 0;
  await waitFor(async () => (quiet = (await busy()) ? 0 : quiet + 1) >= 5, "the shells' start-up to finish", { timeout: 30_000, every: 200 });
  await waitFor(
    () => inPage(app, `const l = page.leavingLists(); return l.busy.length === 0 && l.unsaved.length === 0;`),
    "nothing to lose in the page",
    { timeout: 30_000 },
  );
}

/**
 * Ends the program as a person's quit does (a signal is an exit request, in a
 * window where nothing runs any more) and starts it again on the same folder
 * once `between` has run; answers when the new page has restored.
 */
export async function restart(app, between) {
  const pid = Number((await readFile(path.join(app.dir, "pid"), "utf8")).trim());
  await shellsAtRest(app);
  process.kill(pid, "SIGTERM");
  await waitFor(() => !alive(pid), "the program to end", { timeout: 8000 });
  if (between) await between();
  await app.end();
  const again = await Session.start(app.driver, app.dir, app.artifacts, app.display);
  await waitFor(() => again.exec("return !!window.__SORVIN_PAGE__?.restored"), "the page's restore", { timeout: 30_000 });
  return again;
}

/** What a block's shell prints from now on, gathered in the page; the returned function reads it. */
export async function watchOutput(app, block) {
  const event = `pty://output/main:${block}`;
  await app.exec(
    `window.__out = window.__out || {}; window.__out[arguments[0]] = "";
     window.__SORVIN_IPC__.onEvent((name, payload) => { if (name === arguments[0]) window.__out[name] += payload; });`,
    event,
  );
  assert.equal((await app.invoke("plugin:event|listen", { event })).ok, true);
  return () => app.exec("return window.__out[arguments[0]]", event);
}

/**
 * Starts the program again with a quick bash without the person's profile and
 * the first-start questions answered, and buttons.json when given.
 */
export async function startPlain(app, buttons) {
  const settings = {
    profile: "programmer",
    shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false, keep: false, cwd: app.dir },
  };
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify(settings));
  if (buttons) await writeFile(path.join(app.config, "buttons.json"), JSON.stringify(buttons));
  return restart(app);
}
