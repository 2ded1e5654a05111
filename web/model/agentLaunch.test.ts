import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";

import {
  agentOfBlock,
  agentReady,
  asideLine,
  hireLine,
  menuRestart,
  menuSend,
  optionOffered,
  processMatches,
  replyText,
  restartLine,
  shellArg,
  singleQuote,
  typedText,
  type Member,
} from "./agentLaunch";
import type { AgentSpec, Agents } from "./types";

// The shipped agents' entries as far as these rules read them.
const claude: AgentSpec = {
  label: "Claude",
  detect: ["claude", "claude-code"],
  start: "claude\n",
  closed: ["--settings", '{"crossSessionInbound":"refuse"}', "--disallowedTools=SendMessage,ListAgents"],
  hire: {
    start: "claude",
    name: "--name",
    model: "--model",
    effort: "--effort",
    advisor: "--advisor",
    role: "--append-system-prompt-file",
    mode: {
      flag: "--permission-mode",
      auto: "auto",
      manual: "manual",
      accept: "acceptEdits",
      plan: "plan",
      bypass: "bypassPermissions",
    },
  },
  continue: "--continue",
  resume: "--resume {}",
  aside: "/btw {}\n",
  asks: ["Yes, I trust this folder", "Is this a project you created or one you trust", "Do you want[^\\n]*\\?"],
  says: {
    mark: "^\\s*[⏺●]\\s",
    noise: ["^\\s*[✻✢✳✶✽✺·]\\s", "^\\s*⏸", "^\\s*⎿", "^\\s*Read \\d+ files?,"],
    ready: "^\\s*❯[\\s\\u00a0]*$",
    input: "^\\s*❯[\\s\\u00a0]?(.*?)\\s*$",
    placeholder: '^Try "',
    pasted: "^\\[Pasted text #\\d+[^\\]]*\\]$",
  },
};

const addDirs = [
  "--add-dir",
  "{git}/objects",
  "--add-dir",
  "{refs}",
  "--add-dir",
  "{reflogs}",
  "--add-dir",
  "{gitdir}",
  "--add-dir",
  "{inbox}",
  "-c",
  "sandbox_workspace_write.network_access=true",
];
const codex: AgentSpec = {
  label: "Codex",
  detect: ["codex"],
  start: "codex\n",
  closed: ["-c", 'notify=["{notify}", "--member"]', "-c", "features.agent_message_board=false"],
  trusted: ["-c", "projects={ '{here}' = { trust_level = \"trusted\" } }"],
  hire: {
    start: "codex",
    model: "-m",
    effort: "-c model_reasoning_effort=",
    mode: {
      flag: "",
      default: "auto",
      auto: ["-s", "workspace-write", "-a", "never", ...addDirs],
      manual: ["-s", "workspace-write", "-a", "on-request", ...addDirs],
      accept: ["-s", "workspace-write", "-a", "never", ...addDirs],
      plan: ["-s", "read-only", "-a", "on-request"],
      bypass: ["-s", "workspace-write", "-a", "never", ...addDirs],
    },
  },
  continue: "resume --last",
  resume: "resume {}",
};
const ollama: AgentSpec = { label: "Ollama", detect: ["ollama"], start: "ollama run llama3\n" };
const agents: Agents = { claude, codex, ollama };

// What a real shell makes of a line: the words it hands to the program.
function shellWords(line: string, cwd?: string, env: Record<string, string> = {}): string[] {
  const out = execFileSync("bash", ["-c", `set -- ${line}; printf '%s\\0' "$@"`], {
    cwd,
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", HOME: "/home/someone", ...env },
    encoding: "utf8",
  });
  return out.split("\0").slice(0, -1);
}

describe("which agent a block runs", () => {
  it.each([
    ["codex", "codex", true],
    ["codex-aarch64-apple-darwin", "codex", true],
    ["codex-x86_64-unknown-linux-musl", "codex", true],
    ["codex-x86_64-linux", "codex", false],
    ["codex-cli", "codex", false],
    ["codexx", "codex", false],
    ["Claude", "claude", true],
    ["claude.exe", "claude", true],
    ["codex-arm64--x", "codex", false],
  ])("%s against %s: %s", (name, detect, matches) => {
    expect(processMatches(name, detect)).toBe(matches);
  });

  it("tries the process names in order, then the running program, and the agents in their order", () => {
    expect(agentOfBlock(["bash", "node", "claude"], null, agents)).toBe("claude");
    expect(agentOfBlock(["bash"], "codex", agents)).toBe("codex");
    expect(agentOfBlock(["ollama", "claude"], null, agents)).toBe("ollama");
    expect(agentOfBlock(["bash", "vim"], "vim", agents)).toBeNull();
  });
});

