// The terminal lab: terminal blocks on their own, without the window's frame,
// for the end-to-end tests and the benchmarks, and bare xterm.js terminals to
// measure the blocks against.
//   lab.html?blocks=2              terminal blocks 1 and 2 of this window's store
//   lab.html?blocks=1&view=run:…   block 1 as a run block
//   lab.html?bare=20               twenty bare terminals, fed by the page
//   lab.html?bare=1&attach=main:9  one bare terminal on a block's session, with a block's flow control
//   …&probe=1                      counts where the page's time goes (see probe.ts)
import { createRoot } from "react-dom/client";
import { Terminal } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import "@xterm/xterm/css/xterm.css";
import { TerminalBlock } from "../terminal/TerminalBlock";
import { openStartGate } from "../terminal/gate";
import { runs, terminals } from "../terminal/registry";
import { listen, command } from "../shell";
import { createAppStore, leaves } from "../../model";
import { FlowWriter } from "../../model/terminal/flow";
import { useSyncExternalStore } from "react";
import { installProbe } from "./probe";

const q = new URLSearchParams(location.search);
const root = document.getElementById("root")!;
document.body.style.cssText = "margin:0;background:#1e1e1e;height:100vh;overflow:hidden";
root.style.cssText = "display:grid;height:100vh;gap:2px;grid-template-columns:repeat(auto-fit,minmax(300px,1fr));grid-auto-rows:minmax(120px,1fr)";

declare global {
  interface Window {
    __lab: Record<string, unknown>;
  }
}

function blocksPage(count: number): void {
  const store = createAppStore();
  const view = q.get("view");
  for (let i = 1; i < count; i++) store.getState().splitBlock("right");
  if (view) store.getState().setView(1, view);
  store.getState().selectBlock(1);
  // Nothing to restore on this page: blocks start at once.
  openStartGate();
  function Lab() {
    const state = useSyncExternalStore(store.subscribe, store.getState);
    const tab = state.tabs.find((t) => t.id === state.activeTab)!;
    return (
      <>
        {leaves(tab.root).map((b) => (
          <div key={b.id} style={{ minHeight: 0, minWidth: 0 }}>
            <TerminalBlock block={b} tabId={tab.id} active={b.id === state.activeBlock} visible={true} store={store} />
          </div>
        ))}
      </>
    );
  }
  createRoot(root).render(<Lab />);
  window.__lab = { terminals, runs, store };
}

function barePage(count: number): void {
  const made: Terminal[] = [];
  for (let i = 0; i < count; i++) {
    const el = document.createElement("div");
    el.style.cssText = "min-height:0;min-width:0";
    root.appendChild(el);
    const term = new Terminal({ scrollback: 10000, fontSize: 14 });
    term.open(el);
    // Fitted to its place as a block is, so that both sides draw the same rows and columns.
    const fit = new FitAddon();
    term.loadAddon(fit);
    fit.fit();
    made.push(term);
  }
  const attach = q.get("attach");
  if (attach) {
    const term = made[0]!;
    // The same flow control as a block's, so that neither side loses a flood.
    const out = new FlowWriter(term);
    void (async () => {
      await listen<string>(`pty://output/${attach}`, (e) => out.write(e.payload));
      await listen<string>(`pty://replay/${attach}`, (e) => out.write(e.payload));
      term.onData((data) => void command("pty_write", { id: attach, data }).catch(() => undefined));
      await command("pty_page_start", {});
      await command("pty_spawn", { id: attach, cols: term.cols, rows: term.rows });
    })();
  }
  window.__lab = { bare: made };
}

const blocks = q.get("blocks");
if (blocks) blocksPage(Math.max(1, Number(blocks)));
else barePage(Number(q.get("bare") ?? "1"));
if (q.get("probe")) {
  const lab = window.__lab as { terminals?: typeof terminals; bare?: Terminal[]; probe?: unknown };
  lab.probe = installProbe(() => (lab.terminals ? lab.terminals.get(1)?.terminal : lab.bare?.[0]));
}
