// Small marks a terminal block carries in its header: the run's state, the
// invisible-character pill and its list, and the git chips of a copy or an
// agent's folder. Each reads its own data and draws nothing when it has
// nothing to say.

import { useEffect, useState, useSyncExternalStore, type MouseEvent as ReactMouseEvent } from "react";
import { invoke, command } from "../shell";
import { cleanCopy, findInvisible, HIDDEN_KINDS, tallyHits, tidyBufferText, type InvisibleKind } from "../../model/terminal/invisible";
import { clipboardWrite } from "./clipboard";
import { countVersion, invisibleCountOf, onInvisibleCounts, runs, terminals } from "./registry";
import { t } from "./words";

const stop = (e: ReactMouseEvent) => e.stopPropagation();

function useRunsVersion(): number {
  return useSyncExternalStore(
    (fn) => runs.subscribe(fn),
    () => runs.version,
  );
}

/** "running…" until the run's code is known, then "exit <code>", with "keep" for a success that will close. */
export function RunMark({ run, closeOnSuccess, onClose }: { run: string; closeOnSuccess: boolean; onClose: () => void }) {
  const version = useRunsVersion();
  const code = runs.code(run);
  const kept = runs.isKept(run);
  useEffect(() => {
    if (!closeOnSuccess || code !== 0 || kept) return;
    const h = setTimeout(() => {
      if (runs.code(run) === 0 && !runs.isKept(run)) onClose();
    }, 3000);
    return () => clearTimeout(h);
  }, [version, closeOnSuccess, code, kept, run, onClose]);
  if (code === null) return <span className="run-mark run-going">{t("running…")}</span>;
  return (
    <>
      <span className={`run-mark ${code === 0 ? "run-ok" : "run-bad"}`} data-run-code={code}>
        {t("exit {0}", code)}
      </span>
      {code === 0 && !kept && (
        <button type="button" className="run-keep" title={t("closes in a moment; press to keep")} onMouseDown={stop} onClick={() => runs.keep(run)}>
          {t("keep")}
        </button>
      )}
    </>
  );
}

const KIND_LABELS: Record<InvisibleKind, string> = {
  zero: "zero-width characters",
  space: "special spaces",
  hyphen: "soft hyphens",
  bidi: "direction marks",
  tag: "hidden tag characters",
  variation: "variation selectors",
  homoglyph: "look-alike letters",
  tell: "typographic tells",
};

const REWRITE_PROMPT =
  "Rewrite the following text so that it reads as a person wrote it: plain words, short sentences, no em dashes, no curly quotes, no ellipsis character, no hidden or special characters of any kind, no 'not X but Y' turns, no lists of three for the rhythm. Keep every fact and every name. Answer with the text alone.";

function wholeText(block: number): string {
  const offer = terminals.get(block);
  return offer ? tidyBufferText(offer.wholeText().split("\n")) : "";
}

