import { describe, expect, it } from "vitest";
import { projectBadgeName, projectBadgeShown, projectNames } from "./projects";

describe("the project badge", () => {
  it.each([
    ["a project window with no other project saved", 1, false, false],
    ["the main window with one saved project", 1, true, true],
    ["the main window with none", 0, true, false],
    ["a project window with two saved", 2, false, true],
  ])("%s: shown %s", (_what, saved, main, want) => expect(projectBadgeShown(saved, main)).toBe(want));
  it.each([
    ["the window's project", "site", "/w/app", "site"],
    ["the active block's folder", null, "/home/me/app/", "app"],
    ["nothing to name it by", null, undefined, null],
    ["the root folder", null, "/", null],
  ])("reads %s", (_what, project, folder, want) => expect(projectBadgeName(project, folder)).toBe(want));
  it("reads the core's list as names, and nothing from an answer that is not a list", () => {
    expect(projectNames(["a", "", 3, "b"])).toEqual(["a", "b"]);
    expect(projectNames({ a: 1 })).toBeNull();
  });
});
