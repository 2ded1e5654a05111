// Web page blocks in the real window: the page is a child web view that the
// window keeps over its block, hides under the palette and closes after the
// block goes; an address the window may not open is refused inside the block.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtemp, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { test, waitFor, xdotool } from "../lib/harness.mjs";
import { boxOf, click, drag, keys, mainWindow, startPlain, state } from "../lib/pointer.mjs";
import { pixel } from "../lib/webdriver.mjs";


/** python's own HTTP server on a temporary folder holding one page of a single colour. */
async function colourServer() {
  const dir = await mkdtemp(path.join(os.tmpdir(), "sorvin-pages-"));
  await writeFile(path.join(dir, "index.html"), "<!doctype html><html><body style='margin:0;background:#ff00ff'></body></html>");
  const child = spawn("python3", ["-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", dir], { stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  const port = await waitFor(() => /port (\d+)/.exec(out)?.[1], "python's HTTP server");
  return {
    url: `http://127.0.0.1:${port}/index.html`,
    stop: async () => {
      child.kill();
      await rm(dir, { recursive: true, force: true });
    },
  };
}

/** A port on the loopback where nothing listens. */
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

/** Page coordinates to the X screen's, through the main window's place and its menu bar. */
async function screenOrigin(app) {
  const id = await mainWindow(app);
  const geo = await xdotool(app, "getwindowgeometry", "--shell", id);
  const at = Object.fromEntries(geo.split("\n").map((l) => l.split("=")));
  const menu = await app.exec("return window.outerHeight - window.innerHeight");
  return { x: Number(at.X), y: Number(at.Y) + menu };
}

const magenta = ([r, g, b]) => r > 220 && g < 40 && b > 220;

/** Whether the page's colour shows at each of the page points, from one picture of the screen. */
async function pageAt(app, name, points) {
  const origin = await screenOrigin(app);
  const file = await app.screen(name);
  const out = [];
  for (const p of points) out.push(magenta(await pixel(file, Math.round(origin.x + p.x), Math.round(origin.y + p.y))));
  return out;
}

const webTile = (id) => `.tab-page:not(.hidden) .tile[data-block-id="${id}"]`;

test("web block: a local page stands where its block is, follows a border drag, hides while folded and under the palette, keeps its view when moved and goes after the block closes", async (first) => {
  const app = await startPlain(first);
  const server = await colourServer();
  try {
    await waitFor(() => boxOf(app, ".tab-page:not(.hidden) .tile"), "the first block");
    await state(app, `s.newBlock(${JSON.stringify("web:" + server.url)})`);
    const id = await waitFor(
      () => state(app, `const t = s.tabs.find((t) => t.id === s.activeTab); const all = []; const walk = (n) => n.kind === "block" ? all.push(n) : n.children.forEach(walk); walk(t.root); return all.find((b) => (b.view ?? "").startsWith("web:"))?.id ?? null;`),
      "the web block",
    );
    const host = await waitFor(() => boxOf(app, `${webTile(id)} .native-host`), "the page's host");
    const other = await boxOf(app, `.tab-page:not(.hidden) .tile:not([data-block-id="${id}"])`);
    const label = await waitFor(async () => (await app.invoke("web_alive", { block: id })).value, "the page's web view");
    assert.match(label, /^web-\d+$/);

    // The page's colour fills the block and stops at its edges.
    const inside = (b) => ({ x: b.left + b.width / 2, y: b.top + b.height / 2 });
    await waitFor(async () => {
      const [mid, left, right, neighbour] = await pageAt(app, "web-block-placed", [
        inside(host),
        { x: host.left + 4, y: host.y },
        { x: host.left + host.width - 4, y: host.y },
        inside(other),
      ]);
      return mid && left && right && !neighbour;
    }, "the page over its block and nowhere else", { timeout: 20_000 });

    // Dragging the border between the two blocks: the page follows its block.
    const handle = await boxOf(app, ".tab-page:not(.hidden) .handle:not(.vertical)");
    const towards = host.left > other.left ? -120 : 120;
    await drag(app, { x: handle.x, y: handle.y }, { x: handle.x + towards, y: handle.y }, 8);
    const moved = await waitFor(async () => {
      const b = await boxOf(app, `${webTile(id)} .native-host`);
      return Math.abs(b.width - host.width) > 60 ? b : null;
    }, "the block's new width");
    await waitFor(async () => {
      const [left, right, beyondLeft, beyondRight] = await pageAt(app, "web-block-moved", [
        { x: moved.left + 4, y: moved.y },
        { x: moved.left + moved.width - 4, y: moved.y },
        { x: moved.left - 8, y: moved.y },
        { x: moved.left + moved.width + 8, y: moved.y },
      ]);
      return left && right && !beyondLeft && !beyondRight;
    }, "the page at the block's new place");

    // Folding the block hides its page; unfolding shows it again.
    await click(app, `${webTile(id)} .block-fold`);
    await waitFor(async () => !(await pageAt(app, "web-block-folded", [inside(moved)]))[0], "the page hidden while folded");
    await click(app, `.folded-one[data-block-id="${id}"]`);
    const back = await waitFor(async () => {
      const b = await boxOf(app, `${webTile(id)} .native-host`);
      return b && b.left >= 0 ? b : null;
    }, "the block unfolded");
    await waitFor(async () => (await pageAt(app, "web-block-unfolded", [inside(back)]))[0], "the page shown again after unfolding");

    // Moving the block to the other side of the tab keeps its page: the same view, now at the new place.
    const neighbour = await state(app, `return s.tabs.find((t) => t.id === s.activeTab).root.children.map((c) => c.id).find((c) => c !== ${id})`);
    await state(app, `s.swapBlocks(${id}, ${neighbour})`);
    const swapped = await waitFor(async () => {
      const b = await boxOf(app, `${webTile(id)} .native-host`);
      return b && Math.abs(b.left - back.left) > 100 ? b : null;
    }, "the block on the other side");
    await waitFor(async () => {
      const [there, before] = await pageAt(app, "web-block-swapped", [inside(swapped), inside(back)]);
      return there && !before;
    }, "the page at the block's new side");
    assert.equal((await app.invoke("web_alive", { block: id })).value, label, "a moved block keeps its page");

    // The palette hides it, and it comes back when the palette closes.
    await keys(app, "super+k");
    await waitFor(() => state(app, "return s.commands"), "the palette");
    await waitFor(async () => !(await pageAt(app, "web-block-under-palette", [inside(swapped)]))[0], "the page hidden under the palette");
    assert.ok(await boxOf(app, ".cmd-veil"), "the palette is drawn");
    await app.screenshot("web-block-palette-open");
    await keys(app, "Escape");
    await waitFor(async () => !(await state(app, "return s.commands")), "the palette closed");
    await waitFor(async () => (await pageAt(app, "web-block-back", [inside(swapped)]))[0], "the page shown again");

    // Closing the block closes its web view.
    await click(app, `${webTile(id)} .block-close`);
    await waitFor(async () => (await state(app, `return !JSON.stringify(s.tabs).includes('"id":${id},')`)), "the block gone", { timeout: 5000 });
    await waitFor(async () => (await app.invoke("web_alive", { block: id })).value === null, "the web view closed");
    await waitFor(async () => !(await pageAt(app, "web-block-closed", [inside(swapped)]))[0], "nothing of the page left on screen");
  } finally {
    await server.stop();
    await app.end();
  }
}, { timeout: 120_000 });

test("web block: an address the window may not open is refused inside the block, and nothing is opened", async (first) => {
  const app = await startPlain(first);
  try {
    await waitFor(() => boxOf(app, ".tab-page:not(.hidden) .tile"), "the first block");
    const port = await closedPort();
    const cases = [
      ["ftp://example.com", "ftp://example.com/: not a page this program draws"],
      [`http://127.0.0.1:${port}/`, `localhost:${port}: nothing is answering there`],
    ];
    for (const [address, why] of cases) {
      await state(app, `s.newBlock(${JSON.stringify("web:" + address)})`);
      const id = await waitFor(
        () => state(app, `const t = s.tabs.find((t) => t.id === s.activeTab); const all = []; const walk = (n) => n.kind === "block" ? all.push(n) : n.children.forEach(walk); walk(t.root); return all.find((b) => b.view === ${JSON.stringify("web:" + address)})?.id ?? null;`),
        `the block of ${address}`,
      );
      const text = await waitFor(() => app.exec(`return document.querySelector(arguments[0])?.textContent ?? null`, `${webTile(id)} .web-refused .web-refused-why`), `the refusal of ${address}`);
      assert.equal(text, why);
      assert.equal((await app.invoke("web_alive", { block: id })).value, null);
    }
    await app.screenshot("web-block-refused");
  } finally {
    await app.end();
  }
}, { timeout: 60_000 });
