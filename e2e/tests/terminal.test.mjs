// The terminal view in the real window: a real bash with its prompt marks,
// keys typed with xdotool, the X clipboard read back with xclip, and screens
// compared cell for cell across a page reload.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { mkdir, readFile, writeFile, stat } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../lib/harness.mjs";

// A quick bash without the person's profile, with the prompt marks, kept in a keeper.
async function bashSettings(app, term = {}) {
  const settings = {
    shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: true, keep: true },
    term: { timestamps: true, ...term },
  };
  await writeFile(path.join(app.config, "settings.json"), JSON.stringify(settings));
}

// A test whose blocks' keepers end with it, passed or failed.
function blockTest(name, fn, options) {
  test(
    name,
    async (app) => {
      try {
        await fn(app);
      } finally {
        for (const id of ["main:1", "main:2"]) await app.invoke("pty_kill", { id }).catch(() => undefined);
      }
    },
    options,
  );
}

async function openLab(app, query) {
  const here = await app.url();
  await app.navigate(here.replace(/\/[^/]*$/, `/lab.html?${query}`));
  await waitFor(() => app.exec("return !!(window.__lab && window.__lab.terminals && window.__lab.terminals.get(1))"), "the block's terminal", { timeout: 60_000 });
}

// The rows of the block's screen as text, and its cursor.
const screen = (app, block = 1) =>
  app.exec(
    `const t = window.__lab.terminals.get(arguments[0]).terminal; const b = t.buffer.active; const rows = [];
     for (let y = 0; y < t.rows; y++) rows.push(b.getLine(b.viewportY + y)?.translateToString(true) ?? "");
     return { rows, x: b.cursorX, y: b.cursorY, type: b.type };`,
    block,
  );
const screenText = async (app, block = 1) => (await screen(app, block)).rows.join("\n");

async function mainWindow(app) {
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin"), "the main window")).split("\n")[0];
  await xdotool(app, "windowfocus", "--sync", id);
  return id;
}

async function typeLine(app, text) {
  await xdotool(app, "type", "--delay", "15", text);
  await xdotool(app, "key", "Return");
}

