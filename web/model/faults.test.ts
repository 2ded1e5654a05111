import { describe, expect, it } from "vitest";
import { messageOf, moduleOf, reportable } from "./faults";

describe("faults", () => {
  it.each([
    ["TypeError: Failed to fetch", false],
    ["FAILED TO FETCH", false],
    ["AbortError: the operation was aborted", false],
    ["net::ERR_CONNECTION_REFUSED", false],
    ["   ", false],
    ["x is undefined", true],
  ])("%j reportable: %s", (m, want) => expect(reportable(m)).toBe(want));

  it.each([
    ["the window", "window"],
    ["this block", "this"],
    ["the palette", "palette"],
    ["what's new", "what's"],
    ["the ", "window"],
  ])("%s is reported as module %s", (what, mod) => expect(moduleOf(what)).toBe(mod));

  it("names a thrown string as itself", () => {
    expect(messageOf("plain words")).toBe("plain words");
    expect(messageOf(new Error("boom"))).toBe("boom");
  });
});
