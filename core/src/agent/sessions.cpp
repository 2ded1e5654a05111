// agent_sessions: the past Claude Code conversations of a folder, and the
// transcript readers the all-projects list shares.
#include "agent/agent.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent_where/agent_where.hpp"
#include "base/text.hpp"
#include "ipc/runtime.hpp"

namespace sorvin {
namespace {

constexpr std::size_t title_lines = 400;
constexpr std::size_t title_chars = 90;
constexpr std::size_t default_limit = 12;

// Built-in commands are not what a conversation is about.
constexpr std::string_view builtin_commands[] = {"/exit",   "/cost",   "/help",   "/clear",  "/model",
                                                 "/login",  "/effort", "/status", "/logout", "/resume",
                                                 "/config", "/compact", "/permissions"};

// White space runs made one space, none at either end.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    for (std::string_view word : split_white_space(text)) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

// Pasted blocks lose their opening tag (attributes and all) and their closing
// tag; the pasted text itself stays.
std::string without_paste_tags(std::string text) {
    constexpr std::string_view open = "<pasted_content", close = "</pasted_content>";
    for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
        auto gt = text.find('>', at + open.size());
        text.erase(at, gt == std::string::npos ? std::string::npos : gt + 1 - at);
    }
    for (auto at = text.find(close); at != std::string::npos; at = text.find(close, at)) text.replace(at, close.size(), " ");
    return std::string(trim_white_space(text));
}

std::optional<std::string> request_text(const Json& line) {
    const Json* content = json_at(line, {"message", "content"});
    if (content == nullptr) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return std::nullopt;
    for (const Json& block : *content) {
        if (!block.is_object()) continue;
        auto t = block.find("text");
        if (t != block.end() && t->is_string()) return t->get<std::string>();
    }
    return std::string();
}

bool real_request(std::string_view text) {
    return !text.empty() && !text.starts_with('<') && !text.starts_with("Caveat:") &&
           text.find("system-reminder") == std::string_view::npos && !text.starts_with("Base directory for this skill");
}

bool jsonl_name(std::string_view name) {
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jsonl";
}

}  // namespace

Json session_items_json(const std::vector<SessionItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) {
        Json o = {{"id", item.id}, {"at", item.at}, {"title", item.title ? Json(*item.title) : Json(nullptr)},
                  {"agent", item.agent}};
        if (item.skill) o["skill"] = *item.skill;
        if (item.name) o["name"] = *item.name;
        out.push_back(std::move(o));
    }
    return out;
}

std::string claude_project_folder_name(std::string_view cwd) {
    std::string out;
    std::size_t i = 0;
    while (i < cwd.size()) {
        const char c = cwd[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
            ++i;
            continue;
        }
        // One hyphen per character, whatever its length in bytes.
        i += utf8_first_chars(cwd.substr(i), 1).size();
        out.push_back('-');
    }
    return out;
}

TranscriptLines::TranscriptLines(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

TranscriptLines::~TranscriptLines() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<Result<std::string>> TranscriptLines::next() {
    if (fd_ < 0 || failed_) return std::nullopt;
    std::string line;
    bool any = false;
    for (;;) {
        if (pos_ == len_) {
            ssize_t n = ::read(fd_, buf_, sizeof buf_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                failed_ = true;
                return Result<std::string>(fail("the transcript could not be read"));
            }
            if (n == 0) {
                if (!any) return std::nullopt;
                break;
            }
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        any = true;
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        if (nl == nullptr) {
            line.append(start, len_ - pos_);
            pos_ = len_;
            continue;
        }
        const auto take = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        line.append(start, take);
        pos_ += take + 1;
        break;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_utf8(line)) {
        failed_ = true;
        return Result<std::string>(fail("the transcript holds a line that is not UTF-8"));
    }
    return Result<std::string>(std::move(line));
}

std::optional<std::string> tag_inner_text(std::string_view text, std::string_view open, std::string_view close) {
    auto a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    auto b = text.find(close, a + open.size());
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(text.substr(a + open.size(), b - a - open.size()));
}

SessionTitle claude_session_title(const std::filesystem::path& transcript) {
    SessionTitle out;
    TranscriptLines lines(transcript);
    for (std::size_t n = 0; n < title_lines; ++n) {
        auto line = lines.next();
        if (!line || !*line) break;
        Json v = Json::parse(**line, nullptr, false);
        if (!v.is_object()) continue;
        auto type = v.find("type");
        if (type == v.end() || !type->is_string() || type->get_ref<const std::string&>() != "user") continue;
        auto raw = request_text(v);
        if (!raw) continue;
        const std::string text = without_paste_tags(std::move(*raw));
        if (!out.skill) {
            if (auto name = tag_inner_text(text, "<command-name>", "</command-name>")) {
                std::string command(trim_white_space(*name));
                if (std::ranges::find(builtin_commands, command) == std::end(builtin_commands)) {
                    out.skill = std::move(command);
                    auto args = tag_inner_text(text, "<command-args>", "</command-args>");
                    std::string_view kept = args ? trim_white_space(*args) : std::string_view();
                    if (kept.empty()) out.title.reset();
                    else out.title = std::string(utf8_first_chars(kept, title_chars));
                }
            }
        }
        if (!real_request(text)) continue;
        if (!out.title) out.title = std::string(utf8_first_chars(collapse_white_space(text), title_chars));
        break;
    }
    return out;
}

std::optional<std::string> claude_line_cwd(std::string_view line) {
    Json v = Json::parse(line, nullptr, false);
    if (!v.is_object()) return std::nullopt;
    auto cwd = v.find("cwd");
    if (cwd == v.end() || !cwd->is_string()) return std::nullopt;
    std::string_view t = trim_white_space(cwd->get_ref<const std::string&>());
    if (t.empty() || t.front() != '/') return std::nullopt;
    return std::string(t);
}

void session_files_sort(std::vector<SessionFile>& files) {
    std::ranges::stable_sort(files, [](const SessionFile& a, const SessionFile& b) { return a.modified_ms > b.modified_ms; });
}

std::vector<SessionItem> claude_sessions_of(const std::filesystem::path& home, std::string_view cwd, std::size_t limit) {
    const auto folder = home / ".claude" / "projects" / claude_project_folder_name(cwd);
    std::vector<SessionItem> items;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return items;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!jsonl_name(name)) continue;
        struct stat st {};
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_mtim.tv_sec < 0) continue;
        std::string_view id = name.substr(0, name.size() - 6);
        if (!is_utf8(id)) continue;
        auto [title, skill] = claude_session_title(folder / e->d_name);
        SessionItem item;
        item.skill = skill;
        item.id = std::string(id);
        item.at = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
        item.title = title ? title : skill;
        items.push_back(std::move(item));
    }
    ::closedir(d);
    std::ranges::stable_sort(items, [](const SessionItem& a, const SessionItem& b) { return a.at > b.at; });
    if (items.size() > limit) items.resize(limit);
    return items;
}

Json agent_sessions(std::string cwd, std::optional<Count> limit) {
    try {
        return run_blocking([&] {
            auto home = env_utf8("HOME");
            if (!home) return Json::array();
            return session_items_json(claude_sessions_of(*home, cwd, limit ? limit->value : default_limit));
        });
    } catch (...) {
        return Json::array();
    }
}

}  // namespace sorvin
