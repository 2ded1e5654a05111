/*
 * Builds the past-session groups for Claude Code and Codex from their files on disk. For Claude,
 * each directory under projects becomes one group, named from the cwd found in its newest
 * transcript or else from the folder name. For Codex, rollout logs are taken newest first and
 * screened cheaply by the source declared in their first bytes. They are then read line by line
 * through codex_rollout_line until cwd, source and title are known, grouped by cwd, and named from
 * session_index.jsonl. Both paths build groups with group_json and sort them by their newest item,
 * and agent_sessions_all picks one path by agent name.
 */
#include "past_sessions/past_sessions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>

#include "agent_where/agent_where.hpp"
#include "base/owned_fd.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "base/utf8_decode.hpp"
#include "codex/codex.hpp"
#include "config/file_read.hpp"
#include "config/log.hpp"
#include "transcript/claude_sessions.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

// Codex scanning stops after this many rollout files are examined, or once codex_sessions_accepted
// of them are kept, whichever comes first.
constexpr std::size_t codex_files_looked_at = 4000;
constexpr std::size_t codex_sessions_accepted = 400;
// The bytes declared_source reads; a source marker beyond them is not seen.
constexpr std::size_t quick_look_bytes = 8192;
// At most 1 MiB of each rollout is read.
constexpr std::size_t full_read_bytes = 1'048'576;
// codex_rollout_line asks to stop after this many lines even when facts are still missing.
constexpr std::size_t lines_per_log = 200;
// Lines of the newest Claude transcript searched for a cwd.
constexpr std::size_t cwd_lines = 50;

// The last non-empty segment of a path split at "/".
std::optional<std::string> last_segment(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Only slashes or nothing were left: "/" and "" give nothing, while "/home/u/proj/" gives
    // "proj".
    if (path.empty()) return std::nullopt;
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// One group object, with the items written by session_items_json in the order given.
Json group_json(std::string project, std::string path, const std::vector<SessionItem>& items) {
    return Json{{"project", std::move(project)}, {"path", std::move(path)}, {"items", session_items_json(items)}};
}

// Relies on items being newest first. Gives the first item's "at", or 0 for a group with no items.
std::uint64_t newest_at(const Json& group) {
    const Json& items = group["items"];
    return items.empty() ? 0 : items[0]["at"].get<std::uint64_t>();
}

// Newest group first. The sort is stable, so groups with equal newest times keep their build
// order.
void sort_groups(Json& groups) {
    std::stable_sort(groups.begin(), groups.end(), [](const Json& a, const Json& b) { return newest_at(a) > newest_at(b); });
}

// One group per Claude project folder, or nothing when the folder has no session files or `limit`
// is 0.
std::optional<Json> claude_project_group(const fs::path& folder, std::size_t limit) {
    const std::string folder_name = utf8_lossy(folder.filename().native());
    auto files = claude_session_files(folder);
    if (!files || files->empty()) return std::nullopt;
    session_files_newest_first(*files);

    std::optional<std::string> cwd;
    TranscriptLines lines(files->front().path);
    std::string line;
    // The cwd comes from the newest transcript only, from at most cwd_lines lines. Reading stops
    // at the first line that yields one, or at any result other than a line.
    for (std::size_t n = 0; n < cwd_lines && lines.opened(); ++n) {
        if (lines.transcript_line_read(line) != TranscriptLines::Got::line) break;
        if ((cwd = line_cwd(line))) break;
    }
    std::string path = cwd ? *cwd : folder_name;
    // Without a cwd, the folder name stands for the path with each '-' read as '/'. Example:
    // "-home-u-proj" becomes "/home/u/proj" with project "proj"; a '-' inside a real folder name
    // also becomes '/'.
    if (!cwd) std::replace(path.begin(), path.end(), '-', '/');
    // When the path has no segment because it is all slashes, the project falls back to the cwd or
    // the folder name.
    const std::string project = last_segment(path).value_or(cwd ? *cwd : folder_name);

    // Files are newest first, so cutting keeps the `limit` newest. A limit of 0 empties the list
    // and drops the group.
    if (files->size() > limit) files->resize(limit);
    if (files->empty()) return std::nullopt;
    std::vector<SessionItem> items;
    for (const auto& f : *files) items.push_back(claude_session_item(f));
    return group_json(project, path, items);
}

// The source a log declares in its first bytes: the text after `"source":"`
// up to the next quote; nothing when the marker or its end is missing.
std::optional<std::string> declared_source(const fs::path& path) {
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    // A fixed buffer filled by repeated reads, since one read may return fewer bytes. EINTR
    // retries, any other error gives nothing, and end of file stops early.
    std::string bytes(quick_look_bytes, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    const std::string text = utf8_lossy(bytes);
    constexpr std::string_view marker = "\"source\":\"";
    const auto at = text.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto from = at + marker.size();
    // The value ends at the first quote after the marker. A value that runs past the bytes read
    // gives nothing.
    const auto end = text.find('"', from);
    if (end == std::string::npos) return std::nullopt;
    return text.substr(from, end - from);
}

// Reads lines of a log up to the byte bound, handing each to the facts.
void codex_log_read(const fs::path& path, SessionFacts& facts) {
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return;
    std::string pending;
    std::size_t total = 0;
    char buf[16384];
    // Each complete line is repaired to UTF-8 when needed and stripped of trailing white space,
    // '\r' included. Its result says whether to keep reading.
    auto take = [&](std::string_view raw) {
        std::string text = is_utf8(raw) ? std::string(raw) : utf8_lossy(raw);
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
        return codex_rollout_line(text, facts);
    };
    while (total < full_read_bytes) {
        // The read size is capped so the total never passes full_read_bytes. A read error ends
        // reading just as end of file does.
        ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, full_read_bytes - total));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
        pending.append(buf, static_cast<std::size_t>(n));
        std::size_t start = 0;
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            if (!take(std::string_view(pending).substr(start, nl - start))) return;
        }
        // Bytes after the last newline stay in `pending` for the next chunk.
        pending.erase(0, start);
    }
    // A last line without a newline, including one cut at the byte bound, is still handed over.
    if (!pending.empty()) take(pending);
}