describe("quoting what reaches the shell", () => {
  it.each([
    ["plain", "plain"],
    ["it's", "it's"],
    ["$(touch /tmp/x) `id` \"q\" \\", "$(touch /tmp/x) `id` \"q\" \\"],
    ["", ""],
  ])("%j stays one word", (text, word) => {
    expect(shellWords(singleQuote(text))).toEqual([word]);
  });

  it("writes a single quote as the four characters '\\''", () => {
    expect(singleQuote("it's")).toBe("'it'\\''s'");
  });

  it("makes {git}/objects one double-quoted word that the shell works out in the member's folder", () => {
    const word = shellArg("{git}/objects");
    expect(word.startsWith('"$(git rev-parse --path-format=absolute --git-common-dir')).toBe(true);
    expect(word.endsWith('/objects"')).toBe(true);
    // Outside a repository it falls back to the folder itself.
    const dir = execFileSync("mktemp", ["-d"], { encoding: "utf8" }).trim();
    expect(shellWords(word, dir)).toEqual([`${dir}/objects`]);
  });

  it("escapes the literal parts around a placeholder", () => {
    const word = shellArg('a "$x" `b` {inbox}');
    expect(shellWords(word, undefined, { SORVIN_CONFIG: "/cfg" })).toEqual(['a "$x" `b` /cfg/inbox']);
    expect(shellWords(shellArg("{notify}"))).toEqual(["/home/someone/.config/sorvin/bin/codex-notify.sh"]);
  });

  it("gives the branch's refs folder inside the common git folder, made on the way", () => {
    const dir = execFileSync("mktemp", ["-d"], { encoding: "utf8" }).trim();
    execFileSync("git", ["init", "-q", "-b", "team/one", dir]);
    const [refs] = shellWords(shellArg("{refs}"), dir);
    expect(refs).toBe(`${dir}/.git/refs/heads/team`);
    const [logs] = shellWords(shellArg("{reflogs}"), dir);
    expect(logs).toBe(`${dir}/.git/logs/refs/heads/team`);
    expect(execFileSync("test", ["-d", logs!]).toString()).toBe("");
  });

  it("deletes single quotes from the physical folder in {here}", () => {
    const base = execFileSync("mktemp", ["-d"], { encoding: "utf8" }).trim();
    const dir = `${base}/it's`;
    execFileSync("mkdir", [dir]);
    const [arg] = shellWords(shellArg("projects={ '{here}' = { trust_level = \"trusted\" } }"), dir);
    expect(arg).toBe(`projects={ '${base}/its' = { trust_level = "trusted" } }`);
  });
});