async function prompt(app) {
  await waitFor(async () => /[$#] ?$/m.test(await screenText(app)), "the prompt");
}

function xclip(app, ...args) {
  return new Promise((resolve) => {
    execFile("xclip", args, { env: { ...process.env, DISPLAY: app.display }, timeout: 5000 }, (err, out) => resolve(err ? null : out));
  });
}

// Puts a text on the X clipboard as another program would (xclip keeps serving it).
async function setClipboard(app, text) {
  await new Promise((resolve, reject) => {
    const p = spawn("xclip", ["-selection", "clipboard", "-i"], { env: { ...process.env, DISPLAY: app.display }, stdio: ["pipe", "ignore", "ignore"] });
    p.on("error", reject);
    p.stdin.end(text, resolve);
  });
  await waitFor(async () => (await xclip(app, "-selection", "clipboard", "-o")) === text, "the other program's text on the clipboard");
}

// Where a point of the page stands on the X screen (the menu bar is above the page).
async function pageToScreen(app, windowId, x, y) {
  const geometry = await xdotool(app, "getwindowgeometry", "--shell", windowId);
  const num = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(geometry)[1]);
  const inner = await app.exec("return window.innerHeight");
  return { x: Math.round(num("X") + x), y: Math.round(num("Y") + num("HEIGHT") - inner + y) };
}

// Where a cell of the block's screen stands on the X screen.
async function cellOnScreen(app, windowId, col, row) {
  const box = await app.exec(
    `const s = document.querySelector('.terminal-block[data-block="1"] .xterm-screen').getBoundingClientRect();
     const t = window.__lab.terminals.get(1).terminal;
     return { x: s.left, y: s.top, w: s.width / t.cols, h: s.height / t.rows };`,
  );
  return pageToScreen(app, windowId, box.x + (col + 0.5) * box.w, box.y + (row + 0.5) * box.h);
}

async function events(app) {
  try {
    return (await readFile(path.join(app.config, "events.jsonl"), "utf8"))
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}

async function reloadLab(app) {
  await app.exec("window.__lab = null; location.reload()");
  await waitFor(() => app.exec("return !!(window.__lab && window.__lab.terminals && window.__lab.terminals.get(1))"), "the block after the reload");
}

blockTest("false draws the failure mark and appends command.exit; the time column shows the minute", async (app) => {
  await bashSettings(app);
  await openLab(app, "blocks=1");
  await mainWindow(app);
  await prompt(app);
  await typeLine(app, "false");
  const mark = await waitFor(() => app.exec(`return document.querySelector(".prompt-exit")?.textContent ?? ""`), "the failure mark");
  assert.equal(mark, "✗ 1");
  await waitFor(async () => (await events(app)).some((e) => e.kind === "command.exit" && e.block === 1 && e.code === 1), "command.exit with code 1");
  const times = await app.exec(`return [...document.querySelectorAll(".time-column .time-row")].map((r) => r.textContent).filter(Boolean)`);
  assert.ok(times.length >= 1 && times.every((t) => /^\d\d:\d\d$/.test(t)), `times shown: ${JSON.stringify(times)}`);
  await app.screen("terminal-failure-mark");

  await typeLine(app, "true");
  await waitFor(async () => (await events(app)).some((e) => e.kind === "command.exit" && e.code === 0), "command.exit with code 0");
  assert.equal(await app.exec(`return document.querySelectorAll(".prompt-exit").length`), 1, "a success draws no mark");
});

blockTest("a run that ends with 0 shows exit 0 and closes after 3 s; one that fails stays with its code", async (app) => {
  await bashSettings(app);
  await openLab(app, `blocks=1&view=${encodeURIComponent("run:run-1-1:true")}`);
  const shown = await waitFor(() => app.exec(`return document.querySelector(".run-mark")?.textContent === "exit 0" && !!document.querySelector(".run-keep")`), "exit 0 and keep");
  const endedAt = Date.now();
  assert.ok(shown);
  await app.screen("terminal-run-exit-0");
  await waitFor(async () => (await events(app)).some((e) => e.kind === "run.exit" && e.run === "run-1-1" && e.code === 0), "run.exit");
  await waitFor(() => app.exec(`return !document.querySelector('.terminal-block[data-block="1"]')`), "the run block to close", { timeout: 8000 });
  assert.ok(Date.now() - endedAt >= 2500, "closed before its 3 s");

  await openLab(app, `blocks=1&view=${encodeURIComponent("run:run-2-2:sh -c 'exit 3'")}`);
  await waitFor(() => app.exec(`return document.querySelector(".run-mark.run-bad")?.textContent === "exit 3"`), "exit 3");
  assert.equal(await app.exec(`return !!document.querySelector(".run-keep")`), false);
});

blockTest("a run kept by pressing keep stays open", async (app) => {
  await bashSettings(app);
  await openLab(app, `blocks=1&view=${encodeURIComponent("run:run-3-3:true")}`);
  const win = await mainWindow(app);
  await waitFor(() => app.exec(`return !!document.querySelector(".run-keep")`), "the keep button");
  const r = await app.exec(`const b = document.querySelector(".run-keep").getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }`);
  const at = await pageToScreen(app, win, r.x, r.y);
  await xdotool(app, "mousemove", String(at.x), String(at.y));
  await xdotool(app, "click", "1");
  await waitFor(() => app.exec(`return !document.querySelector(".run-keep")`), "keep pressed");
  const until = Date.now() + 4000;
  await waitFor(async () => Date.now() > until && (await app.exec(`return !!document.querySelector('.terminal-block[data-block="1"]')`)), "the kept block still there after 4 s", { timeout: 8000 });
});

blockTest("OSC 52 from live output reaches the X clipboard; the same bytes in a replay do not", async (app) => {
  await bashSettings(app);
  await openLab(app, "blocks=1");
  await mainWindow(app);
  await prompt(app);
  await typeLine(app, "printf '\\e]52;c;aGk=\\a'");
  await waitFor(async () => (await xclip(app, "-selection", "clipboard", "-o")) === "hi", "hi on the clipboard");
  await waitFor(async () => (await app.log()).includes("[osc52] block 1: 2 characters written to the clipboard, confirmed"), "the log line");
  await waitFor(() => app.exec(`return document.querySelector(".copied-note")?.textContent ?? ""`), "the copied note");

  // Another program's copy moves the change count on by one.
  const before = (await app.invoke("clipboard_count")).value;
  await setClipboard(app, "other");
  await waitFor(async () => (await app.invoke("clipboard_count")).value === before + 1, "the count after another program's copy");
  await reloadLab(app);
  await waitFor(async () => (await app.log()).includes("[osc52] block 1: in a replay, not written"), "the replay's refusal");
  assert.equal(await xclip(app, "-selection", "clipboard", "-o"), "other");

  // A query is never answered with the person's clipboard.
  await mainWindow(app);
  await typeLine(app, "printf '\\e]52;c;?\\a'");
  await waitFor(async () => (await app.log()).includes("[osc52] block 1: ignored, query"), "the refused query");
});

blockTest("a reload re-attaches without typing stray terminal replies into the shell", async (app) => {
  await bashSettings(app);
  await openLab(app, "blocks=1");
  await mainWindow(app);
  await prompt(app);
  const file = path.join(app.dir, "typed.txt");
  // The queries make the terminal answer; cat keeps every byte the shell's terminal receives.
  await typeLine(app, `stty -icanon; printf '\\e[c\\e[>c\\e[6n\\e[?2026$p'; exec 3>${file}; cat -v >&3`);
  await waitFor(async () => (await stat(file).catch(() => ({ size: 0 }))).size > 0, "the live replies");
  const settle = async () => {
    let last = -1;
    return waitFor(async () => {
      const size = (await stat(file)).size;
      const same = size === last;
      last = size;
      return same ? size + 1 : 0;
    }, "the file to settle", { every: 400 });
  };
  const before = await settle();
  await reloadLab(app);
  await waitFor(async () => (await screenText(app)).includes("cat -v"), "the replayed screen");
  assert.equal(await settle(), before, `replies reached the shell: ${await readFile(file, "utf8")}`);
  await mainWindow(app);
  await typeLine(app, "typed-after");
  await waitFor(async () => (await readFile(file, "utf8")).includes("typed-after"), "the person's keys still reach the shell");
  // Ctrl chords are the shell's, untouched by the window.
  await xdotool(app, "key", "ctrl+b", "ctrl+t", "ctrl+g", "Return");
  await waitFor(async () => (await readFile(file, "utf8")).includes("^B^T^G"), "Ctrl+B, Ctrl+T and Ctrl+G in the shell");
  await xdotool(app, "key", "ctrl+c");
});

for (const [name, start, quit, mask] of [
  ["vim", "vim -u NONE -N +'set number' /etc/services", ":q!", false],
  ["less", "less -N /etc/services", "q", false],
  ["htop", "htop -d 100", "q", true],
]) {
  blockTest(`${name} draws in a block and again after a reload, cell for cell`, async (app) => {
    await bashSettings(app);
    await openLab(app, "blocks=1");
    await mainWindow(app);
    await prompt(app);
    await typeLine(app, start);
    // Digits change under htop every second (clock, meters); its layout must not.
    const shape = async () => {
      const s = await screen(app);
      const rows = mask ? s.rows.map((r) => r.replace(/[\d.:%/]/g, "#").replace(/[|\[\]]+/g, "|")) : s.rows;
      return { rows, x: s.x, y: s.y, type: s.type };
    };
    let last = "";
    const before = await waitFor(async () => {
      const s = await shape();
      const text = JSON.stringify(s);
      const steady = text === last && s.type === "alternate";
      last = text;
      return steady ? s : null;
    }, `${name} on the alternate screen`, { every: 500, timeout: 20_000 });
    await app.screen(`terminal-${name}-before`);
    await reloadLab(app);
    const after = await waitFor(async () => {
      const s = await shape();
      return JSON.stringify(s) === JSON.stringify(before) ? s : null;
    }, `${name} drawn the same after the reload`, { every: 300, timeout: 15_000 }).catch(async (err) => {
      const now = await shape();
      const diff = before.rows.map((r, i) => (r === now.rows[i] ? null : `${i}: ${JSON.stringify(r)} → ${JSON.stringify(now.rows[i])}`)).filter(Boolean);
      throw new Error(`${err.message}\n${diff.slice(0, 8).join("\n")}`);
    });
    assert.ok(after);
    await app.screen(`terminal-${name}-after`);
    await mainWindow(app);
    await xdotool(app, "type", quit);
    if (quit.startsWith(":")) await xdotool(app, "key", "Return");
    await waitFor(async () => (await screen(app)).type === "normal", `${name} to quit`);
  }, { timeout: 90_000 });
}

blockTest("copying across a box gives the text inside, and a path is a link only when the file exists", async (app) => {
  await bashSettings(app);
  const work = path.join(app.dir, "proj");
  await mkdir(path.join(work, "src"), { recursive: true });
  await writeFile(path.join(work, "src", "a.c"), "int main;\n");
  await openLab(app, "blocks=1");
  const win = await mainWindow(app);
  await prompt(app);
  await typeLine(app, `cd ${work}; clear; printf '╭───────╮\\n│ hello │\\n╰───────╯\\nsrc/a.c:12 src/none.c:3\\n'`);
  const rows = await waitFor(async () => {
    const s = await screen(app);
    return s.rows.findIndex((r) => r.startsWith("│ hello │")) >= 0 && s.rows.some((r) => r.startsWith("src/a.c:12")) ? s.rows : null;
  }, "the box");
  const boxRow = rows.findIndex((r) => r.startsWith("│ hello │"));
  const linkRow = rows.findIndex((r) => r.startsWith("src/a.c:12"));

  // Drag across the whole framed line, then Super+C.
  const from = await cellOnScreen(app, win, 0, boxRow);
  const to = await cellOnScreen(app, win, 8, boxRow);
  await xdotool(app, "mousemove", String(from.x - 3), String(from.y));
  await xdotool(app, "mousedown", "1");
  await xdotool(app, "mousemove", String(to.x), String(to.y));
  await xdotool(app, "mousemove", String(to.x + 3), String(to.y));
  await xdotool(app, "mouseup", "1");
  await waitFor(async () => (await app.exec(`return window.__lab.terminals.get(1).terminal.getSelection()`)).includes("hello"), "the selection");
  await xdotool(app, "key", "super+c");
  await waitFor(async () => (await xclip(app, "-selection", "clipboard", "-o")) === "hello", "hello on the clipboard");

  // The working folder comes from the shell's process; then hovering a path asks the file system.
  await waitFor(() => linkUnder(app, win, 3, linkRow), "src/a.c:12 as a link", { every: 300, timeout: 15_000 });
  await app.screen("terminal-file-link");
  await assertNoLink(app, win, 15, linkRow, "src/none.c:3");
});

// Whether the pointer over a cell of block 1 is a link's.
async function linkUnder(app, win, col, row) {
  const at = await cellOnScreen(app, win, col, row);
  await xdotool(app, "mousemove", String(at.x), String(at.y));
  await xdotool(app, "mousemove", String(at.x + 1), String(at.y));
  return app.exec(`return document.querySelector('.terminal-block[data-block="1"] .xterm-screen').classList.contains("xterm-cursor-pointer")`);
}

// A path stays plain text however long the pointer rests on it.
async function assertNoLink(app, win, col, row, what) {
  await linkUnder(app, win, col, row);
  const until = Date.now() + 1500;
  await waitFor(async () => Date.now() > until, "the link lookup's time");
  assert.equal(await linkUnder(app, win, col, row), false, `${what} became a link`);
}

blockTest("invisible characters get marks and a pill; the clean copy leaves them out", async (app) => {
  await bashSettings(app);
  await openLab(app, "blocks=1");
  await mainWindow(app);
  await prompt(app);
  await typeLine(app, `printf 'a\\342\\200\\213b\\302\\240c\\342\\200\\224d p\\320\\260ss\\n'`);
  const pill = await waitFor(() => app.exec(`return document.querySelector(".block-invisible")?.textContent ?? ""`), "the pill");
  assert.equal(pill, "hidden 3 · tells 1");
  const marks = await waitFor(async () => {
    const kinds = await app.exec(`return [...document.querySelectorAll(".invisible-mark")].map((m) => m.title).sort()`);
    return kinds.length >= 4 ? kinds : null;
  }, "the marks on screen");
  assert.deepEqual([...new Set(marks)], ["homoglyph", "space", "tell", "zero"]);
  await app.screen("terminal-invisible");
  await app.exec(`document.querySelector(".block-invisible").click()`);
  await waitFor(() => app.exec(`return document.querySelectorAll(".invisible-row").length === 4`), "the list");
  await app.exec(`document.querySelector(".invisible-clean").click()`);
  await waitFor(async () => (await xclip(app, "-selection", "clipboard", "-o"))?.includes("ab c\u2014d p\u0430ss"), "the clean copy");
});

blockTest("a right-to-left phrase is drawn as one joined run, Latin lines before it as they are", async (app) => {
  await bashSettings(app);
  await openLab(app, "blocks=1");
  await mainWindow(app);
  await prompt(app);
  await typeLine(app, "echo plain-latin-line");
  await waitFor(async () => /^plain-latin-line$/m.test(await screenText(app)), "the Latin line");
  await typeLine(app, "printf 'say \\u05e9\\u05dc\\u05d5\\u05dd \\u05e2\\u05d5\\u05dc\\u05dd now\\n'");
  await waitFor(async () => /^say .+ now$/m.test(await screenText(app)), "the Hebrew line");
  // The renderer's own question for each drawn row: which cells it draws as one unit.
  const joined = await app.exec(`
    const t = window.__lab.terminals.get(1).terminal; const b = t.buffer.active; const out = {};
    for (let y = 0; y < b.length; y++) {
      const text = b.getLine(y).translateToString(true);
      if (text === "plain-latin-line" || /^say .+ now$/.test(text)) out[text.startsWith("say") ? "hebrew" : "latin"] = t._core._characterJoinerService.getJoinedCharacters(y);
    }
    return out;`);
  assert.deepEqual(joined, { latin: [], hebrew: [[4, 13]] });
  await app.screen("terminal-rtl");
});

blockTest("the find bar finds, says no matches, and gives the keys back on Escape", async (app) => {
  await bashSettings(app);
  await openLab(app, "blocks=1");
  await mainWindow(app);
  await prompt(app);
  await typeLine(app, "echo needle-in-hay");
  // Every typed key must have reached the shell before the field takes the keys.
  await waitFor(async () => /^needle-in-hay$/m.test(await screenText(app)), "the echo");
  await app.exec(`window.__lab.store.getState().toggleFind(1)`);
  await waitFor(() => app.exec(`return document.activeElement?.classList.contains("find-field")`), "the find field focused");
  await xdotool(app, "type", "--delay", "15", "needle");
  await waitFor(() => app.exec(`return window.__lab.terminals.get(1).terminal.getSelection() === "needle"`), "the match").catch(async (err) => {
    throw new Error(`${err.message}; field ${JSON.stringify(await app.exec(`return document.querySelector(".find-field")?.value`))}, selection ${JSON.stringify(await app.exec(`return window.__lab.terminals.get(1).terminal.getSelection()`))}`);
  });
  await xdotool(app, "type", "zz");
  await waitFor(() => app.exec(`return document.querySelector(".find-none")?.textContent === "no matches"`), "no matches");
  await xdotool(app, "key", "Escape");
  await waitFor(() => app.exec(`return !document.querySelector(".find-bar") && document.activeElement === window.__lab.terminals.get(1).terminal.textarea`), "the bar closed and the terminal focused");
});

// The agent's typing rules as shipped, for a stand-in program that draws an input box.
const BOX_RULES = {
  newline: "\u001b\r",
  lineStart: "\u0001",
  lineEnd: "\u0005",
  toLineStart: "\u0015",
  left: "\u001b[D",
  right: "\u001b[C",
  up: "\u001b[A",
  down: "\u001b[B",
  erase: "\u007f",
  edge: "^\\s*─{3,}(?: .+ ─+)?\\s*$",
  prompt: "^\\s*❯",
  indent: 2,
};

async function inputBox(app) {
  await bashSettings(app, { typeLikeApp: true });
  await openLab(app, "blocks=1");
  const win = await mainWindow(app);
  await prompt(app);
  await typeLine(app, `/usr/bin/python3.11 ${new URL("./fixtures/input_box.py", import.meta.url).pathname}`);
  await waitFor(async () => (await screenText(app)).includes("? for shortcuts"), "the input box");
  // The rules apply once the block reports the agent's program in front.
  const name = await waitFor(async () => {
    const pid = (await app.invoke("pty_pid", { id: "main:1" })).value;
    const names = (await app.invoke("proc_tree_names", { pid })).value ?? [];
    return /^python/.test(names.at(-1) ?? "") ? names.at(-1) : null;
  }, "the agent's process");
  await app.exec(`window.__lab.store.getState().setAgents({ box: { label: "Box", detect: [arguments[0]], typing: arguments[1] } })`, name, BOX_RULES);
  await waitFor(() => app.exec(`return JSON.stringify(window.__lab.store.getState().tabs).includes('"running":' + JSON.stringify(arguments[0]))`, name), "the block's program");
  return win;
}

async function clickCell(app, win, col, row) {
  const at = await cellOnScreen(app, win, col, row);
  await xdotool(app, "mousemove", String(at.x), String(at.y));
  await xdotool(app, "click", "1");
}

const logged = (app, line) => waitFor(async () => (await app.log()).includes(line), line);

blockTest("in an agent's input a click moves the cursor, clamped to the text, and nothing moves outside the input", async (app) => {
  const win = await inputBox(app);
  assert.deepEqual(((await screen(app)).rows).slice(1, 5).map((r) => r.trimEnd().slice(0, 13)), ["─────────────", "❯ hello world", "  second line", "─────────────"]);
  await clickCell(app, win, 8, 2);
  await logged(app, "[type-like-app] click at 8,2: 5 left (cursor 13, text ends 13) (block 1)");
  await waitFor(async () => (await screen(app)).x === 8, "the cursor on the clicked letter");
  await clickCell(app, win, 30, 3);
  await logged(app, "[type-like-app] click at 30,3: 1 down, 5 right (cursor 8, text ends 13)");
  await waitFor(async () => {
    const s = await screen(app);
    return s.x === 13 && s.y === 3;
  }, "the cursor at the end of the second line");
  await clickCell(app, win, 4, 0);
  await logged(app, "[type-like-app] click at 4,0: outside the input, rows 2-3");
  await app.screen("terminal-type-like-app-click");
}, { timeout: 180_000 });

blockTest("in an agent's input a selected word goes with Backspace, and a letter typed over a selection replaces it", async (app) => {
  const win = await inputBox(app);
  const select = async (c0, c1, row) => {
    const from = await cellOnScreen(app, win, c0, row);
    const to = await cellOnScreen(app, win, c1, row);
    await xdotool(app, "mousemove", String(from.x - 3), String(from.y));
    await xdotool(app, "mousedown", "1");
    await xdotool(app, "mousemove", String(to.x), String(to.y));
    await xdotool(app, "mousemove", String(to.x + 3), String(to.y));
    await xdotool(app, "mouseup", "1");
  };
  await select(2, 6, 2);
  await waitFor(async () => (await app.exec(`return window.__lab.terminals.get(1).terminal.getSelection()`)) === "hello", "hello selected");
  await xdotool(app, "key", "BackSpace");
  await logged(app, "[type-like-app] selection 2,2-7,2: 5 erased for 5 letters on 1 row(s)");
  await waitFor(async () => (await screen(app)).rows[2].trimEnd() === "❯  world", "hello erased");

  await select(3, 7, 2);
  await waitFor(async () => (await app.exec(`return window.__lab.terminals.get(1).terminal.getSelection()`)) === "world", "world selected");
  await xdotool(app, "type", "Z");
  await waitFor(async () => (await screen(app)).rows[2].trimEnd() === "❯  Z", "world replaced by the letter");
  await app.screen("terminal-type-like-app-erase");
  await xdotool(app, "key", "ctrl+c");
}, { timeout: 180_000 });

blockTest("on the alternate screen, rows that come later show the minute they appeared", async (app) => {
  await bashSettings(app);
  await openLab(app, "blocks=1");
  await mainWindow(app);
  await prompt(app);
  await typeLine(app, "less -N /etc/services");
  await waitFor(async () => (await screen(app)).type === "alternate", "less on the alternate screen");
  // The first page came with the switch of screens: it is not new output; the pages after it are.
  // The column is read once it has been drawn for the alternate screen: until
  // then it may still hold the normal screen's times.
  const times = await waitFor(async () => {
    const drawn = await app.exec("return window.__lab.terminals.get(1).timeSummary()");
    if (drawn.screen === "alternate" && drawn.timed > 0)
      return app.exec(`return [...document.querySelectorAll(".time-column .time-row")].map((r) => r.textContent).filter(Boolean)`);
    await xdotool(app, "key", "space");
    return null;
  }, "times on a later page", { every: 500 });
  assert.ok(times.every((t) => /^\d\d:\d\d$/.test(t)), JSON.stringify(times));
  const summary = await app.exec("return window.__lab.terminals.get(1).timeSummary()");
  assert.equal(summary.screen, "alternate");
  assert.equal(summary.last, times.at(-1));
  await app.screen("terminal-alternate-times");
  await xdotool(app, "type", "q");
  await waitFor(async () => (await screen(app)).type === "normal", "less to quit");
}, { timeout: 180_000 });

blockTest("with web.autoOpenPorts a program's new listening port opens once as its local address", async (app) => {
  await writeFile(
    path.join(app.config, "settings.json"),
    JSON.stringify({
      shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: true, keep: true },
      web: { autoOpenPorts: true },
    }),
  );
  await openLab(app, "blocks=1");
  await app.exec(`window.__opened = []; window.addEventListener("sorvin-open-address", (e) => window.__opened.push(e.detail.address))`);
  await mainWindow(app);
  await prompt(app);
  await typeLine(app, "/usr/bin/python3.11 -m http.server 0 --bind 127.0.0.1");
  const port = await waitFor(async () => Number(/port (\d+)/.exec(await screenText(app))?.[1] ?? 0), "the server's port", { timeout: 20_000 });
  const opened = await waitFor(async () => {
    const o = await app.exec("return window.__opened");
    return o.length ? o : null;
  }, "the port opened", { timeout: 20_000 });
  assert.deepEqual(opened, [`http://localhost:${port}`]);
  await waitFor(() => app.exec(`return document.querySelector(".block-port")?.textContent === ":" + arguments[0]`, port), "the port's button");
  await waitFor(async () => (await events(app)).some((e) => e.kind === "ports" && e.block === 1 && e.ports.includes(port)), "the ports event");
  await xdotool(app, "key", "ctrl+c");
  await waitFor(() => app.exec(`return !document.querySelector(".block-port")`), "the port gone with the server");
  assert.equal((await app.exec("return window.__opened")).length, 1, "the port opened once");
}, { timeout: 180_000 });

blockTest("a relative path printed from elsewhere is a link when one file below the working folder matches it", async (app) => {
  await bashSettings(app);
  const work = path.join(app.dir, "proj");
  await mkdir(path.join(work, "pkg", "deep"), { recursive: true });
  await mkdir(path.join(work, "one", "twice"), { recursive: true });
  await mkdir(path.join(work, "two", "twice"), { recursive: true });
  await writeFile(path.join(work, "pkg", "deep", "util.py"), "x = 1\n");
  await writeFile(path.join(work, "one", "twice", "t.py"), "\n");
  await writeFile(path.join(work, "two", "twice", "t.py"), "\n");
  await openLab(app, "blocks=1");
  const win = await mainWindow(app);
  await prompt(app);
  await typeLine(app, `cd ${work}; clear; printf 'deep/util.py:3 twice/t.py:1\\n'`);
  const rows = await waitFor(async () => {
    const s = await screen(app);
    return s.rows.some((r) => r.startsWith("deep/util.py:3")) ? s.rows : null;
  }, "the paths");
  const row = rows.findIndex((r) => r.startsWith("deep/util.py:3"));
  await waitFor(() => linkUnder(app, win, 3, row), "deep/util.py:3 as a link", { every: 300, timeout: 15_000 });
  // Two files answer to twice/t.py: no single answer, no link.
  await assertNoLink(app, win, 18, row, "twice/t.py:1");
}, { timeout: 180_000 });