// Maps a session id to its trimmed thread name from the JSONL index. An unreadable or non-UTF-8
// index gives an empty map, and lines that are not objects with a string id and thread_name are
// skipped.
std::map<std::string, std::string> codex_session_names(const fs::path& index) {
    std::map<std::string, std::string> names;
    const FileRead read = file_read(index);
    if (!read.ok() || !is_utf8(read.bytes)) return names;
    std::string_view rest = read.bytes;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto parsed = json_parse(line);
        if (!parsed || !parsed->is_object()) continue;
        auto id = parsed->find("id");
        auto name = parsed->find("thread_name");
        if (id == parsed->end() || !id->is_string() || name == parsed->end() || !name->is_string()) continue;
        const std::string_view trimmed = trim_white_space(name->get_ref<const std::string&>());
        // Names that are empty after trimming are not stored. A later line for the same id
        // replaces the earlier name.
        if (!trimmed.empty()) names[id->get<std::string>()] = std::string(trimmed);
    }
    return names;
}

// Joins the string "text" fields of object parts with '\n'. Other parts add no separator, and a
// non-array gives "".
std::string content_texts(const Json& content) {
    std::string out;
    bool first = true;
    if (!content.is_array()) return out;
    for (const Json& part : content) {
        if (!part.is_object()) continue;
        auto t = part.find("text");
        if (t == part.end() || !t->is_string()) continue;
        if (!first) out.push_back('\n');
        out += t->get_ref<const std::string&>();
        first = false;
    }
    return out;
}

}  // namespace

