// Counted asks that views act on once, and the find bar.

import { type StoreContext, withEntry, counted, CountedRequest, FindBar } from "./shared";

export interface RequestsFields {
  saveRequest: CountedRequest | null;
  findRequest: CountedRequest | null;
  cursorRequest: CountedRequest | null;
  handoffAsk: CountedRequest | null;
  agentRestart: CountedRequest | null;
  agentFolder: CountedRequest | null;
  finding: FindBar | null;
  goToLine: Record<number, number>;
}

export interface RequestsActions {
  askSave(block: number | null): void;
  askFind(block: number | null): void;
  askCursor(block: number | null): void;
  askHandoff(block: number | null): void;
  restartAgent(args: unknown, block: number | null): void;
  askFolder(kind: string, path: string, block: number | null): void;
  toggleFind(block: number | null): void;
  setFinding(text: string, found: number): void;
  setGoToLine(id: number, line: number | null): void;
}

export function requestsFields(): RequestsFields {
  return {
    saveRequest: null,
    findRequest: null,
    cursorRequest: null,
    handoffAsk: null,
    agentRestart: null,
    agentFolder: null,
    finding: null,
    goToLine: {},
  };
}

export function requestsSlice(ctx: StoreContext): RequestsActions {
  const { get, commit } = ctx;
  return {
    askSave(block) {
      commit({ saveRequest: counted(get().saveRequest, block) });
    },

    askFind(block) {
      commit({ findRequest: counted(get().findRequest, block) });
    },

    askCursor(block) {
      commit({ cursorRequest: counted(get().cursorRequest, block) });
    },

    askHandoff(block) {
      commit({ handoffAsk: counted(get().handoffAsk, block) });
    },

    restartAgent(args, block) {
      commit({ agentRestart: counted(get().agentRestart, block, { args }) });
    },

    askFolder(kind, path, block) {
      commit({ agentFolder: counted(get().agentFolder, block, { kind, path }) });
    },

    toggleFind(block) {
      const open = get().finding;
      if (block === null || open?.block === block) commit({ finding: null });
      else commit({ finding: { block, text: "", found: 0 } });
    },

    setFinding(text, found) {
      const open = get().finding;
      if (open) commit({ finding: { ...open, text, found } });
    },

    setGoToLine(id, line) {
      commit({ goToLine: withEntry(get().goToLine, id, line) });
    },
  };
}
