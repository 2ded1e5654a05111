// Plain WebDriver calls to WebKitWebDriver, and what the tests need on top:
// the page's call bridge, screenshots of the page and of the whole X screen.
import { execFile } from "node:child_process";
import http from "node:http";
import { promisify } from "node:util";
import { readFile, writeFile } from "node:fs/promises";
import path from "node:path";

const run = promisify(execFile);

export class Session {
  constructor(driver, id, dir, artifacts, display) {
    this.driver = driver;
    this.id = id;
    this.dir = dir; // the test's temporary folder
    this.config = path.join(dir, "config"); // sorvin's settings folder
    this.artifacts = artifacts;
    this.display = display;
  }

  static async start(driver, dir, artifacts, display) {
    const caps = {
      capabilities: {
        alwaysMatch: {
          "webkitgtk:browserOptions": {
            binary: path.join(path.dirname(new URL(import.meta.url).pathname), "..", "launch.sh"),
            args: [path.join(dir, "config")],
          },
        },
      },
    };
    const res = await call(driver, "POST", "/session", caps);
    const s = new Session(driver, res.sessionId, dir, artifacts, display);
    await s.cmd("POST", "/timeouts", { script: 30_000, pageLoad: 30_000 });
    return s;
  }

  cmd(method, route, body) {
    return call(this.driver, method, `/session/${this.id}${route}`, body);
  }

  async end() {
    try {
      await this.cmd("DELETE", "");
    } catch {
      // The program may already be gone.
    }
  }

  // Runs `script` (a function body; `arguments` holds `args`) in the page.
  exec(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  // The same for a script that calls its last argument with the result.
  execAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }

  // A call through the page's bridge: {ok: true, value} or {ok: false, error}.
  async invoke(command, args = {}) {
    // WebKitWebDriver takes a script result with an "error" member for its own
    // error, so the refusal travels as "refused" and is renamed here.
    const r = await this.execAsync(
      `const [c, a, done] = arguments;
       if (!window.__SORVIN_IPC__) { done({ ok: false, refused: "no bridge" }); return; }
       window.__SORVIN_IPC__.invoke(c, a).then((v) => done({ ok: true, value: v }), (e) => done({ ok: false, refused: String(e) }));`,
      command,
      args,
    );
    return r.ok ? { ok: true, value: r.value } : { ok: false, error: r.refused };
  }

  title() {
    return this.cmd("GET", "/title");
  }
  url() {
    return this.cmd("GET", "/url");
  }
  navigate(url) {
    return this.cmd("POST", "/url", { url });
  }
  windowHandles() {
    return this.cmd("GET", "/window/handles");
  }
  windowHandle() {
    return this.cmd("GET", "/window");
  }
  switchTo(handle) {
    return this.cmd("POST", "/window", { handle });
  }
  newWindow() {
    return this.cmd("POST", "/window/new", { type: "window" });
  }

  // The page as WebKit draws it, saved as an artifact; returns the file.
  async screenshot(name) {
    const b64 = await this.cmd("GET", "/screenshot");
    const file = path.join(this.artifacts, `${name}.png`);
    await writeFile(file, Buffer.from(b64, "base64"));
    return file;
  }

  // The whole X screen (child web views included), saved as an artifact.
  async screen(name) {
    const file = path.join(this.artifacts, `${name}.png`);
    await run("import", ["-window", "root", file], { env: { ...process.env, DISPLAY: this.display } });
    return file;
  }

  // The app log of this session's settings folder.
  async log() {
    try {
      return await readFile(path.join(this.config, "log.txt"), "utf8");
    } catch {
      return "";
    }
  }
}

// The colour at (x, y) of a picture, as [r, g, b] in 0..255.
export async function pixel(file, x, y) {
  const { stdout } = await run("convert", [file, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"]);
  return stdout.trim().split(",").map(Number);
}

// One connection per call: a kept-alive connection that the driver drops
// while idle fails the next call that reuses it, and a test cannot tell that
// from the program going away.
function request(url, method, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, agent: false, headers: body === undefined ? {} : { "content-type": "application/json", "content-length": Buffer.byteLength(body) } }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, ok: res.statusCode >= 200 && res.statusCode < 300, text }));
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end(body);
  });
}

export async function call(driver, method, route, body) {
  let res;
  try {
    res = await request(driver + route, method, body === undefined ? undefined : JSON.stringify(body));
  } catch (err) {
    // Says whether the connection was refused, reset or dropped mid-answer.
    throw new Error(`WebDriver ${method} ${route}: ${err?.code ?? ""} ${err?.message ?? err}`);
  }
  const text = res.text;
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new Error(`WebDriver ${method} ${route}: ${res.status} ${text.slice(0, 200)}`);
  }
  const value = json.value;
  if (!res.ok || (value && value.error)) {
    throw new Error(`WebDriver ${method} ${route}: ${value?.error ?? res.status}: ${value?.message ?? text.slice(0, 200)}`);
  }
  return value;
}