describe("a team member's launch line", () => {
  const cases: Array<{ what: string; spec: AgentSpec; member: Member; program?: string; words: string[] }> = [
    {
      what: "a Claude member in mode accept gets the quoted acceptEdits and the closed arguments last",
      spec: claude,
      member: { name: "Ann", model: "opus", mode: "accept" },
      program: "/opt/bin/claude",
      words: [
        "/opt/bin/claude",
        "--name",
        "Ann",
        "--model",
        "opus",
        "--permission-mode",
        "acceptEdits",
        "--settings",
        '{"crossSessionInbound":"refuse"}',
        "--disallowedTools=SendMessage,ListAgents",
      ],
    },
    {
      what: "a Codex member in plan mode reads only, with no --add-dir",
      spec: codex,
      member: { model: "gpt-5", effort: "high", mode: "plan" },
      words: [
        "codex",
        "-m",
        "gpt-5",
        "-c",
        "model_reasoning_effort=high",
        "-s",
        "read-only",
        "-a",
        "on-request",
        "-c",
        "notify=[\"/home/someone/.config/sorvin/bin/codex-notify.sh\", \"--member\"]",
        "-c",
        "features.agent_message_board=false",
      ],
    },
    {
      what: "a member whose mode has no entry gets the default mode",
      spec: codex,
      member: { mode: "flying" },
      words: ["codex", "-s", "workspace-write", "-a", "never"],
    },
    {
      what: "an agent without hire gets only its start, with the program's path",
      spec: ollama,
      member: { name: "x", model: "llama3" },
      program: "/usr/local/bin/ollama",
      words: ["/usr/local/bin/ollama", "run", "llama3"],
    },
  ];
  it.each(cases)("$what", ({ spec, member, program, words }) => {
    const r = hireLine(spec, member, program);
    if (!("line" in r)) throw new Error(JSON.stringify(r));
    const got = shellWords(r.line);
    expect(got.slice(0, words.length)).toEqual(words);
  });

  it("keeps the value of an assignment from running", () => {
    const r = hireLine({ hire: { start: "FOO=$(touch${IFS}/tmp/sorvin-pwned) codex" } }, {}, "/bin/codex");
    if (!("line" in r)) throw new Error("refused");
    expect(r.line).toBe("FOO='$(touch${IFS}/tmp/sorvin-pwned)' '/bin/codex'");
  });

  it("puts the trusted arguments before the closed ones for a member in a copy", () => {
    const r = hireLine(codex, { mode: "plan", inCopy: true });
    if (!("line" in r)) throw new Error("refused");
    const trustedAt = r.line.indexOf("projects=");
    expect(trustedAt).toBeGreaterThan(r.line.indexOf("on-request"));
    expect(trustedAt).toBeLessThan(r.line.indexOf("notify="));
  });

  it("gives Claude the window's status line inside its --settings object when asked", () => {
    const r = hireLine(claude, { statusLine: true });
    if (!("line" in r)) throw new Error("refused");
    const words = shellWords(r.line);
    const settings = JSON.parse(words[words.indexOf("--settings") + 1]!);
    expect(settings).toEqual({
      crossSessionInbound: "refuse",
      statusLine: { type: "command", command: '"$SORVIN_CONFIG/bin/statusline.sh"' },
    });
  });

  it.each([
    ["an option word with a space", { ...claude, hire: { start: "claude", model: "--model x" } }, {}, "hire.model"],
    ["a flag with a shell operator", { ...claude, hire: { start: "claude", mode: { flag: "--p;rm" } } }, {}, "hire.mode.flag"],
  ])("refuses %s in the hire", (_what, spec, member, key) => {
    const r = hireLine(spec as AgentSpec, { name: "Bo", ...member });
    expect(r).toMatchObject({ refused: "{member} was not hired: {reason}; fix the agent's hire in agents.json" });
    if ("values" in r) {
      expect(r.values.member).toBe("Bo");
      expect(r.values.reason).toContain(`its ${key} `);
      expect(r.values.reason).toContain("is not one plain option word");
    }
  });

  it.each([
    ["-c model_reasoning_effort=", true],
    ["--append-system-prompt-file", true],
    ["-m", true],
    ["--x=", true],
    ["-c a b=", false],
    ["model", false],
  ])("the option word %j passes: %s", (word, passes) => {
    const r = hireLine({ hire: { start: "x", model: word } }, { model: "m" });
    expect("line" in r).toBe(passes);
  });

  it.each<[string, Member, string]>([
    ["a model of two words", { model: "opus 4" }, "the {key} must be one word of letters, digits and . - : [ ]"],
    ["an effort with a quote", { effort: "hi'gh" }, "the {key} must be one word of letters, digits and . - : [ ]"],
    ["a name with a line feed", { name: "a\nb" }, "a member's name cannot carry a control character"],
    ["a role path with a tab", { role: "/r\t.md" }, "a role file's path cannot carry a control character"],
  ])("refuses %s", (_what, member, sentence) => {
    expect(hireLine(claude, member)).toMatchObject({ refused: sentence });
  });

  it("accepts a model like opus[1m] and quotes it", () => {
    const r = hireLine(claude, { model: "opus[1m]" });
    if (!("line" in r)) throw new Error("refused");
    expect(shellWords(r.line)).toContain("opus[1m]");
  });
});

