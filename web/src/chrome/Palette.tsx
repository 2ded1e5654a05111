// The command palette: everything the window can do, filtered as the person
// types, with the agents that most need the person above the list while
// nothing is typed. And the file palette of the same look.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useApp, usePage, useT } from "../shell/context";
import { act } from "../actions/dispatch";
import { claimKey } from "../actions/keys";
import { boardRows, goToRow } from "../actions/board";
import { haystacks, matchMade, paletteList, type PaletteRow } from "../../model/actions/palette";
import { displayKey, keyShownFor } from "../../model/actions/keyString";
import type { BoardRow } from "../../model/actions/board";
import "./palette.css";

const AGENT_ROWS = 6;
/** The height of one list row, fixed so that only the rows in view need drawing. */
const ROW = 26;

export function Palettes() {
  const commands = useApp((s) => s.commands);
  const files = useApp((s) => s.filePalette);
  return (
    <>
      {commands && <CommandPalette />}
      {files && <FilePalette />}
    </>
  );
}

/** The digits the native menu leaves free for the palette; read on mount and when keys.json changes. */
function useMenuDigits(keys: unknown): number[] {
  const page = usePage();
  const [digits, setDigits] = useState<number[]>([]);
  useEffect(() => {
    let live = true;
    page.call("menu_digits", {}).then(
      (d) => live && setDigits(Array.isArray(d) ? d.filter((x): x is number => typeof x === "number") : []),
      () => live && setDigits([]),
    );
    return () => {
      live = false;
    };
  }, [page, keys]);
  return digits;
}

function ago(since: number | null, t: (s: string, ...v: unknown[]) => string): string {
  if (since === null) return "";
  const s = Math.max(0, Math.round((Date.now() - since) / 1000));
  if (s < 60) return t("{0} s", s);
  if (s < 3600) return t("{0} min", Math.floor(s / 60));
  return t("{0} h", Math.floor(s / 3600));
}

