// A window page over a stand-in core, for the action tables: answers by
// command, records every call.
import { PageRuntime, type Core, type Config } from "../shell/runtime";
import type { Tab } from "../../model/types";

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export function testPage(answers: Record<string, Answer> = {}, config: Partial<Config> = {}) {
  const calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const all: Record<string, Answer> = { log_front: null, stats_note: null, ...answers };
  const core: Core = {
    command(cmd, args) {
      return core.invoke(cmd, args as Record<string, unknown>);
    },
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}) {
      calls.push({ cmd, args });
      if (!(cmd in all)) throw new Error(`${cmd} is not a command`);
      const a = all[cmd];
      const v = typeof a === "function" ? (a as (x: Record<string, unknown>) => unknown)(args) : a;
      if (v instanceof Error) throw v.message;
      return v as T;
    },
    async listen() {
      return () => undefined;
    },
    label: () => "main",
  };
  const page = new PageRuntime(core, { search: "", storage: null, reload: () => undefined, preferred: () => ["en"] });
  page.config = { settings: {}, keys: {}, agents: {}, ...config };
  page.effective = page.config.settings;
  return {
    page,
    calls,
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    logs: () => calls.filter((c) => c.cmd === "log_front").map((c) => c.args.message as string),
  };
}

const block = (id: number, view?: string) => ({ kind: "block" as const, id, running: null, tree: [], ...(view ? { view } : {}) });

/** Tab 1 holds blocks 1 and 2 side by side; tab 2 holds block 12; tab 1 is in front. */
export function twoTabs(page: PageRuntime, views: Record<number, string> = {}): void {
  const tabs: Tab[] = [
    { id: 10, title: "T1", signal: null, root: { kind: "split", dir: "row", sizes: [1, 1], children: [block(1, views[1]), block(2, views[2])] } },
    { id: 11, title: "T2", signal: null, root: block(12, views[12]) },
  ];
  page.store.setState({ tabs, activeTab: 10, activeBlock: 1, nextId: 20 });
}

export const settled = async (): Promise<void> => {
  for (let i = 0; i < 30; i++) await new Promise((r) => setTimeout(r, 0));
};