describe("restart lines", () => {
  it.each([
    ["continue", claude, { kind: "continue" } as const, "claude --continue\r"],
    ["new", claude, { kind: "new" } as const, "claude\r"],
    ["resume", codex, { kind: "resume", session: "019a-77" } as const, "codex resume '019a-77'\r"],
    ["a resume id that would run a command", claude, { kind: "resume", session: "x;reboot" } as const, "claude --resume 'x;reboot'\r"],
  ])("%s", (_what, spec, how, line) => {
    expect(restartLine("claude", spec, how)).toBe(line);
  });

  it("uses the id without a start and has nothing without continue", () => {
    expect(restartLine("mine", { continue: "-c" }, { kind: "continue" })).toBe("mine -c\r");
    expect(restartLine("ollama", ollama, { kind: "continue" })).toBeNull();
  });
});

describe("side questions and menus", () => {
  it("flattens the question and sends Return", () => {
    expect(asideLine(claude, "Claude", "  why\u0007 is\n\nthis  slow? ")).toEqual({ line: "/btw why is this slow?\r" });
    expect(asideLine(claude, "Claude", " \n ")).toMatchObject({ refused: "an empty question" });
    expect(asideLine(codex, "Codex", "x")).toMatchObject({ refused: "{agent} has no command for a question beside the work", values: { agent: "Codex" } });
  });

  it.each([
    ["claude-opus-4-5", true],
    ["claude-sonnet-4", true],
    ["claude-haiku-4-5", false],
    ["claude-3-5-haiku", false],
    ["gpt-5", false],
  ])("ultracode for %s: %s", (model, offered) => {
    const option = { value: "ultracode", on: ["opus", "fable", "sonnet", "haiku"], except: ["haiku-4", "3-haiku", "3-5-haiku"] };
    expect(optionOffered(option, model)).toBe(offered);
    expect(optionOffered({ value: "low" }, model)).toBe(true);
  });

  it("fills a menu's send and restarts with a quoted value", () => {
    expect(menuSend("/model  {model}\t{}\n", "high", "gpt-5")).toBe("/model gpt-5 high\r");
    expect(menuRestart("ollama run {}", "llama3:latest;x")).toBe("ollama run 'llama3:latest;x'\r");
  });
});

describe("reading the screen", () => {
  const prompt = ["─".repeat(40), "❯ ", "─".repeat(40), "  ? for shortcuts"];

  it("is ready at an empty prompt, or one showing only its placeholder", () => {
    expect(agentReady(["● Done.", ...prompt].join("\n"), claude)).toBe(true);
    expect(agentReady(['❯ Try "fix the tests"'].join("\n"), claude)).toBe(true);
    expect(agentReady(["✻ Thinking…", "❯ more"].join("\n"), claude)).toBe(false);
    expect(agentReady("anything", ollama)).toBe(true);
  });

  it("is not ready while it asks, and a question above the empty prompt is not asking", () => {
    const asking = ["Do you want to make this edit?", "❯ 1. Yes", "  2. No"].join("\n");
    expect(agentReady(asking, claude)).toBe(false);
    const answered = ["Do you want to make this edit?", "● Edited.", ...prompt].join("\n");
    expect(agentReady(answered, claude)).toBe(true);
  });

  it.each([
    ["❯ fix the tests", { text: "fix the tests", pasted: false }],
    ['❯ Try "refactor"', { text: "", pasted: false }],
    ["❯ [Pasted text #2 +40 lines]", { text: "[Pasted text #2 +40 lines]", pasted: true }],
    ["nothing typed here", null],
  ])("typed text of %j", (line, typed) => {
    expect(typedText(["● hello", line, "─".repeat(10)].join("\n"), claude)).toEqual(typed);
  });

  it("reads the reply after the message: mark removed, noise and borders left out, blank runs made one", () => {
    const screen = [
      "❯ what is in the log folder?",
      "● Reading it now.",
      "  ⎿ Read 3 files",
      "● The log folder holds",
      "",
      "",
      "  │ three files │",
      "✻ Baked for 3s",
      "",
      ...prompt,
    ].join("\n");
    expect(replyText(screen, claude, "what is in the log folder?")).toBe("The log folder holds\n\nthree files");
    expect(replyText("❯ hi\nno mark here\n" + prompt.join("\n"), claude, "hi")).toBeNull();
  });

  it("cuts a long reply to 2000 characters", () => {
    const screen = ["❯ go", "● " + "x".repeat(3000), ...prompt].join("\n");
    expect(replyText(screen, claude, "go")).toHaveLength(2000);
  });
});
