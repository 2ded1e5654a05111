/*
 * Finds an agent's program from its agents.json entry and answers the installed, signed-in,
 * program-path and readiness commands from that search. candidate_names feeds names to a
 * NameLookup. program_lookup tries this process's PATH first and hands the names before the first
 * hit to one login-shell run, whose marked output login_shell_lookup splits back into one answer
 * per name; where_search then walks the entry's glob patterns. Lookups and sign-in probes go
 * through run_with_deadline, and definite sign-in answers sit in one mutex-guarded list shared by
 * all threads. The public commands wrap their work in guarded so an exception becomes null.
 */
#include "agent_where/agent_where.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <ranges>
#include <system_error>

#include "base/text.hpp"
#include "config/file_read.hpp"
#include "config/load.hpp"
#include "ipc/runtime.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

using Clock = std::chrono::steady_clock;

// Deadlines for the login-shell name lookup, the sign-in probe inside agent_ready_facts, and the
// sign-in command; memo_age is how long a sign-in answer stays fresh.
constexpr std::chrono::seconds lookup_deadline{8};
constexpr std::chrono::seconds ready_probe_deadline{6};
constexpr std::chrono::seconds signed_in_deadline{20};
constexpr std::chrono::seconds memo_age{60};

// Words that start some other program, so the word after them is not the agent's.
constexpr std::array<std::string_view, 10> launcher_words = {"env",  "npx",  "uvx",  "bunx", "pnpm",
                                                               "pnpx", "yarn", "sudo", "exec", "command"};

// Accepts only letters, digits, ".", "-" and "_", so a candidate holding "/", a space or a shell
// character is dropped before it reaches "command -v" or a PATH join.
bool name_ok(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// Splits on ASCII white space only, with no quoting: "FOO=1 claude --x" gives "FOO=1", "claude",
// "--x".
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (at < text.size()) {
        while (at < text.size() && space(text[at])) ++at;
        std::size_t start = at;
        while (at < text.size() && !space(text[at])) ++at;
        if (at > start) words.emplace_back(text.substr(start, at - start));
    }
    return words;
}

// Non-string members of the array are skipped, and a missing key or a non-array value gives an
// empty list.
std::vector<std::string> strings_of(const Json& spec, std::string_view key) {
    std::vector<std::string> out;
    if (!spec.is_object()) return out;
    auto it = spec.find(key);
    if (it == spec.end() || !it->is_array()) return out;
    for (const Json& v : *it) {
        if (v.is_string()) out.push_back(v.get<std::string>());
    }
    return out;
}

// The names the program may go by, in the order they are tried.
std::vector<std::string> candidate_names(const Json& spec) {
    // `detect` names come first, so they are tried before the start command's first word.
    std::vector<std::string> names = strings_of(spec, "detect");
    if (spec.is_object()) {
        if (const Json* start = json_at(spec, {"hire", "start"}); start && start->is_string()) {
            auto words = words_of(start->get_ref<const std::string&>());
            if (!words.empty()) {
                const std::string& first = words.front();
                bool launcher = std::find(launcher_words.begin(), launcher_words.end(), first) != launcher_words.end();
                // A first word holding "=" is an environment assignment, and a launcher such as
                // "npx" starts another program; in both cases the word names nothing to look up.
                // For example, "npx claude" adds no name.
                if (!launcher && first.find('=') == std::string::npos) names.push_back(first);
            }
        }
    }
    // Drops bad names and later duplicates while keeping the first occurrence in place, so the try
    // order stays detect-first.
    std::vector<std::string> kept;
    for (auto& n : names) {
        if (!name_ok(n) || std::find(kept.begin(), kept.end(), n) != kept.end()) continue;
        kept.push_back(std::move(n));
    }
    return kept;
}

