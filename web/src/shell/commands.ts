import type { CommandArgs, CommandName } from "./commands.gen";
import { invoke } from "./ipc";

export type { CommandArgs, CommandName } from "./commands.gen";

/**
 * A core command by its name in the core's table, with the argument keys and
 * types that the table reads: a name or key the core does not know fails to
 * compile instead of failing at run time.
 */
export function command<T = unknown, K extends CommandName = CommandName>(cmd: K, args: CommandArgs[K]): Promise<T> {
  return invoke<T>(cmd, args as Record<string, unknown>);
}
