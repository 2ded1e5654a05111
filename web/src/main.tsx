import { createRoot } from "react-dom/client";
import { App } from "./App";
import { catchPageErrors, createPage, fontReady, pageListeners, quietTextFields } from "./shell/boot";
import "./styles.css";

const page = createPage();
page.mark("script");
(globalThis as { __SORVIN_PAGE__?: unknown }).__SORVIN_PAGE__ = page;
catchPageErrors(page);
quietTextFields(document);
pageListeners(page);
void fontReady().then(() => {
  const root = document.getElementById("root");
  if (root) createRoot(root).render(<App page={page} />);
});
