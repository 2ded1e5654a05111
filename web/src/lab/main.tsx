// The terminal lab: terminal blocks on their own, without the window's frame,
// for the end-to-end tests and the benchmarks, and bare xterm.js terminals to
// measure the blocks against.
//   lab.html?blocks=7,8            terminal blocks 7 and 8 of this window
//   lab.html?blocks=7&view=run:…   a run block
//   lab.html?bare=20               twenty bare terminals, fed by the page
//   lab.html?bare=1&attach=main:9  one bare terminal on a block's session
import { createRoot } from "react-dom/client";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { TerminalBlock } from "../terminal/TerminalBlock";
import { openStartGate } from "../terminal/gate";
import { runs, terminals } from "../terminal/registry";
import { invoke, listen } from "../shell";
import type { BlockNode } from "../../model";

const q = new URLSearchParams(location.search);
const root = document.getElementById("root")!;
document.body.style.cssText = "margin:0;background:#1e1e1e;height:100vh;overflow:hidden";
root.style.cssText = "display:grid;height:100vh;gap:2px;grid-template-columns:repeat(auto-fit,minmax(300px,1fr));grid-auto-rows:minmax(120px,1fr)";

declare global {
  interface Window {
    __lab: Record<string, unknown>;
  }
}

function blocksPage(ids: number[]): void {
  const view = q.get("view") ?? undefined;
  const nodes: BlockNode[] = ids.map((id) => ({ kind: "block", id, view, running: null, tree: [] }));
  // Nothing to restore on this page: blocks start at once.
  openStartGate();
  createRoot(root).render(
    <>
      {nodes.map((b, i) => (
        <div key={b.id} style={{ minHeight: 0, minWidth: 0 }}>
          <TerminalBlock block={b} tabId={1} active={i === 0} visible={true} />
        </div>
      ))}
    </>,
  );
  window.__lab = { terminals, runs };
}

function barePage(count: number): void {
  const made: Terminal[] = [];
  for (let i = 0; i < count; i++) {
    const el = document.createElement("div");
    el.style.cssText = "min-height:0;min-width:0";
    root.appendChild(el);
    const term = new Terminal({ scrollback: 10000, fontSize: 14 });
    term.open(el);
    made.push(term);
  }
  const attach = q.get("attach");
  if (attach) {
    const term = made[0]!;
    void (async () => {
      await listen<string>(`pty://output/${attach}`, (e) => term.write(e.payload));
      await listen<string>(`pty://replay/${attach}`, (e) => term.write(e.payload));
      term.onData((data) => void invoke("pty_write", { id: attach, data }).catch(() => undefined));
      await invoke("pty_page_start");
      await invoke("pty_spawn", { id: attach, cols: term.cols, rows: term.rows });
    })();
  }
  window.__lab = { bare: made };
}

const blocks = q.get("blocks");
if (blocks) blocksPage(blocks.split(",").map(Number).filter((n) => n > 0));
else barePage(Number(q.get("bare") ?? "1"));
