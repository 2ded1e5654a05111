// Quick commands in the real window: one is added through the panel in a
// project's folder, shows in the block's menu, runs in the block's real shell,
// and shows the same in a worktree copy of that project.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFile, mkdir, readdir, writeFile } from "node:fs/promises";
import path from "node:path";
import { test, waitFor, xdotool } from "../lib/harness.mjs";
import { boxOf, click, keys, mainWindow, readJson, restart, state, watchOutput } from "../lib/pointer.mjs";

const git = (cwd, ...args) =>
  execFileSync("git", ["-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main", ...args], { cwd, stdio: "pipe" }).toString();

async function project(app) {
  const proj = path.join(app.dir, "proj");
  await mkdir(proj, { recursive: true });
  git(proj, "init", "-q");
  await writeFile(path.join(proj, "README"), "hi\n");
  git(proj, "add", "README");
  git(proj, "commit", "-q", "-m", "first");
  git(proj, "worktree", "add", "-q", "-b", "copy", path.join(app.dir, "proj-copy"));
  return proj;
}

// The program again with a plain bash (no profile, no integration) starting in `cwd`.
async function startIn(first, cwd) {
  const settings = { profile: "programmer", shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false, keep: false, cwd } };
  await writeFile(path.join(first.config, "settings.json"), JSON.stringify(settings));
  return restart(first);
}

// Block 1's terminal, once it shows, with what its shell prints from then on.
async function shellOf(app) {
  await waitFor(() => app.exec(`return !!document.querySelector('.tile[data-block-id="1"] .xterm')`), "the terminal", { timeout: 20000 });
  const output = await watchOutput(app, 1);
  await mainWindow(app);
  return output;
}

const menuRows = (app) =>
  app.exec(
    `return [...document.querySelectorAll('.ctx > *')].map((e) => e.classList.contains('ctx-line') ? '-' :
       e.classList.contains('ctx-head') ? '#' + e.textContent + (e.title ? ' (' + e.title + ')' : '') : e.dataset.id + ' ' + e.getAttribute('aria-label'))`,
  );

async function openMenu(app, block) {
  await click(app, `.tile[data-block-id="${block}"] .block-name`, "3");
  await waitFor(() => boxOf(app, '.ctx [data-id="quick.add"]'), "the block menu with its quick commands");
}

test("quick commands: added in a project through the panel, shown in the block menu, run in the block's shell, and the same in a worktree copy, where the panel removes it", async (first) => {
  const proj = await project(first);
  const app = await startIn(first, proj);
  try {
    const output = await shellOf(app);

    // Nothing saved yet.
    await openMenu(app, 1);
    await waitFor(async () => (await menuRows(app)).includes("#No quick commands (None saved yet)"), "the empty section");
    await app.screenshot("quick-menu-empty");

    // "Add…" opens the panel for the block's folder, the project chosen first.
    await click(app, '.ctx [data-id="quick.add"]');
    await waitFor(() => app.exec(`return document.querySelector('[data-id="quick.scope:project"]')?.getAttribute('aria-pressed') === 'true'`), "the project chosen");
    assert.equal(await app.exec(`return document.querySelector('[data-id="quick.scope:project"]').textContent`), "proj");
    assert.equal(await app.exec(`return document.querySelector('[data-id="quick.kind:command"]').getAttribute('aria-pressed')`), "true");

    // Add with a blank line says so and saves nothing.
    await click(app, '[data-id="quick.save"]');
    await waitFor(async () => (await app.exec("return document.querySelector('.quick-failure').textContent")) === "A label and a line are both needed.", "the refusal");

    // Typed as a person would: the name, Tab, the line, Enter.
    await click(app, ".quick-label");
    await xdotool(app, "type", "--delay", "20", "Greet");
    await keys(app, "Tab");
    await xdotool(app, "type", "--delay", "20", "echo quick-$((6*7))");
    await keys(app, "Return");
    await waitFor(() => boxOf(app, '.quick-row[data-scope="project"] .quick-run'), "the saved row");
    assert.equal(await app.exec("return document.querySelector('.quick-row .quick-run').textContent"), "Greet");
    assert.equal(await app.exec("return document.querySelector('.quick-label').value + '|' + document.querySelector('.quick-line').value"), "|");
    await app.screenshot("quick-panel");
    const files = await readdir(path.join(app.config, "projects"));
    assert.equal(files.length, 1);
    assert.match(files[0], /^proj-[0-9a-f]{16}\.json$/);
    const stored = await readJson(app, path.join("projects", files[0]));
    assert.equal(stored.folder, proj);
    assert.deepEqual(
      stored.commands.map((c) => [c.label, c.kind, c.text, c.enter]),
      [["Greet", "command", "echo quick-$((6*7))", true]],
    );
    const id = stored.commands[0].id;

    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.quickPanel")) === null, "Escape to close the panel");

    // The block menu lists it under the project's name and runs it in the shell.
    await openMenu(app, 1);
    await waitFor(async () => (await menuRows(app)).includes(`quick.run:${id} Greet`), "the entry in the menu");
    const rows = await menuRows(app);
    assert.deepEqual(rows.slice(0, 5), ["#Quick commands", "#proj", `quick.run:${id} Greet`, "quick.add Add…", "-"]);
    await app.screenshot("quick-menu");
    await click(app, `.ctx [data-id="quick.run:${id}"]`);
    // The echo of the line holds "quick-$((6*7))"; only the shell's answer holds "quick-42".
    await waitFor(async () => /\rquick-42/.test(await output()), "the command's output in the shell");
    await app.screen("quick-run");

    // A worktree copy of the project shows the same list.
    await app.exec(`document.querySelector('.tile[data-block-id="1"] textarea').focus()`);
    await xdotool(app, "type", "--delay", "20", "cd ../proj-copy && echo in-$(basename $PWD)");
    await keys(app, "Return");
    await waitFor(async () => (await output()).includes("in-proj-copy"), "the shell in the copy");
    await openMenu(app, 1);
    await waitFor(async () => (await state(app, "return s.cwd[1]")) === path.join(app.dir, "proj-copy"), "the copy as the block's folder");
    await waitFor(async () => (await menuRows(app)).includes(`quick.run:${id} Greet`), "the same entry in the copy");
    await app.screenshot("quick-menu-copy");
    const before = (await output()).split("\rquick-42").length;
    await click(app, `.ctx [data-id="quick.run:${id}"]`);
    await waitFor(async () => (await output()).split("\rquick-42").length > before, "a second run in the copy");
    assert.deepEqual(await readdir(path.join(app.config, "projects")), files);

    // The panel opened in the copy lists the project's entry; its cross removes it from the project's file.
    await openMenu(app, 1);
    await click(app, '.ctx [data-id="quick.add"]');
    await waitFor(() => boxOf(app, `.quick-row[data-scope="project"] [data-id="quick.remove:${id}"]`), "the entry in the copy's panel");
    await click(app, `[data-id="quick.remove:${id}"]`);
    await waitFor(async () => (await readJson(app, path.join("projects", files[0])))?.commands?.length === 0, "the entry removed from the file");
    await waitFor(async () => (await app.exec("return document.querySelectorAll('.quick-row').length")) === 0, "the panel's list emptied");
    await click(app, '[data-id="quick.close"]');
    await waitFor(async () => (await state(app, "return s.quickPanel")) === null, "Done to close the panel");
  } finally {
    await app.end();
  }
}, { timeout: 120_000 });

