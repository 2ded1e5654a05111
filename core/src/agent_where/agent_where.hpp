// Where an agent's program lives, whether it is installed and whether the
// person is signed in to it. Programs are found the way the person's login
// shell would find them, and every run of an agent program goes through that
// login shell under a deadline that kills the run's whole process group.
// Nothing here is remembered except the sign-in answers, for a minute.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/process.hpp"

namespace sorvin {

enum class LookupKind { found, not_found, undecided };

// One name's answer: its path, not found, or undecided (the shell gave no answer).
struct Lookup {
    LookupKind kind = LookupKind::not_found;
    std::string path;
};

// Looks names up and answers one Lookup per name, in their order; a name after
// the first found one may be left not_found without being looked at.
using NameLookup = std::function<std::vector<Lookup>(const std::vector<std::string>& names)>;

// What a run through run_with_deadline gave: how it ended and its whole
// standard output ("" when that was not UTF-8).
struct RunResult {
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string out;
};

// An absolute path naming, after links, a regular file with an execute bit.
bool executable_file(const std::filesystem::path& path);

// HOME when it is set and UTF-8.
std::optional<std::string> home_folder();

// SHELL when it is set, UTF-8 and absolute; otherwise /bin/bash.
std::string login_shell_program();

// The call that runs `program` with `args` through the login shell `shell`,
// with the program's own folder first on PATH. Not started.
ProcessCall login_shell_exec(const std::string& shell, const std::filesystem::path& program,
                             const std::vector<std::string>& args);

// Runs the call with a deadline in whole seconds: its own process group, input
// and errors to nothing, the group killed at the deadline (nothing answered)
// and after the program ends (so a child holding the output cannot hold the wait).
std::optional<RunResult> run_with_deadline(ProcessCall call, std::chrono::seconds deadline);

// Each name on this process's PATH (absolute folders only), else through one
// login-shell "command -v" run for the names before the first found on PATH
// (8 s; undecided when it gives no answer). An alias or function is not found.
std::vector<Lookup> program_lookup(const std::vector<std::string>& names);

// The names in `folder` that match `part`, "*" standing for any run of
// characters; non-UTF-8 names skipped; sorted by bytes.
std::vector<std::string> dir_matches(const std::filesystem::path& folder, std::string_view part);

// The first executable file among the patterns ("~/" is the home folder, "*"
// matches inside one path part); relative patterns are skipped.
std::optional<std::string> where_search(const std::vector<std::string>& patterns, const std::string& home);

// The program of an agent's entry: `detect` names, then the first word of
// `hire.start` (not a launcher word or an assignment), plain names only, each
// through the lookup; then the `where` patterns. Never fails.
std::optional<std::string> agent_program_locate(const Json& spec, const std::string& home, const NameLookup& lookup);

// Whether the program's file name is one of the entry's `detect` names, exactly.
bool agent_detects(const Json& spec, const std::filesystem::path& program);

// The loaded entry of agents.json under this id when it is an object.
std::optional<Json> agent_spec_read(const std::string& key);

// The commands. Each does its work on the blocking pool and answers null when
// that work ends abnormally; none fails otherwise.
// true / false / null (a login-shell lookup gave no answer and nothing was found).
Json agent_installed(std::string key);
// true / false / null (cannot be told); definite answers are remembered for
// 60 seconds per agent and program path.
Json agent_signed_in(std::string key);
// The program's path, or null.
Json agent_program(std::string key);

// The program search of one agent, for callers on a runtime worker.
std::optional<std::string> agent_program_find(const std::string& key);

// The facts of one agent on this machine that a desk asks a workshop for:
// {"state", "program", "limit", "resetsAt"}. `signals` is the newest Codex
// limit reading as codex_signals_scan answers it ({five_hour, week, reached}),
// given only for "codex". Null when HOME is missing. Blocking.
Json agent_ready_facts(const std::string& id, const Json* signals);

// Claude Code's folder: CLAUDE_CONFIG_DIR when set and not empty, else ~/.claude.
std::filesystem::path claude_home();
// Claude Code's global state file (only named, never read or made here).
std::filesystem::path claude_global_config();

// How many days Claude Code keeps its transcripts (30 unless its settings say
// a positive whole number); null for any agent but "claude".
Json agent_keeps_days(std::optional<std::string> agent);

}  // namespace sorvin
