// The project badge at the head of the tabs bar: when it shows and what it reads.

/** The badge shows with two or more saved projects, or in the main window with its one. */
export function projectBadgeShown(saved: number, mainWindow: boolean): boolean {
  return saved >= 2 || (mainWindow && saved === 1);
}

/** The window's project name, else the last part of the active block's folder, else null (the caller says "Project"). */
export function projectBadgeName(project: string | null, folder: string | null | undefined): string | null {
  if (project) return project;
  const last = (folder ?? "").replace(/\/+$/, "").split("/").pop();
  return last ? last : null;
}

/** The core's project list as names; null when the answer is not a list, so the badge keeps its last one. */
export function projectNames(answer: unknown): string[] | null {
  if (!Array.isArray(answer)) return null;
  return answer.filter((n): n is string => typeof n === "string" && n !== "");
}
