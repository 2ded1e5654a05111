// Terminal blocks beside bare xterm.js terminals in the same web view of the
// real window: throughput of a large `cat`, key press to painted echo, and the
// web process's memory with many full terminals. Each figure is printed and
// added to $BENCH_OUT (one JSON line per figure).
import { appendFile, readFile, readdir } from "node:fs/promises";
import { execFile } from "node:child_process";
import path from "node:path";
import { test, waitFor, xdotool } from "../../e2e/lib/harness.mjs";

const MEGABYTES = Number(process.env.BENCH_MB ?? "100");
const KEYS = Number(process.env.BENCH_KEYS ?? "200");
// BENCH_PROBE=1: the lab page counts where its time goes during the flood (web/src/lab/probe.ts).
const PROBE = process.env.BENCH_PROBE ? "&probe=1" : "";

async function report(name, value) {
  console.log(`bench ${name}: ${JSON.stringify(value)}`);
  if (process.env.BENCH_OUT) await appendFile(process.env.BENCH_OUT, JSON.stringify({ name, ...value }) + "\n");
}

async function settings(app) {
  const { writeFile } = await import("node:fs/promises");
  await writeFile(
    path.join(app.config, "settings.json"),
    JSON.stringify({
      shell: { program: "/bin/bash", args: ["--noprofile", "--norc", "-i"], integration: false, keep: true },
      // BENCH_RENDER=gpu: the blocks draw through WebGL instead of the page's elements.
      ...(process.env.BENCH_RENDER ? { term: { render: process.env.BENCH_RENDER } } : {}),
    }),
  );
}

async function open(app, query) {
  const here = await app.url();
  await app.navigate(here.replace(/\/[^/]*$/, `/lab.html?${query}`));
  await waitFor(() => app.exec("return !!window.__lab"), "the lab page");
}

// The terminal under test: block 1's, or the first bare one.
// The blocks' keepers end with each benchmark.
async function endBlocks(app, count) {
  for (let b = 1; b <= count; b++) await app.invoke("pty_kill", { id: `main:${b}` }).catch(() => undefined);
}

const TERM = `(window.__lab.terminals ? window.__lab.terminals.get(1)?.terminal : window.__lab.bare[0])`;

async function focusWindow(app) {
  const id = (await waitFor(() => xdotool(app, "search", "--onlyvisible", "--name", "^sorvin"), "the main window")).split("\n")[0];
  await xdotool(app, "windowfocus", "--sync", id);
  await app.exec(`${TERM}.focus()`);
}

async function prompt(app) {
  await waitFor(() => app.exec(`const t = ${TERM}; if (!t) return false; const b = t.buffer.active; return /[$#] ?$/.test(b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? "")`), "the prompt", { timeout: 20_000 });
}

function makeFile(file) {
  return new Promise((resolve, reject) =>
    execFile("bash", ["-c", `head -c ${Math.round((MEGABYTES * 3) / 4)}M /dev/urandom | base64 > '${file}'`], (err) => (err ? reject(err) : resolve())),
  );
}

// The time from Return to the end mark parsed, with the page's click answers measured meanwhile.
async function flood(app, file) {
  await prompt(app);
  await focusWindow(app);
  await app.exec(`
    const t = ${TERM};
    const probe = window.__flood = { start: 0, end: 0, clicks: [], gaps: 0, over100: 0, last: performance.now() };
    document.addEventListener("keydown", (e) => { if (e.key === "Enter" && !probe.start) probe.start = performance.now(); }, true);
    document.addEventListener("mousedown", (e) => probe.clicks.push(performance.now() - e.timeStamp), true);
    setInterval(() => {
      const now = performance.now(), gap = now - probe.last - 10;
      probe.gaps = Math.max(probe.gaps, gap);
      if (probe.start && !probe.end && gap > 100) probe.over100++;
      probe.last = now;
    }, 10);
    t.onWriteParsed(() => {
      if (probe.end) return;
      const b = t.buffer.active;
      for (let y = Math.max(0, b.baseY + b.cursorY - 3); y <= b.baseY + b.cursorY; y++)
        if ((b.getLine(y)?.translateToString(true) ?? "") === "END-MARK-2") probe.end = performance.now();
    });`);
  await xdotool(app, "type", `cat '${file}'; echo END-MARK-$((1+1))`);
  await xdotool(app, "key", "Return");
  const id = (await xdotool(app, "search", "--onlyvisible", "--name", "^sorvin")).split("\n")[0];
  const geometry = await xdotool(app, "getwindowgeometry", "--shell", id);
  const num = (k) => Number(new RegExp(`${k}=(-?\\d+)`).exec(geometry)[1]);
  await xdotool(app, "mousemove", String(num("X") + 40), String(num("Y") + num("HEIGHT") - 40));
  const done = await waitFor(async () => {
    await xdotool(app, "click", "1");
    const p = await app.exec("return window.__flood");
    return p.end ? p : null;
  }, "the end mark", { timeout: 600_000, every: 250 });
  const clicks = done.clicks.sort((a, b) => a - b);
  const probe = PROBE ? await app.exec("return window.__lab.probe") : undefined;
  return {
    seconds: (done.end - done.start) / 1000,
    clickMax: clicks[clicks.length - 1] ?? 0,
    clickMedian: clicks[Math.floor(clicks.length / 2)] ?? 0,
    clicks: clicks.length,
    clicksOver100: clicks.filter((c) => c > 100).length,
    timerGapMax: done.gaps,
    timerGapsOver100: done.over100,
    probe,
  };
}

