import { describe, expect, it } from "vitest";
import { AlternateTimes, alternateCells } from "./timeColumn";
import { firstNewPort, pageShows } from "./ports";
import { searchable, searchBases } from "./links";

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
