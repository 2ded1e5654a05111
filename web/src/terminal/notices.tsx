// The notices a terminal block shows about itself in place of its content or
// in its header: the card of a block whose tab sleeps, and the header's chips
// for the host a block runs on and a question a team block asks. Each reads
// its own data and draws nothing when it has nothing to say.

import { useContext, useEffect, useState, useSyncExternalStore } from "react";
import type { AppStore, BlockNode, SleepRecord, Tab } from "../../model";
import { leaves } from "../../model/tree";
import { resumable, resumeButton, sleptLine } from "../../model/terminal/notices";
import { act } from "../actions/dispatch";
import { PageContext } from "../shell/context";
import { command } from "../shell";
import { t } from "./words";

/** The tab that holds a block, and its sleep record for the block when it sleeps. */
export function sleepOf(tabs: readonly Tab[], block: number): { tab: Tab; index: number; record: SleepRecord } | null {
  for (let i = 0; i < tabs.length; i++) {
    const tab = tabs[i]!;
    const record = tab.asleep?.[block];
    if (record) return { tab, index: i, record };
  }
  return null;
}

/** Blocks that something tried to type into while their tab slept: the time of the try, for 8 s. */
const refused = new Map<number, number>();
const refusedListeners = new Set<() => void>();
let refusedVersion = 0;

export function markRefusedTyping(block: number): void {
  refused.set(block, Date.now());
  refusedVersion++;
  for (const fn of [...refusedListeners]) fn();
}

function clearRefusedTyping(block: number): void {
  if (!refused.delete(block)) return;
  refusedVersion++;
  for (const fn of [...refusedListeners]) fn();
}

function useRefused(block: number): boolean {
  useSyncExternalStore(
    (fn) => {
      refusedListeners.add(fn);
      return () => refusedListeners.delete(fn);
    },
    () => refusedVersion,
  );
  const at = refused.get(block);
  const [, tick] = useState(0);
  useEffect(() => {
    if (at === undefined) return;
    const h = setTimeout(() => tick((n) => n + 1), Math.max(0, at + 8000 - Date.now()));
    return () => clearTimeout(h);
  }, [at]);
  return at !== undefined && Date.now() - at < 8000;
}

/** The card that takes the place of a sleeping block's terminal: no shell runs until the tab wakes. */
export function SleptCard({ store, block, record, tab, index }: { store: AppStore; block: BlockNode; record: SleepRecord; tab: Tab; index: number }) {
  const page = useContext(PageContext);
  const refusedNow = useRefused(block.id);
  useEffect(() => () => clearRefusedTyping(block.id), [block.id]);
  const agents = store.getState().agents;
  const resumeOf = (agent: string, session: string) => {
    const command = agents[agent]?.resume;
    return typeof command === "string" && command ? command.replace(/\{session\}/g, session) : null;
  };
  const label = (agent: string) => agents[agent]?.label ?? agent;
  const line = sleptLine(record, label, resumable(record, resumeOf), (s) => t(s));
  const sleeping = leaves(tab.root).filter((b) => tab.asleep && Object.hasOwn(tab.asleep, b.id));
  const canResume = sleeping.filter((b) => resumable(tab.asleep![b.id]!, resumeOf)).length;
  const resumeWords = resumeButton(canResume);
  // Only the tab's first sleeping block carries the action ids, so a script pressing by id finds one.
  const first = sleeping[0]?.id === block.id;
  const n = index + 1;
  const press = (id: string) => {
    if (page) void act(page, id);
    else command("log_front", { message: `actions: ${id} is not built yet` }).catch(() => undefined);
  };
  return (
    <div className="slept-card" data-block={block.id} role="status">
      <svg className="slept-moon" viewBox="0 0 24 24" aria-hidden="true">
        <path d="M20 14.5A8.5 8.5 0 0 1 9.5 4a8.5 8.5 0 1 0 10.5 10.5z" />
      </svg>
      <div className="slept-title">{t("This tab is asleep")}</div>
      {line && <div className="slept-line">{line}</div>}
      <div className="slept-hint">{t("Its shell was ended to free memory and processor time.")}</div>
      {refusedNow && <div className="slept-refused">{t("Nothing was typed: this tab is asleep. Wake it first.")}</div>}
      <div className="slept-buttons">
        <button type="button" data-id={first ? `tab.wake:${n}` : undefined} onClick={() => press(`tab.wake:${n}`)}>
          {t("Wake")}
        </button>
        {resumeWords && (
          <button type="button" data-id={first ? `tab.resume:${n}` : undefined} onClick={() => press(`tab.resume:${n}`)}>
            {t(resumeWords)}
          </button>
        )}
      </div>
    </div>
  );
}

/**
 * The chip naming the host a block runs on, and the mark of a hired agent
 * waiting for its host. Both read the pairing registry and the hire cards of
 * remote work, which this window does not have yet: with no pair and no card
 * to describe, the chip has nothing to say and draws nothing.
 */
export function RemoteChip(_: { block: BlockNode }) {
  return null;
}

/**
 * The pill of a team block's open question for the person. Team work is not
 * in this window yet, so no block has a question and the pill draws nothing.
 */
export function AskPill(_: { block: BlockNode }) {
  return null;
}
