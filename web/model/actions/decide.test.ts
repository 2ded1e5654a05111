import { describe, expect, it } from "vitest";
import { asTeamSender, decide, decideOrphan, settingsNoteSkipped, settingsWriteRefused, teamSender } from "./decide";

const NOT = "a block of a team: not on the list of what a team's block may do; ask the person";

describe("what a team's block may ask", () => {
  // Every kind of inbox command, from a member (not a director) on this machine.
  it.each([
    [{ cmd: "action", name: "file.open:/tmp/a.txt" }, null],
    [{ cmd: "action", name: "tab.new" }, `do tab.new from block 4, ${NOT}`],
    [{ cmd: "send", name: "x" }, null],
    [{ cmd: "type" }, null],
    [{ cmd: "key" }, null],
    [{ cmd: "press", name: "p" }, `press p from block 4, ${NOT}: a member presses nothing, in the window or on a panel; only a director presses its Director panel's buttons`],
    [{ cmd: "loghost" }, `loghost from block 4, ${NOT}: a member reads no log of the window's; only a director reads the workshop's copy`],
    [{ cmd: "ui" }, null],
    [{ cmd: "shot" }, null],
    [{ cmd: "paint" }, null],
    [{ cmd: "reread" }, `reread from block 4, ${NOT}`],
    [{ cmd: "team" }, null],
    [{ cmd: "note" }, null],
    [{ cmd: "started" }, null],
    [{ cmd: "run" }, null],
    [{ cmd: "focus" }, `focus from block 4, ${NOT}`],
    [{ cmd: "click" }, `click from block 4, ${NOT}`],
    [{ cmd: "drag" }, `drag from block 4, ${NOT}`],
    [{ cmd: "point" }, `point from block 4, ${NOT}`],
    [{ cmd: "carry" }, `carry from block 4, ${NOT}`],
    [{ cmd: "button", id: "b1" }, `button b1 from block 4, ${NOT}`],
    [{ cmd: "whatever" }, `whatever from block 4, ${NOT}`],
  ])("%j from a member: %s", (command, refusal) => {
    expect(decide(command, 4, false)).toBe(refusal);
  });

  it.each([
    [{ cmd: "press", name: "p" }, true, null],
    [{ cmd: "loghost" }, true, null],
    [{ cmd: "action", name: "web.open:https://x.org", hosted: "mac2" }, false, null],
    [{ cmd: "action", name: "web.open:localhost:3000", hosted: "mac2" }, false, "do web.open from block 4, a member on another Mac: its paths are that Mac's, never this one's; refused"],
    [{ cmd: "action", name: "file.view:/x", hosted: "mac2" }, false, "do file.view from block 4, a member on another Mac: its paths are that Mac's, never this one's; refused"],
    [{ cmd: "shot", hosted: "mac2" }, false, "shot from block 4, a member on another Mac: it would read this Mac's window; refused"],
    [{ cmd: "run", hosted: "mac2" }, false, "run from block 4, a member on another Mac: it would act on this Mac; refused"],
    [{ cmd: "press", name: "director.team.merge.feature-x", hosted: "mac2" }, true, null],
    [{ cmd: "press", name: "director.team.merge.", hosted: "mac2" }, true, "press from block 4, a member on another Mac: it would act on this Mac; refused"],
    [{ cmd: "run", hosted: "" }, false, null],
  ])("%j (director %s): %s", (command, director, refusal) => {
    expect(decide(command, 4, director)).toBe(refusal);
  });

  it("refuses an allowed command of a hosted sender that is on no team any more", () => {
    expect(decideOrphan({ cmd: "note", hosted: "m" }, 9)).toBe("note from block 9, a member on another Mac that is on no team any more: refused");
  });

  it("keeps the sender around a run, restores it after a failure, and nests", () => {
    expect(teamSender()).toBeNull();
    expect(() =>
      asTeamSender(3, () => {
        asTeamSender(5, () => expect(teamSender()?.sender).toBe(5));
        expect(teamSender()?.sender).toBe(3);
        throw new Error("boom");
      }),
    ).toThrow("boom");
    expect(teamSender()).toBeNull();
    expect(settingsWriteRefused("keys.json")).toBeNull();
    const refusals = asTeamSender(3, (ctx) => {
      expect(settingsWriteRefused("keys.json")).toBe("from block 3, a block of a team: keys.json is not written; the person's settings are the person's");
      expect(settingsNoteSkipped()).not.toBeNull();
      return ctx.refusals;
    });
    expect(refusals).toHaveLength(1);
  });
});