// First non-empty line of a shell's answer, when it names an executable file.
std::optional<std::string> path_line(std::string_view out) {
    // Only the first non-blank line counts: if it is not an absolute executable path (an alias or
    // function text, say), the answer is nothing without looking further.
    std::size_t at = 0;
    while (at <= out.size()) {
        auto nl = out.find('\n', at);
        std::string_view line = out.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view trimmed = trim_white_space(line);
        if (!trimmed.empty()) {
            if (executable_file(std::string(trimmed))) return std::string(trimmed);
            return std::nullopt;
        }
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    return std::nullopt;
}

// Separates the answers of several names in one login shell's output.
constexpr std::string_view answer_mark = "\x1e";
// The script prints these as octal escapes: \036 is answer_mark and \025 is missing_mark.
constexpr std::string_view missing_mark = "\x15";

// One login shell answers for every name it is given: "command -v" per name,
// each answer after a line of its own, and a failed one marked.
std::vector<Lookup> login_shell_lookup(const std::vector<std::string>& names) {
    // The names are passed as positional arguments after "$0" ("sorvin-lookup"), so none is
    // spliced into the script text. For each name the script prints the answer mark and a newline,
    // then either "command -v" output or a blank line followed by the missing mark.
    ProcessCall call;
    call.argv = {login_shell_program(), "-l", "-c",
                 "for n in \"$@\"; do printf '\\036\\n'; command -v \"$n\" || printf '\\n\\025\\n'; done",
                 "sorvin-lookup"};
    call.argv.insert(call.argv.end(), names.begin(), names.end());
    auto run = run_with_deadline(std::move(call), lookup_deadline);
    // A timed-out run, a failed start or a run ended by a signal tells nothing about any name, so
    // every name is undecided rather than not_found.
    if (!run || !run->exit_code) return std::vector<Lookup>(names.size(), Lookup{LookupKind::undecided, {}});

    std::vector<std::string> sections;
    std::string_view out = run->out;
    // Anything the person's start-up files print before the first mark is skipped.
    std::size_t at = out.find(answer_mark);
    while (at != std::string_view::npos) {
        // Each section runs from just after a mark to the newline before the next "\n" + mark, so
        // a name's section looks like "\n/usr/bin/x\n" or "\n\n\x15\n".
        std::size_t next = out.find(std::string("\n") + std::string(answer_mark), at + 1);
        std::size_t body = at + answer_mark.size();
        sections.emplace_back(out.substr(body, next == std::string_view::npos ? std::string_view::npos : next + 1 - body));
        at = next == std::string_view::npos ? next : next + 1;
    }
    std::vector<Lookup> answers;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Fewer sections than names, for instance when the shell stopped early, leaves the
        // remaining names not_found.
        if (i >= sections.size() || sections[i].find(missing_mark) != std::string::npos) {
            answers.push_back({LookupKind::not_found, {}});
            continue;
        }
        auto path = path_line(sections[i]);
        answers.push_back(path ? Lookup{LookupKind::found, *path} : Lookup{LookupKind::not_found, {}});
    }
    return answers;
}

// One remembered sign-in answer, valid only for the same agent key and program path, and only
// while younger than memo_age.
struct SignedInRecord {
    std::string key;
    fs::path program;
    Clock::time_point checked_at;
    bool answer;
};

// Shared by every thread; both memo_find and memo_store take memo_lock before touching the list.
std::mutex memo_lock;
std::vector<SignedInRecord> memo;

// Never negative, so a time point later than now counts as age zero.
Clock::duration age_of(Clock::time_point at, Clock::time_point now) { return now > at ? now - at : Clock::duration{0}; }

std::optional<bool> memo_find(const std::string& key, const fs::path& program) {
    std::lock_guard lock(memo_lock);
    auto now = Clock::now();
    for (const auto& r : memo) {
        if (r.key == key && r.program == program && age_of(r.checked_at, now) < memo_age) return r.answer;
    }
    return std::nullopt;
}

void memo_store(const std::string& key, const fs::path& program, bool answer) {
    std::lock_guard lock(memo_lock);
    auto now = Clock::now();
    // Storing drops every earlier record for the key, whatever its program, and all expired
    // records. The list therefore holds at most one record per key.
    std::erase_if(memo, [&](const SignedInRecord& r) { return r.key == key || age_of(r.checked_at, now) >= memo_age; });
    memo.push_back({key, program, now, answer});
}

