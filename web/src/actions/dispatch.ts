// The window's actions. The full vocabulary and its dispatcher come with the
// actions; this runs the ones the page frame owns and says plainly which are
// not built yet.
import type { PageRuntime } from "../shell/runtime";

export async function act(page: PageRuntime, id: string): Promise<void> {
  if (!page.config) return;
  const [word, arg] = splitAction(id);
  switch (word) {
    case "app.refresh":
      page.redraw();
      return;
    case "changes.show":
    case "app.version":
      page.showChanges();
      return;
    case "changes.close":
      await page.closeChanges();
      return;
    case "profile.ask":
      page.askProfile();
      return;
    case "profile.set":
      await page.chooseProfile(arg ?? "");
      return;
  }
  page.log(`actions: ${id} is not built yet`);
}

function splitAction(id: string): [string, string | undefined] {
  const bare = id.split("@")[0]!;
  const at = bare.indexOf(":");
  return at < 0 ? [bare, undefined] : [bare.slice(0, at), bare.slice(at + 1)];
}
