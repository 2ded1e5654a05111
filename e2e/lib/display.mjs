// One private X server and one WebKitWebDriver, for the end-to-end tests and
// the benchmarks that drive the real window.
import { spawn } from "node:child_process";
import net from "node:net";
import { call } from "./webdriver.mjs";

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on("error", reject);
  });
}

export async function startXvfb() {
  // -displayfd: Xvfb picks a free display and writes its number to fd 3.
  const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "ignore", "pipe"],
  });
  const display = await new Promise((resolve, reject) => {
    let text = "";
    x.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(`:${text.trim()}`);
    });
    x.on("exit", (code) => reject(new Error(`Xvfb ended with ${code}`)));
    setTimeout(() => reject(new Error("Xvfb did not start")), 10_000);
  });
  return { x, display };
}

async function waitForDriver(url) {
  const end = Date.now() + 10_000;
  while (Date.now() < end) {
    try {
      const v = await call(url, "GET", "/status");
      if (v) return;
    } catch {
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  throw new Error("WebKitWebDriver did not answer");
}


// WebKitWebDriver on a free port of the loopback, once it answers.
export async function startDriver(display, env = {}) {
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, DISPLAY: display, GDK_BACKEND: "x11", ...env },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let log = "";
  driver.stderr.on("data", (d) => (log += d));
  await waitForDriver(url);
  return { url, driver, log: () => log };
}