function CommandPalette() {
  const page = usePage();
  const { t } = useT();
  const config = page.config!;
  const keys = (config.keys ?? {}) as Record<string, unknown>;
  const sshHosts = useApp((s) => s.sshHosts);
  const tabsCount = useApp((s) => s.tabs.length);
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const digits = useMenuDigits(keys);

  const list = useMemo(() => {
    const win = (config.settings.window ?? {}) as Record<string, unknown>;
    return paletteList({
      recentFolders: Array.isArray(win.recentFolders) ? win.recentFolders : [],
      home: typeof config.home === "string" ? config.home : "",
      sshHosts,
      agents: (config.agents ?? {}) as Record<string, { label?: unknown; start?: unknown }>,
      t: (s, ...v) => page.lang.t(s, ...v),
    });
    // The list is made from the configuration as it is when handed over.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [config]);
  const shown = (r: PaletteRow) => (r.ready ? r.label : t(r.label));
  const hay = useMemo(() => haystacks(list, shown), [list, page.lang.code]);
  const rows = useMemo(() => matchMade(list, hay, query), [list, hay, query]);

  // The agent rows are fixed for one opening; the board reads the other windows again meanwhile.
  const [agentRows] = useState<BoardRow[]>(() => boardRows(page).slice(0, AGENT_ROWS));
  const [tabsAtOpen] = useState(tabsCount);
  useEffect(() => page.readOtherStates(), [page]);
  const agentsShown = query === "" ? agentRows : [];
  const offered = (p: number): boolean => {
    const bound = keys[`cmd+${p}`];
    return (bound === undefined || bound === `tab.${p}`) && (p <= tabsAtOpen || digits.includes(p));
  };

  const close = () => page.store.getState().closeCommands();
  const goAgent = async (row: BoardRow) => {
    if (await goToRow(page, row)) close();
  };
  const runRow = (row: PaletteRow) => {
    close();
    void act(page, row.action);
  };
  const runSelected = () => {
    if (selected < agentsShown.length) void goAgent(agentsShown[selected]!);
    else {
      const row = rows[selected - agentsShown.length];
      if (row) runRow(row);
    }
  };

  useEffect(() => {
    if (agentsShown.length === 0) return;
    const releases: Array<() => void> = [];
    agentsShown.forEach((row, i) => {
      if (offered(i + 1)) releases.push(claimKey(`cmd+${i + 1}`, () => void goAgent(row)));
    });
    void page.call("palette_rows", { count: agentsShown.length }).catch(() => undefined);
    return () => {
      for (const r of releases) r();
      void page.call("palette_rows", { count: 0 }).catch(() => undefined);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [agentsShown.length, keys, digits]);

  useEffect(() => {
    const t = setTimeout(() => field.current?.focus(), 0);
    // Escape is the palette's before anything else while it is open.
    const esc = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      close();
    };
    window.addEventListener("keydown", esc, true);
    return () => {
      clearTimeout(t);
      window.removeEventListener("keydown", esc, true);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Only the rows in view are drawn, so a keystroke costs the same over ten rows or ten thousand.
  const [scroll, setScroll] = useState(0);
  const height = listRef.current?.clientHeight || 440;
  const first = Math.max(0, Math.floor(scroll / ROW) - 8);
  const last = Math.min(rows.length, Math.ceil((scroll + height) / ROW) + 8);
  useLayoutEffect(() => {
    // The selected list row is scrolled just into view.
    const el = listRef.current;
    const i = selected - agentsShown.length;
    if (!el || i < 0) return;
    if (i * ROW < el.scrollTop) el.scrollTop = i * ROW;
    else if ((i + 1) * ROW > el.scrollTop + el.clientHeight) el.scrollTop = (i + 1) * ROW - el.clientHeight;
    setScroll(el.scrollTop);
  }, [selected, query]);

  const total = agentsShown.length + rows.length;
  const onKey = (e: React.KeyboardEvent) => {
    const next = e.key === "ArrowDown" || (e.ctrlKey && e.key === "n");
    const prev = e.key === "ArrowUp" || (e.ctrlKey && e.key === "p");
    if (next) setSelected((i) => Math.min(i + 1, Math.max(0, total - 1)));
    else if (prev) setSelected((i) => Math.max(i - 1, 0));
    else if (e.key === "Enter") runSelected();
    else return;
    e.preventDefault();
  };

  return (
    <div className="cmd-veil" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="cmd" role="dialog" aria-label={t("Commands")}>
        <input
          ref={field}
          className="cmd-field"
          placeholder={t("What do you want to do?")}
          spellCheck={false}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value);
            setSelected(0);
          }}
          onKeyDown={onKey}
        />
        {agentsShown.length > 0 && (
          <div className="cmd-agents" role="group" aria-label={t("Agents, the waiting first")}>
            {agentsShown.map((row, i) => (
              <div
                key={`${row.window ?? ""}:${row.block}`}
                className={`cmd-row cmd-agent cmd-agent-${row.standing}${selected === i ? " on" : ""}`}
                data-block={row.block}
                data-window={row.window ?? ""}
                title={row.asked}
                onMouseMove={() => setSelected(i)}
                onClick={() => void goAgent(row)}
              >
                <span className="cmd-light" />
                <span className="cmd-label">
                  {row.window !== null && <span className="board-window">{row.window}</span>}
                  {row.team?.name ?? row.tab}
                </span>
                <span className="cmd-standing">
                  {(config.agents as Record<string, { label?: string }> | undefined)?.[row.agent]?.label ?? row.agent} · {t(row.standing)}
                  {row.since !== null ? ` · ${ago(row.since, t)}` : ""}
                </span>
                {offered(i + 1) && <span className="cmd-key">{displayKey(`cmd+${i + 1}`)}</span>}
                <span className="cmd-asked">{row.asked}</span>
              </div>
            ))}
          </div>
        )}
        <div className="cmd-list" ref={listRef} onScroll={(e) => setScroll(e.currentTarget.scrollTop)}>
          <div style={{ height: first * ROW }} />
          {rows.slice(first, last).map((row, k) => {
            const i = first + k;
            const at = agentsShown.length + i;
            const key = keyShownFor(keys, row.action);
            return (
              <div
                key={row.action}
                className={`cmd-row${selected === at ? " on" : ""}`}
                data-id={row.action}
                onMouseMove={() => selected !== at && setSelected(at)}
                onClick={() => runRow(row)}
              >
                <span className="cmd-label">{shown(row)}</span>
                <span className="cmd-name">{row.action}</span>
                {key && <span className="cmd-key">{displayKey(key)}</span>}
              </div>
            );
          })}
          <div style={{ height: Math.max(0, rows.length - last) * ROW }} />
          {rows.length === 0 && <div className="cmd-none">{t("Nothing by that name")}</div>}
        </div>
      </div>
    </div>
  );
}

interface Found {
  path: string;
  name: string;
  dir?: boolean;
}

function FilePalette() {
  const page = usePage();
  const { t } = useT();
  const folder = useApp((s) => s.cwd[s.activeBlock] ?? ".");
  const [query, setQuery] = useState("");
  const [results, setResults] = useState<Found[]>([]);
  const [selected, setSelected] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const close = () => page.store.getState().closeFilePalette();

  useEffect(() => {
    const timer = setTimeout(() => field.current?.focus(), 0);
    return () => clearTimeout(timer);
  }, []);

  useEffect(() => {
    if (query.trim().length < 2) {
      setResults([]);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      page.callOther<unknown[]>("fs_find", { path: folder, query, limit: 40 }).then(
        (found) => {
          if (!live) return;
          setResults((Array.isArray(found) ? (found as Found[]) : []).filter((f) => f && !f.dir));
          setSelected(0);
        },
        () => live && setResults([]),
      );
    }, 120);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [page, folder, query]);

  const open = (f: Found | undefined) => {
    if (!f) return;
    close();
    page.store.getState().showView(`editor:${f.path}`);
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") close();
    else if (e.key === "Enter") open(results[selected]);
    else if (e.key === "ArrowDown") setSelected((i) => Math.min(i + 1, Math.max(0, results.length - 1)));
    else if (e.key === "ArrowUp") setSelected((i) => Math.max(i - 1, 0));
    else return;
    e.preventDefault();
  };
  return (
    <div className="cmd-veil" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div className="cmd" role="dialog" aria-label={t("Open a file by name")}>
        <input
          ref={field}
          className="cmd-field"
          placeholder={t("Open a file by name")}
          spellCheck={false}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={onKey}
        />
        <div className="cmd-list">
          {results.map((f, i) => (
            <div key={f.path} className={`cmd-row${selected === i ? " on" : ""}`} onMouseMove={() => setSelected(i)} onClick={() => open(f)}>
              <span className="cmd-label">{f.name}</span>
              <span className="cmd-name">{f.path}</span>
            </div>
          ))}
          {query.trim().length >= 2 && results.length === 0 && <div className="cmd-none">{t("Nothing by that name")}</div>}
        </div>
      </div>
    </div>
  );
}
