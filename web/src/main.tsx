import { createRoot } from "react-dom/client";
import { App } from "./App";
import { catchPageErrors, createPage, fontReady, pageListeners, quietTextFields } from "./shell/boot";
import { act } from "./actions/dispatch";
import "./styles.css";

const page = createPage();
page.mark("script");
(globalThis as { __SORVIN_PAGE__?: unknown }).__SORVIN_PAGE__ = page;
// The window's actions, for the end-to-end tests and the developer console, as the keys and menus run them.
(globalThis as { __SORVIN_ACT__?: unknown }).__SORVIN_ACT__ = (id: string) => act(page, id);
catchPageErrors(page);
quietTextFields(document);
pageListeners(page);
void fontReady().then(() => {
  const root = document.getElementById("root");
  if (root) createRoot(root).render(<App page={page} />);
});
