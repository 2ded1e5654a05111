// Applies the theme and look to the document's root as CSS properties.
import { lookProperties } from "../../model/colour";

let applied = new Set<string>();

export function applyLook(root: HTMLElement, theme: Record<string, unknown> | undefined, look: Record<string, unknown> | undefined): void {
  const props = lookProperties(theme, look);
  const now = new Set<string>();
  for (const [name, value] of props) {
    if (value === null) root.style.removeProperty(name);
    else {
      root.style.setProperty(name, value);
      now.add(name);
    }
  }
  // Properties of an earlier theme that this one does not set go away.
  for (const name of applied) if (!now.has(name)) root.style.removeProperty(name);
  applied = now;
  root.classList.toggle("theme-light", theme?.light === true);
}

/** The system the window runs on, as the frame's class names it. */
export function platformOf(userAgent: string): "macos" | "windows" | "linux" {
  if (userAgent.includes("Mac OS X")) return "macos";
  if (userAgent.includes("Windows")) return "windows";
  return "linux";
}
