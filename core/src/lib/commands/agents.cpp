// The commands of agent tools.
#include "lib/commands/rows.hpp"

#include "agent/agent.hpp"
#include "agent_catalog/agent_catalog.hpp"
#include "agent_where/agent_where.hpp"
#include "asking/asking.hpp"
#include "brief/brief.hpp"
#include "codex_limits/codex_limits.hpp"
#include "handoff/handoff.hpp"
#include "past_sessions/past_sessions.hpp"
#include "skills/skills.hpp"
#include "status/team_roles.hpp"
#include "status_rules/status_rules.hpp"
#include "status/status.hpp"

namespace sorvin {

// Each row holds the name a caller uses, whether the call runs synchronously or as a task, and
// wrap's binding of the named function to the argument keys listed in order. Only asks_answer is
// synchronous here; the other rows run as tasks. Seven rows list no keys and take no arguments. No
// row sets callers, so every command keeps the Command default, which decides whether it appears
// among the panel commands in the generated TypeScript.
std::vector<Command> agent_commands() {
    // Adding a command means one row here with a unique name and the keys its function reads,
    // because the TypeScript argument types are generated from these rows.
    return {
        {"agent_installed", Kind::async, wrap<agent_installed>("key")},
        {"agent_signed_in", Kind::async, wrap<agent_signed_in>("key")},
        {"agent_program", Kind::async, wrap<agent_program>("key")},
        {"agent_keeps_days", Kind::async, wrap<agent_keeps_days>("agent")},
        {"brief_text", Kind::async, wrap<brief_text>("beside", "team", "hosted")},
        {"asks_answer", Kind::sync, wrap<asks_answer>("id", "choice")},
        {"asks_pending", Kind::async, wrap<asks_pending>()},
        {"guard_read", Kind::async, wrap<guard_read>()},
        {"last_tool_read", Kind::async, wrap<last_tool_read>()},
        {"agent_status", Kind::async, wrap<agent_status>("pids")},
        {"agent_turn", Kind::async, wrap<agent_turn>("pids", "name", "since", "cwd", "session", "codexLaunch")},
        {"limits_latest", Kind::async, wrap<limits_latest>()},
        {"agent_options", Kind::async, wrap<agent_options>("agent", "model", "cwd", "known")},
        {"agent_model_levels", Kind::async, wrap<agent_model_levels>("rows")},
        {"agent_sessions", Kind::async, wrap<agent_sessions>("cwd", "limit")},
        {"agent_handoff", Kind::async, wrap<agent_handoff>("pids", "cwd")},
        {"codex_limits", Kind::async, wrap<codex_limits>("pids")},
        {"codex_limit_now", Kind::async, wrap<codex_limit_now>()},
        {"team_codex_sessions", Kind::async, wrap<team_codex_sessions>()},
        {"agent_sessions_all", Kind::async, wrap<agent_sessions_all>("agent", "limit")},
        {"agent_skills", Kind::async, wrap<agent_skills>("agent", "cwd")},
        {"team_roles", Kind::async, wrap<team_roles>()},
        {"team_role_read", Kind::async, wrap<team_role_read>("name")},
        {"team_role_write", Kind::async, wrap<team_role_write>("name", "text", "host")},
        {"team_plugin_role", Kind::async, wrap<team_plugin_role>("plugin", "shipped")},
        {"team_plugin_rule", Kind::async, wrap<team_plugin_rule>("set", "rule", "shipped", "reset")},
    };
}

}  // namespace sorvin
