// Start of the window on a restored session of four terminal blocks, from the
// launch of sorvin to every prompt drawn, split into its steps, beside the
// shell's own share (the page document arriving); then how often a burst of
// store changes writes the window state. Runs on a private X server through
// WebKitWebDriver, like the end-to-end tests.
//   SORVIN_EXE=build/core/sorvin node bench/start/start_bench.mjs [runs]
import { mkdtemp, mkdir, readFile, rm, writeFile } from "node:fs/promises";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startDriver, startXvfb } from "../../e2e/lib/display.mjs";
import { Session } from "../../e2e/lib/webdriver.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const block = (id) => ({ kind: "block", id, running: null, tree: [] });
const session = {
  tabs: [
    {
      id: 1,
      title: "T1",
      root: {
        kind: "split",
        dir: "row",
        sizes: [1, 1],
        children: [
          { kind: "split", dir: "col", sizes: [1, 1], children: [block(2), block(3)] },
          { kind: "split", dir: "col", sizes: [1, 1], children: [block(4), block(5)] },
        ],
      },
      signal: null,
    },
  ],
  activeTab: 1,
  activeBlock: 2,
  nextId: 6,
  cwd: {},
};

async function waitFor(check, limit = 30_000) {
  const end = Date.now() + limit;
  while (Date.now() < end) {
    const v = await check().catch(() => null);
    if (v) return v;
    await sleep(10);
  }
  return null;
}

// The session, its program and its folder, gone.
async function endRun(app, dir) {
  await app.end();
  const pid = Number((await readFile(path.join(dir, "pid"), "utf8").catch(() => "0")).trim());
  if (pid) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  await rm(dir, { recursive: true, force: true });
}

async function oneStart(driverUrl, display, artifacts) {
  const dir = await mkdtemp(path.join(os.tmpdir(), "sorvin-start-"));
  const config = path.join(dir, "config");
  await mkdir(config);
  const settings = {
    profile: "programmer",
    shell: { cwd: "~", program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false },
  };
  await writeFile(path.join(config, "settings.json"), JSON.stringify(settings));
  await writeFile(path.join(config, "session.json"), JSON.stringify(session));
  const launched = Date.now();
  const app = await Session.start(driverUrl, dir, artifacts, display);
  try {
    // The page notes when it sees each terminal block's first text drawn.
    await app.exec(`window.__prompts = null;
      const seen = () => { const t = [...document.querySelectorAll(".tile[data-view=terminal]")];
        return t.length === 4 && t.every((el) => /\\S/.test(el.querySelector(".terminal-block")?.textContent ?? "")); };
      const look = () => { if (seen()) window.__prompts = performance.now(); else requestAnimationFrame(look); };
      look(); return true;`);
    const page = await waitFor(() => app.exec(`const p = window.__SORVIN_PAGE__; return p && p.marks.restored ? { origin: performance.timeOrigin, document: performance.getEntriesByType("navigation")[0]?.responseEnd ?? 0, marks: p.marks } : null;`));
    const prompts = await waitFor(() => app.exec(`return window.__prompts;`), 10_000);
    const webStart = page.origin - launched;
    const m = page.marks;
    return {
      shell: webStart + page.document,
      webStart,
      script: m.script,
      config: m.config - m.script,
      restore: m.restored - m.config,
      prompt: prompts === null ? null : prompts - m.restored,
      total: webStart + (prompts ?? m.restored),
    };
  } finally {
    await endRun(app, dir);
  }
}

async function burst(driverUrl, display, artifacts) {
  const dir = await mkdtemp(path.join(os.tmpdir(), "sorvin-burst-"));
  await mkdir(path.join(dir, "config"));
  await writeFile(path.join(dir, "config", "settings.json"), JSON.stringify({ profile: "programmer", shell: { cwd: "~" } }));
  const app = await Session.start(driverUrl, dir, artifacts, display);
  try {
    await waitFor(() => app.exec(`return !!window.__SORVIN_PAGE__?.restored;`));
    await sleep(500);
    return await app.execAsync(`const done = arguments[0];
      const core = window.__SORVIN_PAGE__.core; const real = core.invoke.bind(core); let writes = 0;
      core.invoke = (c, a) => { if (c === "state_write") writes++; return real(c, a); };
      const s = window.__SORVIN_PAGE__.store;
      s.getState().splitBlock("right");
      const [a1, a2] = s.getState().tabs[0].root.children.map((c) => c.id);
      // 1,000 changes at once, then 1,000 one per timer turn.
      for (let i = 0; i < 1000; i++) s.getState().selectBlock(i % 2 ? a1 : a2);
      setTimeout(() => {
        const atOnce = writes;
        const started = performance.now();
        let i = 0;
        const step = () => { s.getState().selectBlock(i % 2 ? a1 : a2); if (++i < 1000) setTimeout(step, 1);
          else { const took = performance.now() - started; setTimeout(() => done({ atOnce, spread: writes - atOnce, took }), 400); } };
        step();
      }, 400);`);
  } finally {
    await endRun(app, dir);
  }
}

const median = (xs) => {
  const s = xs.filter((x) => x !== null).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : null;
};
const ms = (v) => (v === null ? "—" : `${Math.round(v)} ms`);

async function main() {
  const artifacts = await mkdtemp(path.join(os.tmpdir(), "sorvin-bench-"));
  const { x, display } = await startXvfb();
  const driver = await startDriver(display);
  try {
    const results = [];
    for (let i = 0; i < runs; i++) results.push(await oneStart(driver.url, display, artifacts));
    const key = (k) => median(results.map((r) => r[k]));
    console.log(`start on a restored session of 4 terminal blocks (median of ${runs}), cores ${os.cpus().length}, load ${os.loadavg().map((l) => l.toFixed(1)).join(" ")}`);
    console.log(`  bare shell, launch to the page document: ${ms(key("shell"))}`);
    console.log(`  launch to the web process's page start:  ${ms(key("webStart"))}`);
    console.log(`  script loaded:                           ${ms(key("script"))}`);
    console.log(`  configuration read:                      ${ms(key("config"))}`);
    console.log(`  restore:                                 ${ms(key("restore"))}`);
    console.log(`  first prompts drawn:                     ${key("prompt") === null ? "not drawn (no terminal view in this build)" : ms(key("prompt"))}`);
    console.log(`  total, launch to ${key("prompt") === null ? "restored" : "every prompt"}: ${ms(key("total"))}; the page's own share: ${ms(key("total") - key("shell"))} (${Math.round(((key("total") - key("shell")) / key("shell")) * 100)} % of the shell's)`);
    const b = await burst(driver.url, display, artifacts);
    console.log(`window state writes for 1,000 store changes: ${b.atOnce} for all at once; ${b.spread} for one per timer turn (${Math.round(b.took)} ms in all)`);
  } finally {
    driver.driver.kill("SIGTERM");
    x.kill("SIGTERM");
    await rm(artifacts, { recursive: true, force: true });
  }
  process.exit(0);
}

main();
