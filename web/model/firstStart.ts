// The first start: the silent choice of the agents a director may use, the
// question of how the person works, and where their work is kept.

export type DirectorEnd = "not known" | "written" | "kept" | "rescued" | "marked" | "refused";

export interface DirectorDeps {
  /** Whether an agent program is installed; anything but a boolean means the core could not say. */
  installed: (key: "claude" | "codex") => Promise<unknown>;
  /** Merges `director` into settings.json, guarded by the expectation; rejects with the core's sentence. */
  merge: (patch: Record<string, unknown>, expected: Record<string, unknown>) => Promise<unknown>;
  log: (line: string) => void;
  now: () => Date;
}

interface Director {
  onClaude: boolean | null;
  onCodex: boolean | null;
  detectedAt: string | null;
}

function readDirector(v: unknown): Director {
  const o = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
  const flag = (x: unknown): boolean | null => (typeof x === "boolean" ? x : null);
  return { onClaude: flag(o.onClaude), onCodex: flag(o.onCodex), detectedAt: typeof o.detectedAt === "string" ? o.detectedAt : null };
}

const NAME = { claude: "Claude", codex: "Codex" } as const;

/** One run of the director's first-start choice, from the settings' `director` value. */
export async function chooseDirector(value: unknown, deps: DirectorDeps): Promise<DirectorEnd> {
  const d = readDirector(value);
  const log = (line: string): void => deps.log("[director] " + line);
  const expected = { director: { onClaude: d.onClaude, onCodex: d.onCodex, detectedAt: d.detectedAt } };
  const write = async (director: Record<string, unknown>): Promise<boolean> => {
    try {
      await deps.merge({ director }, expected);
      return true;
    } catch (err) {
      log(`first start: not written: ${String(err)}`);
      return false;
    }
  };
  const both =
    (d.onClaude === null && d.onCodex === null) || (d.detectedAt === null && d.onClaude === true && d.onCodex === false);
  if (both) {
    const [claude, codex] = await Promise.all([
      deps.installed("claude").catch(() => null),
      deps.installed("codex").catch(() => null),
    ]);
    if (typeof claude !== "boolean" || typeof codex !== "boolean") {
      log("first start: the core did not say which agents are installed; the director's agents are left for the next start");
      return "not known";
    }
    const codexAlone = codex && !claude;
    const choice = { onClaude: !codexAlone, onCodex: codex };
    if (!(await write({ ...choice, detectedAt: deps.now().toISOString() }))) return "refused";
    const on = codexAlone ? "Codex" : codex ? "Claude and Codex" : "Claude";
    log(`first start: Claude ${claude ? "found" : "not found"}, Codex ${codex ? "found" : "not found"}; director on ${on}`);
    return "written";
  }
  let claudeTicked = d.onClaude !== false;
  const codexTicked = d.onCodex === true;
  if (!claudeTicked && !codexTicked) claudeTicked = true;
  const marking = d.detectedAt === null;
  let rescue: { from: "claude" | "codex"; to: "claude" | "codex" } | null = null;
  if (claudeTicked !== codexTicked) {
    const ticked = claudeTicked ? "claude" : "codex";
    const other = claudeTicked ? "codex" : "claude";
    const answer = await deps.installed(ticked).catch(() => null);
    if (answer === false) {
      const otherAnswer = await deps.installed(other).catch(() => null);
      if (otherAnswer === true) rescue = { from: ticked, to: other };
    }
  }
  if (!rescue && !marking) return "kept";
  const director: Record<string, unknown> = {};
  if (rescue) {
    director.onClaude = rescue.to === "claude";
    director.onCodex = rescue.to === "codex";
  }
  if (marking) director.detectedAt = deps.now().toISOString();
  if (!(await write(director))) return "refused";
  if (rescue) {
    log(`${NAME[rescue.from]} is not installed and ${NAME[rescue.to]} is; director on ${NAME[rescue.to]}`);
    return "rescued";
  }
  log("first start: the person's ticks are kept and marked");
  return "marked";
}

export interface Profile {
  name: "programmer" | "agents" | "beginner";
  title: string;
  about: string;
  look: string;
  group: string | null;
  actions: string[];
  settings: Record<string, Record<string, boolean>>;
}

