import { describe, expect, it } from "vitest";
import { cdLine, chooseDirector, PROFILES, profileWrites, quoteFolder, rememberFolder } from "./firstStart";

function deps(installed: Record<string, unknown>, refuse?: string) {
  const merges: Array<{ patch: unknown; expected: unknown }> = [];
  const lines: string[] = [];
  return {
    merges,
    lines,
    d: {
      installed: async (k: "claude" | "codex") => installed[k],
      merge: async (patch: Record<string, unknown>, expected: Record<string, unknown>) => {
        if (refuse) throw refuse;
        merges.push({ patch, expected });
      },
      log: (l: string) => lines.push(l),
      now: () => new Date("2026-12-13T10:00:00Z"),
    },
  };
}

const at = "2026-12-13T10:00:00.000Z";

describe("the director's first-start choice", () => {
  it.each([
    ["neither set; only Codex installed", {}, { claude: false, codex: true }, "written", { onClaude: false, onCodex: true, detectedAt: at }, "first start: Claude not found, Codex found; director on Codex"],
    ["neither set; both installed", {}, { claude: true, codex: true }, "written", { onClaude: true, onCodex: true, detectedAt: at }, "first start: Claude found, Codex found; director on Claude and Codex"],
    ["neither set; none installed", {}, { claude: false, codex: false }, "written", { onClaude: true, onCodex: false, detectedAt: at }, "first start: Claude not found, Codex not found; director on Claude"],
    ["neither set; the core cannot say", {}, { claude: true, codex: "?" }, "not known", null, "first start: the core did not say which agents are installed; the director's agents are left for the next start"],
    ["Codex ticked, missing, Claude there", { onClaude: false, onCodex: true, detectedAt: "x" }, { claude: true, codex: false }, "rescued", { onClaude: true, onCodex: false }, "Codex is not installed and Claude is; director on Claude"],
    ["Claude ticked and there, detected", { onClaude: true, onCodex: true, detectedAt: "x" }, { claude: true, codex: true }, "kept", null, null],
    ["ticks never detected", { onClaude: false, onCodex: true, detectedAt: null }, { claude: false, codex: true }, "marked", { detectedAt: at }, "first start: the person's ticks are kept and marked"],
  ])("%s", async (_w, director, installed, end, written, line) => {
    const { d, merges, lines } = deps(installed);
    expect(await chooseDirector(director, d)).toBe(end);
    expect(merges.map((m) => (m.patch as { director: unknown }).director)).toEqual(written ? [written] : []);
    expect(lines).toEqual(line ? ["[director] " + line] : []);
  });

  it("guards the write by the values it read, and logs a refusal", async () => {
    const { d, lines } = deps({ claude: true, codex: false }, "settings.json changed meanwhile");
    expect(await chooseDirector(null, d)).toBe("refused");
    expect(lines).toEqual(["[director] first start: not written: settings.json changed meanwhile"]);
    const ok = deps({ claude: true, codex: false });
    await chooseDirector([1, 2], ok.d);
    expect(ok.merges[0]!.expected).toEqual({ director: { onClaude: null, onCodex: null, detectedAt: null } });
  });
});

describe("profiles", () => {
  it("the programmer writes its settings, the graphite look, the look's theme and dock", () => {
    const graphite = { "arrange.theme": "github-dark", "arrange.dock": "right", "arrange.dockStyle": "tiles", "arrange.buttons": "minimal", "arrange.showDock": "yes" };
    const w = profileWrites(PROFILES[0]!, graphite, { "github-dark": {} }, { group: "default", dock: "left" });
    expect(w.settings).toEqual({
      term: { typeLikeApp: false },
      agentbar: { folderChips: false },
      profile: "programmer",
      look: "graphite",
      theme: "github-dark",
      window: { showDock: true },
    });
    expect(w.buttons).toEqual({ group: "minimal", dock: "right", dockStyle: "tiles" });
    // A theme that is not there is not written; a group already current is not written again.
    const again = profileWrites(PROFILES[0]!, graphite, {}, { group: "minimal" });
    expect(again.settings.theme).toBeUndefined();
    expect(again.buttons).toEqual({ group: "minimal", dock: "right", dockStyle: "tiles" });
  });
});

describe("the work folder", () => {
  it.each([
    ["/home/a/my work", "'/home/a/my work'"],
    ["/tmp/it's", "'/tmp/it'\\''s'"],
    ["/tmp/$HOME `x` \"q\"", "'/tmp/$HOME `x` \"q\"'"],
    ["/tmp/a\nb", null],
  ])("%j is typed as %s", (folder, quoted) => expect(quoteFolder(folder)).toBe(quoted));

  it("types cd ~ for the home folder", () => {
    expect(cdLine("~")).toBe("cd ~\r");
    expect(cdLine("")).toBe("cd ~\r");
    expect(cdLine("/srv")).toBe("cd '/srv'\r");
  });

  it("remembers folders newest first, without repeats, at most 8", () => {
    expect(rememberFolder(["/a", "/b"], "/b")).toEqual(["/b", "/a"]);
    expect(rememberFolder(["/a"], "~")).toEqual(["/a"]);
    expect(rememberFolder(["1", "2", "3", "4", "5", "6", "7", "8"], "/n")).toHaveLength(8);
    expect(rememberFolder("junk", "/n")).toEqual(["/n"]);
  });
});