test("throughput: cat of a large file in a block and in a bare terminal", async (app) => {
  await settings(app);
  const file = path.join(app.dir, "flood.txt");
  await makeFile(file);
  await open(app, `blocks=1${PROBE}`);
  const block = await flood(app, file);
  await open(app, `bare=1&attach=main:2${PROBE}`);
  const bare = await flood(app, file);
  const mb = MEGABYTES * 1.0;
  await endBlocks(app, 2);
  await report("throughput", {
    megabytes: mb,
    block: { ...block, mbPerSecond: +(mb / block.seconds).toFixed(1) },
    bare: { ...bare, mbPerSecond: +(mb / bare.seconds).toFixed(1) },
    ratio: +(bare.seconds / block.seconds).toFixed(3),
  });
}, { timeout: 1_500_000 });

// Key press (the page's keydown) to the frame after the echo was parsed.
async function latency(app) {
  await prompt(app);
  await focusWindow(app);
  await xdotool(app, "type", "stty -icanon; cat");
  await xdotool(app, "key", "Return");
  await app.exec(`
    const t = ${TERM};
    const p = window.__keys = { samples: [], pending: null, seen: 0 };
    document.addEventListener("keydown", (e) => { if (e.key.length === 1) p.pending = { at: e.timeStamp, x: null }; }, true);
    t.onWriteParsed(() => {
      const q = p.pending;
      if (!q) return;
      const b = t.buffer.active;
      if ((b.getLine(b.baseY + b.cursorY)?.translateToString(true) ?? "").endsWith("x")) {
        p.pending = null;
        requestAnimationFrame(() => requestAnimationFrame(() => p.samples.push(performance.now() - q.at)));
      }
    });`);
  for (let i = 0; i < KEYS; i++) {
    if (i % 60 === 59) {
      await xdotool(app, "key", "Return");
      await new Promise((r) => setTimeout(r, 50));
    }
    await xdotool(app, "key", "x");
    await waitFor(async () => (await app.exec("return window.__keys.samples.length")) >= i + 1, "the echo", { every: 5, timeout: 5000 });
  }
  const samples = (await app.exec("return window.__keys.samples")).sort((a, b) => a - b);
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  await xdotool(app, "key", "ctrl+c");
  return { keys: samples.length, medianMs: +at(0.5).toFixed(2), p99Ms: +at(0.99).toFixed(2) };
}

test("latency: key press to painted echo in a block and in a bare terminal", async (app) => {
  await settings(app);
  await open(app, "blocks=1");
  const block = await latency(app);
  await open(app, "bare=1&attach=main:2");
  const bare = await latency(app);
  await endBlocks(app, 2);
  await report("latency", { block, bare, medianRatio: +(block.medianMs / bare.medianMs).toFixed(3), p99Ratio: +(block.p99Ms / bare.p99Ms).toFixed(3) });
}, { timeout: 600_000 });

async function webProcessRss(app) {
  const sorvin = Number((await readFile(path.join(app.dir, "pid"), "utf8")).trim());
  let total = 0;
  for (const name of await readdir("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const status = await readFile(`/proc/${name}/status`, "utf8");
      const ppid = Number(/PPid:\s+(\d+)/.exec(status)[1]);
      const comm = /Name:\s+(\S+)/.exec(status)[1];
      if (ppid === sorvin && /WebKitWebProces|WebKitWebProcess/.test(comm)) total += Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
    } catch {}
  }
  return total / 1024;
}

async function steadyRss(app) {
  let last = 0;
  return waitFor(async () => {
    await app.exec("window.gc?.()");
    const now = await webProcessRss(app);
    const steady = Math.abs(now - last) < 1;
    last = now;
    return steady ? now : 0;
  }, "the memory to settle", { every: 1000, timeout: 60_000 });
}

// Each side in its own program, so that neither inherits the other's web process.
test("memory: 20 blocks of 10,000 lines", async (app) => {
  await settings(app);
  await open(app, "blocks=20");
  await waitFor(() => app.exec("return window.__lab.terminals.size === 20"), "20 blocks", { timeout: 30_000 });
  for (let b = 1; b <= 20; b++) {
    await waitFor(async () => (await app.invoke("pty_write", { id: `main:${b}`, data: "seq -f 'line %g of the block' 1 10000\r" })).ok, `block ${b} to type into`, { timeout: 20_000 });
  }
  await waitFor(
    () => app.exec(`return [...window.__lab.terminals.values()].every((o) => o.terminal.buffer.active.length >= 10000)`),
    "10,000 lines in every block",
    { timeout: 120_000 },
  );
  const mib = await steadyRss(app);
  await endBlocks(app, 20);
  await report("memory-blocks", { mib: +mib.toFixed(1) });
}, { timeout: 600_000 });

test("memory: 20 bare terminals of 10,000 lines", async (app) => {
  await open(app, "bare=20");
  await waitFor(() => app.exec("return window.__lab.bare.length === 20"), "20 bare terminals");
  await app.execAsync(`
    const done = arguments[arguments.length - 1];
    let text = ""; for (let i = 1; i <= 10000; i++) text += "line " + i + " of the block\\r\\n";
    let left = window.__lab.bare.length;
    for (const t of window.__lab.bare) t.write(text, () => { if (--left === 0) done(true); });`);
  await report("memory-bare", { mib: +(await steadyRss(app)).toFixed(1) });
}, { timeout: 600_000 });
