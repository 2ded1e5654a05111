import { describe, expect, it } from "vitest";
import { AlternateTimes, alternateCells } from "./timeColumn";
import { firstNewPort, pageShows } from "./ports";
import { searchable, searchBases } from "./links";
import { clock, linkState, resumable, resumeButton, routeWords, sleptLine, timeLeft, waited } from "./notices";

describe("the block notices' words", () => {
  it.each([
    ["61 minutes left is 1 h 1 min", 61 * 60_000, { key: "{0} h {1} min more", values: [1, 1] }],
    ["30 seconds left is 1 min", 30_000, { key: "{0} min more", values: [1] }],
    ["nothing left is still 1 min", 0, { key: "{0} min more", values: [1] }],
    ["59 min 1 s rounds up to the hour form", 59 * 60_000 + 1000, { key: "{0} h {1} min more", values: [1, 0] }],
  ])("%s", (_, ms, want) => {
    expect(timeLeft(ms)).toEqual(want);
  });

  it("names the route and the waiting time", () => {
    expect(routeWords("cable")).toEqual(["at home", "by cable"]);
    expect(routeWords("network")).toEqual(["at home", "over the network"]);
    expect(routeWords("tailscale")).toEqual(["through Tailscale"]);
    expect(routeWords("carrier pigeon")).toEqual([]);
    expect(waited(0, 125_000)).toBe("2:05");
    expect(clock(new Date(2026, 0, 1, 7, 5).getTime())).toBe("07:05");
  });

  it.each([
    ["a block without a host is local", undefined, "attached", 0, 100, "local"],
    ["a reported state wins", "pair-1", "attached", null, 100, "attached"],
    ["a start on a ready pair is starting for 5 s", "pair-1", undefined, 0, 4999, "starting"],
    ["then away", "pair-1", undefined, 0, 5000, "away"],
    ["never started on a ready pair is away", "pair-1", undefined, null, 0, "away"],
  ])("%s", (_, host, reported, started, now, want) => {
    expect(linkState(host, reported, started, now)).toBe(want);
  });

  const resumeOf = (agent: string) => (agent === "claude" ? "claude --resume" : null);
  it.each([
    ["a resumable record", { agent: "claude", session: "ab_12-x", resume: "yes", folder: "/p" }, true],
    ["no resume flag", { agent: "claude", session: "ab", resume: null, folder: null }, false],
    ["a session with a blank", { agent: "claude", session: "a b", resume: "yes", folder: null }, false],
    ["a session too long", { agent: "claude", session: "a".repeat(129), resume: "yes", folder: null }, false],
    ["an agent without a resume command", { agent: "other", session: "ab", resume: "yes", folder: null }, false],
  ])("%s", (_, record, want) => {
    expect(resumable(record, resumeOf)).toBe(want);
  });

  it("says the folder and the agent on the slept card, and counts the resume button", () => {
    const t = (s: string) => s;
    expect(sleptLine({ agent: "claude", session: "s", resume: "y", folder: "/home/a/proj/" }, () => "Claude", true, t)).toBe(
      "proj · Claude — its conversation can be resumed",
    );
    expect(sleptLine({ agent: null, session: null, resume: null, folder: "/x/y" }, () => "", false, t)).toBe("y");
    expect(sleptLine({ agent: null, session: null, resume: null, folder: null }, () => "", false, t)).toBe("");
    expect([0, 1, 2].map(resumeButton)).toEqual([null, "Resume the conversation", "Resume the conversations"]);
  });
});

describe("the time column on the alternate screen", () => {
  it("gives each row's text the time it was first seen, none after a resize or in a replay", () => {
    const times = new AlternateTimes();
    times.see(["top bar", "line one", ""], 1000, true);
    times.see(["top bar", "line one", "line two"], 2000, false);
    expect(times.times(["top bar", "line one", "line two", ""], 0)).toEqual([null, null, 2000, null]);
    expect(times.size).toBe(3);
  });

  it("shows no time on the cursor's row when another row is newer", () => {
    const times = new AlternateTimes();
    times.see(["prompt"], 1000, false);
    times.see(["answer"], 5000, false);
    expect(times.times(["answer", "prompt"], 1)).toEqual([5000, null]);
    expect(times.times(["answer", "prompt"], 0)).toEqual([5000, 1000]);
  });

  it("forgets the oldest texts past its limit", () => {
    const times = new AlternateTimes(2);
    times.see(["a", "b", "c"], 1, false);
    expect(times.size).toBe(2);
    expect(times.times(["a", "c"], 5)).toEqual([null, 1]);
  });

  it("draws bold the first time of each minute", () => {
    const at = new Date(2026, 0, 1, 9, 30, 5).getTime();
    const cells = alternateCells([at, at + 1000, null, at + 60_000]);
    expect(cells.map((c) => c && `${c.text}${c.bold ? "*" : ""}`)).toEqual(["09:30*", "09:30", null, "09:31*"]);
    expect(cells[0]!.title).toBe("09:30:05");
  });
});

describe("opening new ports as pages", () => {
  it("takes the first port not seen before", () => {
    expect(firstNewPort(new Set([3000]), [3000, 5173, 8080])).toBe(5173);
    expect(firstNewPort(new Set([3000, 5173]), [5173, 3000])).toBeNull();
    expect(firstNewPort(new Set(), [])).toBeNull();
  });

  it("leaves an address alone that a page block already shows, trailing slashes ignored", () => {
    const views = ["terminal", "web:http://localhost:5173/", undefined, "agent:claude"];
    expect(pageShows(views, "http://localhost:5173")).toBe(true);
    expect(pageShows(views, "http://localhost:3000")).toBe(false);
    expect(pageShows(["webby:http://localhost:3000"], "http://localhost:3000")).toBe(false);
  });
});

describe("the folders a relative path is looked for below", () => {
  it.each([
    ["the working folder and its parents up to the home folder", "/home/ann/src/app/web/", "/home/ann", ["/home/ann/src/app/web", "/home/ann/src/app", "/home/ann/src"]],
    ["the home folder compared ignoring case", "/Home/Ann/proj", "/home/ann", ["/Home/Ann/proj"]],
    ["the home folder itself is no base", "/home/ann", "/home/ann", []],
    ["outside the home folder, down to two named parts", "/srv/data/x", "/home/ann", ["/srv/data/x", "/srv/data"]],
    ["a relative working folder gives none", "src", "/home/ann", []],
    ["no home folder gives none", "/srv/data", "", []],
  ])("%s", (_, cwd, home, want) => {
    expect(searchBases(cwd, home)).toEqual(want);
  });

  it("looks only for paths that are neither home-, root- nor here-relative", () => {
    expect(["src/a.c", "../a.c", "~/a.c", "/a.c", "./a.c"].map(searchable)).toEqual([true, true, false, false, false]);
  });
});