test("quick commands: a prompt is off while no agent runs in the block, and is asked of the agent beside its work once one runs", async (first) => {
  const bin = path.join(first.dir, "bin");
  await mkdir(bin, { recursive: true });
  // A stand-in for the agent's program, a program of that name that answers every line it is given.
  await copyFile("/bin/sed", path.join(bin, "claude"));
  const app = await startIn(first, first.dir);
  try {
    const output = await shellOf(app);

    // A prompt kept for all projects, chosen in the panel.
    await openMenu(app, 1);
    await click(app, '.ctx [data-id="quick.add"]');
    await waitFor(() => boxOf(app, '[data-id="quick.scope:global"]'), "the panel");
    await click(app, '[data-id="quick.scope:global"]');
    await click(app, '[data-id="quick.kind:prompt"]');
    await waitFor(async () => (await app.exec("return document.querySelectorAll('.quick-enter').length")) === 0, "no Enter box for a prompt");
    assert.equal(await app.exec("return document.querySelector('.quick-line').closest('label').textContent"), "What to ask the agent");
    await click(app, ".quick-label");
    await xdotool(app, "type", "--delay", "20", "Why");
    await click(app, ".quick-line");
    await xdotool(app, "type", "--delay", "20", "why does it fail?");
    await click(app, '[data-id="quick.save"]');
    await waitFor(() => boxOf(app, '.quick-row[data-scope="global"]'), "the saved prompt");
    const stored = await readJson(app, "quick-commands.json");
    assert.deepEqual(
      stored.commands.map((c) => [c.label, c.kind, c.text]),
      [["Why", "prompt", "why does it fail?"]],
    );
    const id = stored.commands[0].id;
    await keys(app, "Escape");
    await waitFor(async () => (await state(app, "return s.quickPanel")) === null, "the panel closed");

    // A plain shell: the prompt is off, with its reason.
    await openMenu(app, 1);
    const row = `.ctx [data-id="quick.run:${id}"]`;
    await waitFor(() => boxOf(app, row), "the prompt in the menu");
    assert.deepEqual(await app.exec(`const b = document.querySelector(arguments[0]); return [b.disabled, b.dataset.why]`, row), [true, "There is no agent in this block"]);
    await app.screenshot("quick-prompt-off");
    await keys(app, "Escape");

    // Once the agent's program runs in the block, the prompt goes to it.
    await app.exec(`document.querySelector('.tile[data-block-id="1"] textarea').focus()`);
    await xdotool(app, "type", "--delay", "20", `${path.join(bin, "claude")} -u 's/^/agent got: /'`);
    await keys(app, "Return");
    await waitFor(async () => (await state(app, "return s.tabs[0].root.running ?? null")) === "claude", "the agent seen in the block", { timeout: 20000 });
    await openMenu(app, 1);
    await waitFor(() => app.exec(`return document.querySelector(arguments[0])?.disabled === false`, row), "the prompt on");
    await click(app, row);
    await waitFor(async () => (await output()).includes("agent got: /btw why does it fail?"), "the question asked of the agent");
    await app.screen("quick-prompt-asked");
  } finally {
    await app.end();
  }
}, { timeout: 120_000 });