/** The header pill with the count of hidden characters and tells, and the list it opens. */
export function InvisiblePill({ block, enabled }: { block: number; enabled: boolean }) {
  useSyncExternalStore(onInvisibleCounts, () => countVersion);
  const [open, setOpen] = useState(false);
  const [tally, setTally] = useState<Partial<Record<InvisibleKind, number>>>({});
  useEffect(() => {
    if (!open) return;
    const close = () => setOpen(false);
    window.addEventListener("mousedown", close);
    return () => window.removeEventListener("mousedown", close);
  }, [open]);
  const count = invisibleCountOf(block);
  if (!enabled || (count.hidden === 0 && count.tells === 0)) return null;
  const parts = [count.hidden ? t("hidden {0}", count.hidden) : "", count.tells ? t("tells {0}", count.tells) : ""].filter(Boolean);
  const toggle = () => {
    if (!open) setTally(tallyHits(findInvisible(wholeText(block), true)));
    setOpen(!open);
  };
  const copyClean = () => {
    const text = cleanCopy(wholeText(block));
    if (text) clipboardWrite(text).catch(() => undefined);
    setOpen(false);
  };
  const rewrite = () => {
    const selection = terminals.get(block)?.terminal.getSelection().trim() ?? "";
    if (!selection) {
      command("log_front", { message: `invisible: ${t("Select the text to rewrite first")}` }).catch(() => undefined);
      return;
    }
    window.dispatchEvent(new CustomEvent("sorvin-agent-aside", { detail: { block, question: `${t(REWRITE_PROMPT)}\n\n${selection}` } }));
    setOpen(false);
  };
  return (
    <span className="block-invisible-wrap" onMouseDown={stop}>
      <button
        type="button"
        className={`block-invisible${count.hidden ? " has-hidden" : ""}`}
        title={t("Characters an eye cannot see, and the habits of a machine: press to see what and where")}
        onClick={toggle}
      >
        {parts.join(" · ")}
      </button>
      {open && (
        <div className="block-invisible-list" role="dialog">
          {[...HIDDEN_KINDS, "tell" as const]
            .filter((k) => tally[k])
            .map((k) => (
              <div key={k} className={`invisible-row ${k === "tell" ? "tell" : "hidden"}`} data-kind={k}>
                <span>{t(KIND_LABELS[k])}</span>
                <span>{tally[k]}</span>
              </div>
            ))}
          <p className="invisible-note">
            {t("A hidden character is certain; a tell is a habit, not a verdict. A watermark nobody can see without its key is not looked for.")}
          </p>
          <button type="button" className="invisible-clean" onClick={copyClean}>
            {t("Copy the text without the hidden")}
          </button>
          <button type="button" className="invisible-rewrite" onClick={rewrite}>
            {t("Rewrite the selection as a person would")}
          </button>
        </div>
      )}
    </span>
  );
}

interface GitInfo {
  branch?: string;
  dirty?: number | boolean;
}

/** Branch and copy chips for a block in a copy of the project or running an agent; nothing without git information. */
export function GitChips({ folder, copy, focusTick }: { folder: string | null; copy: string | null; focusTick: unknown }) {
  const [info, setInfo] = useState<GitInfo | null>(null);
  const path = copy ?? folder;
  useEffect(() => {
    let live = true;
    setInfo(null);
    if (!path) return;
    // git_info belongs to the files and git subsystem: without it there is no git information, so no chip.
    invoke<GitInfo>("git_info", { path }).then(
      (r) => live && setInfo(r && typeof r === "object" ? r : null),
      () => live && setInfo(null),
    );
    return () => {
      live = false;
    };
  }, [path, focusTick]);
  if (!info?.branch && !copy) return null;
  const dirty = typeof info?.dirty === "number" ? info.dirty : info?.dirty ? 1 : 0;
  return (
    <>
      {copy && (
        <span className="block-copy" title={`${t("copy of the project")} · ${copy}`}>
          {t("copy")}
        </span>
      )}
      {info?.branch && (
        <span className={`block-branch${copy ? " block-branch-copy" : ""}`} title={dirty ? `${info.branch} · ${t("{0} uncommitted", dirty)}` : info.branch}>
          {info.branch}
          {dirty ? <span className="block-dirty">•</span> : null}
        </span>
      )}
    </>
  );
}

/**
 * A team member's state, model and context marks. Team work is not in this
 * window yet, so there is no member to describe and the seam draws nothing.
 */
export function MemberMarks(_: { block: number }) {
  return null;
}

/** One button per port the block's program listens on; pressing opens the local address. */
export function PortButtons({ block, ports }: { block: number; ports: readonly number[] }) {
  if (!ports.length) return null;
  return (
    <>
      {ports.map((port) => {
        const address = `http://localhost:${port}`;
        return (
          <button
            key={port}
            type="button"
            className="block-port"
            title={`${address} · ${t("open the app")}`}
            onMouseDown={stop}
            onClick={() => window.dispatchEvent(new CustomEvent("sorvin-open-address", { detail: { block, address } }))}
          >
            :{port}
          </button>
        );
      })}
    </>
  );
}
