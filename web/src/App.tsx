// The root view: "Reading settings…" until the configuration is read, then
// the frame, all inside the window's own broken-view boundary.
import { useEffect } from "react";
import { Boundary } from "./frame/Boundary";
import { Frame } from "./frame/Frame";
import { PageContext, usePage } from "./shell/context";
import type { PageRuntime } from "./shell/runtime";

function Root() {
  const page = usePage();
  useEffect(() => page.start(), [page]);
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
