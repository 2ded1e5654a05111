// The root view: "Reading settings…" until the configuration is read, then
// the frame, all inside the window's own broken-view boundary.
import { useEffect } from "react";
import { Boundary } from "./frame/Boundary";
import { Frame } from "./frame/Frame";
import { PageContext, usePage } from "./shell/context";
import type { PageRuntime } from "./shell/runtime";
import { takeInbox } from "./shell/boot";
import { installKeys } from "./actions/keys";
import { followPluginPanels } from "./actions/plugins";
import { followTaskNames } from "./actions/tabs";

function Root() {
  const page = usePage();
  useEffect(() => page.start(), [page]);
  useEffect(() => page.mark(page.config ? "frame" : "loading"), [page, page.config]);
  useEffect(() => {
    if (page.config) void takeInbox(page);
  }, [page, page.config !== null]);
  useEffect(() => (page.config ? installKeys(page) : undefined), [page, page.config !== null]);
  useEffect(() => (page.config && !page.isPage ? followPluginPanels(page) : undefined), [page, page.config !== null]);
  useEffect(() => (page.config && !page.isPage ? followTaskNames(page) : undefined), [page, page.config !== null]);
  // Untranslated on purpose: no table is loaded before the first read.
  if (!page.config) return <div className="loading">Reading settings…</div>;
  return <Frame />;
}

export function App({ page }: { page: PageRuntime }) {
  return (
    <PageContext.Provider value={page}>
      <Boundary what="the window">
        <Root />
      </Boundary>
    </PageContext.Provider>
  );
}
