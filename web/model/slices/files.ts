// Block folders, copies and the file picker.

import { find, insertBeside, leaves, newBlock } from "../tree";
import { adjustDockTarget } from "../widths";
import { type StoreContext, withRoot, withEntry, activeTabOf, counted, CountedRequest, CopyRecord } from "./shared";

export interface FilesFields {
  cwd: Record<number, string>;
  opensIn: Record<number, string>;
  copies: Record<number, CopyRecord>;
  restoreCwd: boolean;
  fileQuery: string;
  fileFound: unknown;
  fileDir: string | null;
  fileDirAsked: boolean;
  filesChangedOnly: boolean;
  lastPickedFile: string | null;
  fileMenuAsk: CountedRequest | null;
}

export interface FilesActions {
  setCwd(id: number, folder: string): void;
  cwdFor(id: number): string | null;
  setOpensIn(id: number, folder: string | null): void;
  setRestoreCwd(on: boolean): void;
  openCopy(copy: CopyRecord): void;
  forgetCopy(id: number): void;
  pickFile(path: string | null): void;
  setFileDir(folder: string | null, quiet?: boolean): void;
  setFileQuery(text: string): void;
  setFileFound(value: unknown): void;
  toggleFilesChanged(): void;
  askFileMenu(path: string): void;
}

export function filesFields(): FilesFields {
  return {
    cwd: {},
    opensIn: {},
    copies: {},
    restoreCwd: true,
    fileQuery: "",
    fileFound: null,
    fileDir: null,
    fileDirAsked: false,
    filesChangedOnly: false,
    lastPickedFile: null,
    fileMenuAsk: null,
  };
}

export function filesSlice(ctx: StoreContext): FilesActions {
  const { get, commit, room, beside } = ctx;
  return {
    setCwd(id, folder) {
      const s = get();
      const old = s.cwd[id];
      if (old === folder) return;
      commit({
        cwd: { ...s.cwd, [id]: folder },
        ...(old !== undefined ? { opensIn: withEntry(s.opensIn, id, null) } : {}),
      });
    },

    cwdFor(id) {
      return get().cwd[id] ?? null;
    },

    setOpensIn(id, folder) {
      commit({ opensIn: withEntry(get().opensIn, id, folder) });
    },

    setRestoreCwd(on) {
      commit({ restoreCwd: on });
    },

    openCopy(copy) {
      const s = get();
      const tab = activeTabOf(s);
      if (!tab) return;
      const from = find(tab.root, s.activeBlock) ? s.activeBlock : leaves(tab.root)[0]!.id;
      const target = adjustDockTarget(tab.root, from, "right", room());
      const id = s.nextId;
      commit({
        tabs: withRoot(s.tabs, tab.id, insertBeside(tab.root, target.targetId, target.side, newBlock(id), 0.5)),
        activeBlock: id,
        nextId: id + 1,
        cwd: { ...s.cwd, [id]: copy.path },
        copies: { ...s.copies, [id]: { ...copy, made: beside.now() } },
      });
    },

    forgetCopy(id) {
      commit({ copies: withEntry(get().copies, id, null) });
    },

    pickFile(path) {
      commit({ lastPickedFile: path });
    },

    setFileDir(folder, quiet = false) {
      commit({ fileDir: folder, fileDirAsked: !quiet && folder !== null });
    },

    setFileQuery(text) {
      commit({ fileQuery: text });
    },

    setFileFound(value) {
      commit({ fileFound: value });
    },

    toggleFilesChanged() {
      commit({ filesChangedOnly: !get().filesChangedOnly });
    },

    askFileMenu(path) {
      commit({ fileMenuAsk: counted(get().fileMenuAsk, null, { path }) });
    },
  };
}