// The commands answer null when their blocking work ends abnormally.
template <class F>
Json guarded(F&& work) {
    // Any exception from the blocking work, or from handing it over, becomes a JSON null.
    try {
        return run_blocking(std::forward<F>(work));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

bool executable_file(const fs::path& path) {
    if (!path.is_absolute()) return false;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes, while a directory or device
    // fails.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // Any of the three execute bits is enough; whether this user may execute the file is not
    // checked.
    return (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::optional<std::string> home_folder() { return env_utf8("HOME"); }

std::string login_shell_program() {
    // A relative or missing SHELL falls back to bash, since the value is used as argv[0] with no
    // search.
    if (auto shell = env_utf8("SHELL"); shell && shell->starts_with('/')) return *shell;
    return "/bin/bash";
}

ProcessCall login_shell_exec(const std::string& shell, const fs::path& program, const std::vector<std::string>& args) {
    ProcessCall call;
    // A bare file name has no parent, so "/" is put on PATH instead of an empty folder.
    fs::path folder = program.has_parent_path() ? program.parent_path() : fs::path("/");
    // Inside the script, $1 is the program's folder, which is prepended to PATH; shift then leaves
    // the program and its arguments for exec. The program can therefore find siblings installed
    // beside it even when the login PATH lacks them.
    call.argv = {shell, "-l", "-c", "PATH=\"$1:$PATH\"; shift; exec \"$@\"", "sorvin-signed-in", folder.string(),
                 program.string()};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    return call;
}

std::optional<RunResult> run_with_deadline(ProcessCall call, std::chrono::seconds deadline) {
    call.deadline = deadline;
    // No grace period: at the deadline the whole group is killed at once.
    call.kill_grace = std::chrono::milliseconds{0};
    call.end_group = true;
    // The agents keep their accounts where these name; the rest of the login
    // environment comes from the person's own start-up files.
    for (const char* name : {"SHELL", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
        call.env_keep.emplace_back(name);
    }
    auto ran = run_process(call);
    // A timeout answers nothing at all, which callers read as "cannot be told".
    if (!ran || ran->timed_out) return std::nullopt;
    RunResult r;
    r.exit_code = ran->exit_code;
    r.signal = ran->signal;
    // Non-UTF-8 output is dropped, leaving out empty, so later text handling and JSON never see
    // invalid bytes.
    if (is_utf8(ran->out)) r.out = std::move(ran->out);
    return r;
}

std::vector<Lookup> program_lookup(const std::vector<std::string>& names) {
    std::vector<std::string> folders;
    if (auto path = env_utf8("PATH")) {
        for (auto part : std::views::split(std::string_view(*path), ':')) {
            std::string_view folder(part.begin(), part.end());
            // Empty PATH entries, which mean the current folder, and relative entries are ignored.
            if (!folder.empty() && folder.front() == '/') folders.emplace_back(folder);
        }
    }
    std::vector<Lookup> answers(names.size(), Lookup{LookupKind::not_found, {}});
    std::size_t on_path = names.size();
    // The scan stops at the first name found on PATH. For names {a, b, c}, if b is found, on_path
    // is 1: a goes to the shell and c stays not_found unexamined. With no hit, on_path stays
    // names.size() and every name goes to the shell.
    for (std::size_t i = 0; i < names.size() && on_path == names.size(); ++i) {
        for (const auto& folder : folders) {
            fs::path candidate = fs::path(folder) / names[i];
            if (executable_file(candidate)) {
                answers[i] = {LookupKind::found, candidate.string()};
                on_path = i;
                break;
            }
        }
    }
    // Only the names before the first one on PATH still need the login shell,
    // and one shell answers for all of them.
    if (on_path > 0) {
        // An empty name list leaves on_path at 0, so no shell is started.
        std::vector<std::string> rest(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(on_path));
        auto shell_answers = login_shell_lookup(rest);
        // The shell answers fill the first on_path slots in order, replacing their not_found
        // defaults.
        std::copy(shell_answers.begin(), shell_answers.end(), answers.begin());
    }
    return answers;
}

std::vector<std::string> dir_matches(const fs::path& folder, std::string_view part) {
    std::vector<std::string_view> pieces;
    // "node-*" splits into "node-" and "", and "a*b*c" into "a", "b", "c". The outer pieces must
    // be the name's prefix and suffix; the inner ones must appear between them in order.
    for (auto p : std::views::split(part, '*')) pieces.emplace_back(p.begin(), p.end());
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!is_utf8(name)) continue;
        std::string_view rest(name);
        const std::string_view first = pieces.front();
        const std::string_view last = pieces.back();
        // The size check keeps the prefix and suffix from overlapping: "a*a" does not match "a".
        if (rest.size() < first.size() + last.size() || !rest.starts_with(first) || !rest.ends_with(last)) continue;
        rest = rest.substr(first.size(), rest.size() - first.size() - last.size());
        bool ok = true;
        // Each inner piece is searched only after the previous match, so "a*b*c" matches "axbyc"
        // but not "acb".
        for (std::size_t i = 1; i + 1 < pieces.size() && ok; ++i) {
            auto at = rest.find(pieces[i]);
            if (at == std::string_view::npos) ok = false;
            else rest.remove_prefix(at + pieces[i].size());
        }
        if (ok) out.push_back(std::move(name));
    }
    // Byte order makes the pick among several matches stable; for example, "v10" sorts before
    // "v9".
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> where_search(const std::vector<std::string>& patterns, const std::string& home) {
    for (const auto& pattern : patterns) {
        // "~/bin/x" with home "/home/u" becomes "/home/u/bin/x"; a bare "~" is left as it is and
        // then skipped as relative.
        std::string path = pattern.size() > 1 && pattern.starts_with("~/") ? home + pattern.substr(1) : pattern;
        if (!path.starts_with('/')) continue;
        std::vector<fs::path> prefixes{fs::path("/")};
        for (auto part : std::views::split(std::string_view(path), '/')) {
            std::string_view piece(part.begin(), part.end());
            if (piece.empty()) continue;
            std::vector<fs::path> next;
            // A literal part extends every prefix without checking that it exists; only wildcard
            // parts read folders, and a missing folder just gives no matches.
            if (piece.find('*') == std::string_view::npos) {
                for (const auto& p : prefixes) next.push_back(p / piece);
            } else {
                for (const auto& p : prefixes) {
                    for (const auto& name : dir_matches(p, piece)) next.push_back(p / name);
                }
            }
            prefixes = std::move(next);
        }
        // Candidates are checked in the order the expansion produced them, and the first
        // executable one wins over later patterns.
        for (const auto& candidate : prefixes) {
            if (executable_file(candidate)) return candidate.string();
        }
    }
    return std::nullopt;
}

std::optional<std::string> agent_program_locate(const Json& spec, const std::string& home, const NameLookup& lookup) {
    if (!spec.is_object()) return std::nullopt;
    auto names = candidate_names(spec);
    if (!names.empty()) {
        auto answers = lookup(names);
        for (const auto& a : answers) {
            // Answers follow name order, so the earliest candidate with a usable path wins. The
            // file is checked again here because a lookup function may answer with any path.
            if (a.kind == LookupKind::found && executable_file(a.path)) return a.path;
        }
    }
    // The `where` patterns are tried only when no name lookup produced a program.
    return where_search(strings_of(spec, "where"), home);
}

bool agent_detects(const Json& spec, const fs::path& program) {
    std::string name = program.filename().string();
    // Rules out names that cannot equal a detect name taken from JSON text, such as "." or a
    // non-UTF-8 name.
    if (name.empty() || name == "." || name == ".." || !is_utf8(name)) return false;
    auto detect = strings_of(spec, "detect");
    return std::find(detect.begin(), detect.end(), name) != detect.end();
}

std::optional<Json> agent_spec_read(const std::string& key) {
    auto bundle = config_load();
    if (!bundle || !bundle->agents.is_object()) return std::nullopt;
    auto it = bundle->agents.find(key);
    if (it == bundle->agents.end() || !it->is_object()) return std::nullopt;
    return *it;
}

std::optional<std::string> agent_program_find_now(const std::string& key) {
    auto spec = agent_spec_read(key);
    if (!spec) return std::nullopt;
    auto home = home_folder();
    if (!home) return std::nullopt;
    return agent_program_locate(*spec, *home, program_lookup);
}

Json agent_installed_now(const std::string& key) {
    auto bundle = config_load();
    if (!bundle) return nullptr;
    const Json& agents = bundle->agents;
    // A configuration that loads but lacks the agent means definitely not installed, unlike a
    // configuration that fails to load, which gives null.
    if (!agents.is_object()) return false;
    auto it = agents.find(key);
    if (it == agents.end() || !it->is_object()) return false;
    auto home = home_folder();
    if (!home) return nullptr;
    bool undecided = false;
    // Wraps program_lookup so that any undecided answer is remembered while the search continues
    // through the where patterns.
    auto noting = [&](const std::vector<std::string>& names) {
        auto answers = program_lookup(names);
        for (const auto& a : answers) undecided = undecided || a.kind == LookupKind::undecided;
        return answers;
    };
    if (agent_program_locate(*it, *home, noting)) return true;
    // Null only when nothing was found and some name went unanswered; had the shell answered, that
    // name might have been found.
    return undecided ? Json(nullptr) : Json(false);
}

Json agent_signed_in_now(const std::string& key) {
    auto spec = agent_spec_read(key);
    if (!spec) return nullptr;
    auto args = strings_of(*spec, "signedIn");
    if (args.empty()) return nullptr;
    auto home = home_folder();
    if (!home) return nullptr;
    auto program = agent_program_locate(*spec, *home, program_lookup);
    // The sign-in command is run only on a program whose file name is a detect name, never on one
    // found only through hire.start or where.
    if (!program || !agent_detects(*spec, *program)) return nullptr;
    const fs::path path(*program);
    // A fresh answer for the same key and program path is returned without starting a shell.
    if (auto known = memo_find(key, path)) return *known;

    auto run = run_with_deadline(login_shell_exec(login_shell_program(), path, args), signed_in_deadline);
    // A signal ending, or 126 and 127 (the shell's "cannot execute" and "not found"), says nothing
    // about sign-in, so null is answered and nothing is remembered.
    if (!run || !run->exit_code || *run->exit_code == 126 || *run->exit_code == 127) return nullptr;
    const bool answer = *run->exit_code == 0;
    // Only exit 0 (true) or another definite exit code (false) reaches the memo.
    memo_store(key, path, answer);
    return answer;
}

Json agent_installed(std::string key) {
    return guarded([key] { return agent_installed_now(key); });
}

Json agent_signed_in(std::string key) {
    return guarded([key] { return agent_signed_in_now(key); });
}

Json agent_program(std::string key) {
    return guarded([key]() -> Json {
        auto found = agent_program_find_now(key);
        return found ? Json(*found) : Json(nullptr);
    });
}

std::optional<std::string> agent_program_find(const std::string& key) {
    try {
        return run_blocking([key] { return agent_program_find_now(key); });
    } catch (...) {
        return std::nullopt;
    }
}

Json agent_ready_facts(const std::string& id, const Json* signals) {
    auto spec = agent_spec_read(id);
    auto home = home_folder();
    if (!home) return nullptr;
    std::optional<std::string> program;
    if (spec) program = agent_program_locate(*spec, *home, program_lookup);
    // A missing entry and a missing program both read as not installed; only a missing HOME gives
    // null.
    if (!program) return Json{{"state", "not-installed"}};
    Json facts = {{"state", "ready"}, {"program", *program}};
    auto args = strings_of(*spec, "signedIn");
    // The probe has a shorter deadline than the signed-in command and is not remembered. A
    // timeout, a signal, 126 or 127 leaves the state "ready".
    if (!args.empty() && agent_detects(*spec, *program)) {
        auto run = run_with_deadline(login_shell_exec(login_shell_program(), *program, args), ready_probe_deadline);
        if (run && run->exit_code && *run->exit_code != 0 && *run->exit_code != 126 && *run->exit_code != 127) {
            facts["state"] = "not-signed-in";
            return facts;
        }
    }
    if (!signals || !signals->is_object()) return facts;
    if (const Json* reached = json_at(*signals, {"reached"}); reached && reached->is_string()) {
        std::string lower = reached->get<std::string>();
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // A `reached` text containing "spend", in any case, wins over the percentage windows.
        if (lower.find("spend") != std::string::npos) {
            facts["state"] = "out-of-limit";
            facts["limit"] = "spend";
            return facts;
        }
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    auto counting = [&](std::string_view name) -> std::optional<std::int64_t> {
        const Json* used = json_at(*signals, {name, "used_percent"});
        const Json* resets = json_at(*signals, {name, "resets_at"});
        // A window counts only when it is at least 100% used and its reset time, in whole seconds
        // since the epoch, is still in the future.
        if (!used || !used->is_number() || used->get<double>() < 100.0) return std::nullopt;
        if (!resets || !resets->is_number_integer() || resets->get<std::int64_t>() <= now) return std::nullopt;
        return resets->get<std::int64_t>();
    };
    auto week = counting("week");
    auto five = counting("five_hour");
    // When both windows are spent, the one that resets later is reported. A five-hour window
    // resetting at 6000 with a weekly one at 5000 reports "5-hour"; with the weekly one at 9000 it
    // reports "weekly".
    if (five && (!week || *five >= *week)) {
        facts["state"] = "out-of-limit";
        facts["limit"] = "5-hour";
        facts["resetsAt"] = *five;
    } else if (week) {
        facts["state"] = "out-of-limit";
        facts["limit"] = "weekly";
        facts["resetsAt"] = *week;
    }
    return facts;
}

fs::path claude_home() {
    if (auto dir = env_utf8("CLAUDE_CONFIG_DIR"); dir && !dir->empty()) return *dir;
    // An unset HOME gives the relative path ".claude".
    return fs::path(home_folder().value_or("")) / ".claude";
}

fs::path claude_global_config() {
    // Unlike claude_home, a missing HOME falls back to "/tmp", so the path is always absolute.
    const fs::path home = home_folder().value_or("/tmp");
    auto dir = env_utf8("CLAUDE_CONFIG_DIR");
    const bool dir_set = dir && !dir->empty();
    const fs::path folder = dir_set ? fs::path(*dir) : home / ".claude";
    std::error_code ec;
    // A .config.json in Claude's folder is preferred. Otherwise the file is .claude.json inside
    // CLAUDE_CONFIG_DIR when that is set, or in the home folder.
    if (fs::is_regular_file(folder / ".config.json", ec)) return folder / ".config.json";
    return (dir_set ? fs::path(*dir) : home) / ".claude.json";
}

Json agent_keeps_days(std::optional<std::string> agent) {
    // No agent at all is treated as "claude".
    if (agent && *agent != "claude") return nullptr;
    auto settings = json_file_read(claude_home() / "settings.json");
    if (settings && settings->is_object()) {
        if (auto it = settings->find("cleanupPeriodDays"); it != settings->end() && it->is_number_integer()) {
            // Unsigned and signed JSON integers are read in their own types so that large values
            // keep their value; zero, negatives and non-integers fall through to 30.
            if (it->is_number_unsigned() && it->get<std::uint64_t>() > 0) return it->get<std::uint64_t>();
            if (!it->is_number_unsigned() && it->get<std::int64_t>() > 0) return it->get<std::int64_t>();
        }
    }
    return 30;
}

}  // namespace sorvin