std::optional<std::string> codex_title_clean(std::string_view message) {
    const std::string text = collapse_white_space(message);
    // White space is collapsed first, so a message of only spaces gives nothing.
    if (text.empty()) return std::nullopt;
    // A leading '<' is read as a tag whose name runs over ASCII letters, digits and '_'.
    if (text.front() == '<') {
        std::size_t end = 1;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_') &&
               static_cast<unsigned char>(text[end]) < 0x80)
            ++end;
        const std::string_view tag = std::string_view(text).substr(1, end - 1);
        static constexpr std::array<std::string_view, 5> injected{
            "turn_aborted", "user_instructions", "user_shell_command", "environment_context", "subagent_notification"};
        // Only a known tag followed by '>' or white space is dropped: "<environment_context> cwd"
        // gives nothing. "<environment_contexts>" stays a title, and so does a bare
        // "<turn_aborted" with nothing after it.
        if (end < text.size() && std::find(injected.begin(), injected.end(), tag) != injected.end()) {
            std::size_t i = end;
            const char32_t next = utf8_next(text, i);
            if (next == '>' || is_unicode_white_space(next)) return std::nullopt;
        }
    }
    // The title is cut to its first 90 characters by utf8_first_chars.
    return std::string(utf8_first_chars(text, 90));
}

bool codex_rollout_line(std::string_view line, SessionFacts& facts) {
    ++facts.lines;
    // Cheap substring tests pick the lines worth a JSON parse. While cwd or source is missing,
    // lines that mention "session_meta" qualify, and while the title is missing, lines that
    // mention a user message do too.
    const bool meta_missing = !facts.cwd || !facts.source;
    const bool user = !facts.title &&
                      (line.find("user_message") != std::string_view::npos || line.find("UserMessage") != std::string_view::npos);
    bool parse = false;
    if (meta_missing) {
        const bool meta = line.find("\"session_meta\"") != std::string_view::npos;
        parse = facts.title ? meta : (meta || user);
    } else {
        parse = user;
    }
    if (parse) {
        auto parsed = json_parse(line);
        if (parsed && parsed->is_object()) {
            const Json* type = json_at(*parsed, {"type"});
            const Json* payload = json_at(*parsed, {"payload"});
            if (type && type->is_string() && payload && payload->is_object()) {
                if (*type == "session_meta") {
                    // The cwd is kept only when it is an absolute path. Otherwise it stays
                    // missing, and later session_meta lines are still parsed for it.
                    if (!facts.cwd) {
                        auto c = payload->find("cwd");
                        if (c != payload->end() && c->is_string() && c->get_ref<const std::string&>().starts_with('/'))
                            facts.cwd = c->get<std::string>();
                    }
                    if (!facts.source) {
                        auto s = payload->find("source");
                        // A session_meta without a string source still sets the source, to
                        // "other", which codex_session_groups then rejects.
                        facts.source = s != payload->end() && s->is_string() ? s->get<std::string>() : "other";
                    }
                } else if (*type == "event_msg" && !facts.title) {
                    const Json* kind = json_at(*payload, {"type"});
                    std::optional<std::string> text;
                    if (kind && *kind == "user_message") {
                        if (auto m = payload->find("message"); m != payload->end() && m->is_string()) text = m->get<std::string>();
                    } else if (kind && *kind == "item_completed") {
                        const Json* item = json_at(*payload, {"item"});
                        if (item && item->is_object() && json_at(*item, {"type"}) && *json_at(*item, {"type"}) == "UserMessage") {
                            const Json* content = json_at(*item, {"content"});
                            // A UserMessage item without content gives an empty text, which
                            // codex_title_clean turns into no title.
                            text = content ? content_texts(*content) : std::string();
                        }
                    }
                    // An empty or injected message leaves the title unset, so the next user
                    // message is tried.
                    if (text) facts.title = codex_title_clean(*text);
                }
            }
        }
    }
    // Reading stops as soon as all three facts are known, and otherwise after lines_per_log lines.
    // A log without an absolute cwd never has all three, so it runs to the line bound or to the
    // end of what was read.
    if (facts.cwd && facts.source && facts.title) return false;
    return facts.lines < lines_per_log;
}

