// The page runtime as the views reach it.
import { createContext, useContext, useSyncExternalStore } from "react";
import { useStore } from "zustand";
import type { AppState } from "../../model/store";
import type { PageRuntime } from "./runtime";

export const PageContext = createContext<PageRuntime | null>(null);

export function usePage(): PageRuntime {
  const page = useContext(PageContext);
  if (!page) throw new Error("no page runtime");
  useSyncExternalStore(page.subscribe, page.snapshot);
  return page;
}

/** A field of the window's store. */
export function useApp<T>(pick: (s: AppState) => T): T {
  const page = useContext(PageContext);
  if (!page) throw new Error("no page runtime");
  return useStore(page.store, pick);
}

/** The translation functions of the current language. */
export function useT() {
  const page = usePage();
  const lang = page.lang;
  return {
    t: (key: string, ...values: unknown[]) => lang.t(key, ...values),
    plural: (key: string, n: number) => lang.plural(key, n),
  };
}

/** The terminal start gate: a terminal view waits on it before it attaches or starts a shell. */
export function useTerminalGate(): () => Promise<void> {
  const page = useContext(PageContext);
  return () => (page ? page.gate.wait() : Promise.resolve());
}
