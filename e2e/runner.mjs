// Runs every test of e2e/tests/*.test.mjs against the real sorvin: one Xvfb
// and one WebKitWebDriver for the run, a fresh sorvin with its own temporary
// settings folder for each test. Prints one line per test and writes
// "<passed> <failed>" into $E2E_SUMMARY.
import { mkdir, mkdtemp, readdir, rm, writeFile, readFile, copyFile, chmod } from "node:fs/promises";
import { existsSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { alive, registered } from "./lib/harness.mjs";
import { Session } from "./lib/webdriver.mjs";
import { startDriver, startXvfb } from "./lib/display.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const artifacts = process.env.E2E_ARTIFACTS ?? path.join(here, "..", "build", "e2e-artifacts");
const filter = process.argv[2] ?? "";
const summary = process.env.E2E_SUMMARY;
const startLimit = 90_000;

// The session's program must be gone before the next test starts.
async function endProgram(dir) {
  let pid;
  try {
    pid = Number((await readFile(path.join(dir, "pid"), "utf8")).trim());
  } catch {
    return;
  }
  if (!pid) return;
  const gone = async (ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (!alive(pid)) return true;
      await new Promise((r) => setTimeout(r, 50));
    }
    return !alive(pid);
  };
  if (await gone(3000)) return;
  try {
    process.kill(pid, "SIGKILL");
  } catch {}
  await gone(3000);
}

async function main() {
  await rm(artifacts, { recursive: true, force: true });
  await mkdir(artifacts, { recursive: true });

  // The desktop opener is a stand-in that notes what it was asked to open.
  const stubs = path.join(artifacts, "bin");
  await mkdir(stubs, { recursive: true });
  const opened = path.join(artifacts, "opened.txt");
  await writeFile(path.join(stubs, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  await chmod(path.join(stubs, "xdg-open"), 0o755);
  process.env.E2E_OPENED = opened;

  // Benchmarks of the real window reuse this runner with their own folder.
  const testsDir = process.env.E2E_TESTS ?? path.join(here, "tests");
  for (const f of (await readdir(testsDir)).filter((f) => f.endsWith(".test.mjs")).sort()) {
    await import(pathToFileURL(path.join(testsDir, f)).href);
  }
  const tests = registered.filter((t) => t.name.includes(filter));

  const { x, display } = await startXvfb();
  let driver = null;
  let passed = 0;
  let failed = 0;
  try {
    driver = await startDriver(display, { PATH: `${stubs}:${process.env.PATH}` });
    const driverUrl = driver.url;
    for (const t of tests) {
      const dir = await mkdtemp(path.join(os.tmpdir(), "sorvin-e2e-"));
      await mkdir(path.join(dir, "config"));
      const slug = t.name.replace(/[^a-z0-9]+/gi, "-").toLowerCase();
      let session;
      const started = Date.now();
      try {
        // A program that cannot open its window leaves the driver waiting for
        // it without end: the start gets a bound of its own so the run goes on.
        const starting = Session.start(driverUrl, dir, artifacts, display);
        let limit;
        try {
          session = await Promise.race([
            starting,
            new Promise((_, reject) => {
              limit = setTimeout(() => {
                starting.then((late) => late.end(), () => undefined);
                reject(new Error(`the program's window did not open within ${startLimit / 1000} s`));
              }, startLimit);
            }),
          ]);
        } finally {
          clearTimeout(limit);
        }
        session.slug = slug;
        await Promise.race([
          t.fn(session),
          new Promise((_, reject) => setTimeout(() => reject(new Error(`took longer than ${t.timeout} ms`)), t.timeout)),
        ]);
        passed++;
        console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
      } catch (err) {
        failed++;
        console.log(`FAIL ${t.name}: ${err instanceof Error ? err.message : err}`);
        if (session) {
          try {
            await session.screen(`failed-${slug}`);
          } catch {}
        }
        for (const [from, to] of [
          [path.join(dir, "config", "log.txt"), `failed-${slug}-log.txt`],
          [path.join(dir, "output.txt"), `failed-${slug}-output.txt`],
        ]) {
          if (existsSync(from)) await copyFile(from, path.join(artifacts, to));
        }
      } finally {
        if (session) await session.end();
        await endProgram(dir);
        await rm(dir, { recursive: true, force: true });
      }
    }
  } catch (err) {
    failed++;
    console.log(`FAIL the end-to-end harness: ${err instanceof Error ? err.message : err}`);
    if (driver?.log()) console.log(driver.log().slice(-2000));
  } finally {
    driver?.driver.kill("SIGTERM");
    x.kill("SIGTERM");
  }
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  if (summary) await writeFile(summary, `${passed} ${failed}\n`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch(async (err) => {
  console.log(`FAIL the end-to-end harness: ${err instanceof Error ? err.stack : err}`);
  if (summary) await writeFile(summary, "0 1\n");
  process.exit(1);
});