// Each subdirectory of <claude_home>/projects gives at most one group. Subdirectories are found by
// stat, so a link to a directory counts. A missing projects folder gives [].
Json claude_session_groups(const fs::path& claude_home, std::size_t limit) {
    Json groups = Json::array();
    const fs::path projects = claude_home / "projects";
    DIR* d = ::opendir(projects.c_str());
    if (d == nullptr) return groups;
    std::vector<fs::path> folders;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::stat((projects / e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) folders.push_back(projects / e->d_name);
    }
    ::closedir(d);
    for (const auto& f : folders)
        if (auto g = claude_project_group(f, limit)) groups.push_back(std::move(*g));
    // Groups are sorted only after every folder is read, since folders come in readdir order.
    sort_groups(groups);
    return groups;
}

Json codex_session_groups(const fs::path& codex_home, std::size_t limit) {
    auto files = rollout_files_walk(codex_home / "sessions");
    // Newest modification first, so the file caps keep the most recent rollouts.
    std::stable_sort(files.begin(), files.end(),
                     [](const RolloutFile& a, const RolloutFile& b) { return a.modified_ms > b.modified_ms; });
    const auto names = codex_session_names(codex_home / "session_index.jsonl");
    std::map<std::string, std::vector<SessionItem>> by_path;
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < files.size() && i < codex_files_looked_at && accepted < codex_sessions_accepted; ++i) {
        const auto& file = files[i];
        // The quick screen skips a file whose declared source is something other than cli or
        // vscode, without the full read. A missing declared source does not skip it.
        if (auto source = declared_source(file.path); source && *source != "cli" && *source != "vscode") continue;
        SessionFacts facts;
        codex_log_read(file.path, facts);
        // After the full read, only a session with source cli or vscode and a title is kept.
        if (!facts.source || (*facts.source != "cli" && *facts.source != "vscode") || !facts.title) continue;
        SessionItem item{std::nullopt, file.id, file.modified_ms, facts.title, "codex", std::nullopt};
        if (auto n = names.find(file.id); n != names.end()) item.name = n->second;
        // Sessions with no cwd are grouped under the empty path.
        by_path[facts.cwd.value_or("")].push_back(std::move(item));
        ++accepted;
    }
    // Logged only when rollouts were found and none was kept.
    if (!files.empty() && accepted == 0)
        write_log_line(fmt::format("[agent] codex: {} rollouts under {} and none of a kind this list recognises (an "
                                   "interactive session, `source` cli or vscode, with a first message): the format may have changed",
                                   files.size(), utf8_lossy(codex_home.native())));
    Json groups = Json::array();
    for (auto& [path, items] : by_path) {
        // Items are sorted newest first, then cut to `limit`. Unlike the Claude side, a limit of 0
        // still adds the group, with no items, so its newest time counts as 0.
        std::stable_sort(items.begin(), items.end(), [](const SessionItem& a, const SessionItem& b) { return a.at > b.at; });
        if (items.size() > limit) items.resize(limit);
        // The project is the last path segment, or "Codex" for the empty path or "/".
        groups.push_back(group_json(last_segment(path).value_or("Codex"), path, items));
    }
    sort_groups(groups);
    return groups;
}

Json agent_sessions_all(std::optional<std::string> agent, std::optional<std::uint64_t> limit) {
    // Without a limit, each group keeps 100 items. An absent or unknown agent gives [].
    const std::size_t keep = limit ? static_cast<std::size_t>(*limit) : 100;
    if (agent == "claude") return claude_session_groups(claude_home(), keep);
    if (agent == "codex") return codex_session_groups(codex_home(), keep);
    return Json::array();
}

}  // namespace sorvin