export const PROFILES: readonly Profile[] = [
  {
    name: "programmer",
    title: "I write code myself",
    about: "A quiet window: four icons, your colours, nothing in the way.",
    look: "graphite",
    group: null,
    actions: [],
    settings: { term: { typeLikeApp: false }, agentbar: { folderChips: false } },
  },
  {
    name: "agents",
    title: "I work with agents",
    about: "The full set: agents, pages, the monitor.",
    look: "glass",
    group: null,
    actions: ["panel.files"],
    settings: { term: { typeLikeApp: true }, agentbar: { folderChips: true } },
  },
  {
    name: "beginner",
    title: "I am just starting",
    about: "The essentials, and the guide opens to start with.",
    look: "ocean",
    group: "starter",
    actions: ["help.guide", "block.zoom"],
    settings: {
      fence: { enabled: true, neverDelete: true },
      web: { autoOpenPorts: true },
      term: { typeLikeApp: true },
      agentbar: { folderChips: true },
    },
  },
];

export const profileNamed = (name: string): Profile | undefined => PROFILES.find((p) => p.name === name);

const yes = (v: unknown): boolean => v === true || v === "yes" || v === "true";

/** What choosing a profile writes: the settings patch, and the buttons file when the look arranges the dock. */
export function profileWrites(
  profile: Profile,
  look: Record<string, unknown> | undefined,
  themes: Record<string, unknown>,
  buttons: Record<string, unknown> | undefined,
): { settings: Record<string, unknown>; buttons: Record<string, unknown> | null } {
  const settings: Record<string, unknown> = { ...profile.settings, profile: profile.name, look: profile.look };
  const l = look ?? {};
  const theme = l["arrange.theme"];
  if (typeof theme === "string" && Object.hasOwn(themes, theme)) settings.theme = theme;
  const win: Record<string, unknown> = {};
  if (typeof l["arrange.filesSide"] === "string") win.filesSide = l["arrange.filesSide"];
  for (const k of ["showDock", "showTabbar", "showBlockHeader"]) if (l[`arrange.${k}`] !== undefined) win[k] = yes(l[`arrange.${k}`]);
  if (Object.keys(win).length) settings.window = { ...((settings.window as object) ?? {}), ...win };
  let nextButtons: Record<string, unknown> | null = null;
  const dock = l["arrange.dock"];
  const style = l["arrange.dockStyle"];
  const group = profile.group ?? (typeof l["arrange.buttons"] === "string" ? (l["arrange.buttons"] as string) : null);
  if (dock !== undefined || style !== undefined || group !== null) {
    nextButtons = { ...(buttons ?? {}) };
    if (typeof dock === "string") nextButtons.dock = dock;
    if (typeof style === "string") nextButtons.dockStyle = style;
    const current = typeof buttons?.group === "string" ? buttons.group : "default";
    if (group !== null && group !== current) nextButtons.group = group;
  }
  return { settings, buttons: nextButtons };
}

/** A folder as one word of a shell line, or null for a name no line can carry (a line break). */
export function quoteFolder(folder: string): string | null {
  if (/[\n\r]/.test(folder)) return null;
  return "'" + folder.replace(/'/g, `'\\''`) + "'";
}

/** The line that moves a shell to the chosen folder; `~` and "" mean the home folder. */
export function cdLine(folder: string): string | null {
  if (folder === "" || folder === "~") return "cd ~\r";
  const q = quoteFolder(folder);
  return q === null ? null : `cd ${q}\r`;
}

/** `window.recentFolders` with the chosen folder first, without repeats, at most 8; `~` changes nothing. */
export function rememberFolder(list: unknown, folder: string): string[] {
  const old = Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : [];
  if (folder === "~" || folder === "") return old;
  return [folder, ...old.filter((f) => f !== folder)].slice(0, 8);
}

/** A path shown with the home part as "~". */
export function tildeOf(path: string, home: string): string {
  if (!home) return path;
  if (path === home) return "~";
  return path.startsWith(home.endsWith("/") ? home : home + "/") ? "~" + path.slice(home.replace(/\/$/, "").length) : path;
}
