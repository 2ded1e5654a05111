/*
 * Reads Claude session transcripts line by line and derives what a session list shows.
 * TranscriptLines feeds claude_session_title, which parses each line as JSON and takes the first
 * real user request. Along the way it strips pasted blocks and picks a skill from a command-name
 * tag. claude_session_files lists a folder's .jsonl entries with their modification times, and
 * session_files_newest_first orders them. claude_session_item and the JSON helpers then turn one
 * file into a list entry.
 */
#include "transcript/claude_sessions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace fs = std::filesystem;

namespace sorvin {

TranscriptLines::TranscriptLines(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}

// buf_ is refilled only when every buffered byte has been handed out, so a line longer than the
// buffer is assembled across several reads. A last line without a newline is still returned, and
// Got::end comes only when a call found no bytes at all.
TranscriptLines::Got TranscriptLines::transcript_line_read(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (pos_ == len_) {
            // After end of file, or on a descriptor that never opened, reading stops; whatever was
            // appended so far is the final line.
            if (eof_ || !fd_.valid()) break;
            ssize_t n = ::read(fd_.get(), buf_, sizeof buf_);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Got::error;
            if (n == 0) {
                eof_ = true;
                break;
            }
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
        }
        any = true;
        const char* start = buf_ + pos_;
        const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
        if (!nl) {
            line.append(start, len_ - pos_);
            pos_ = len_;
            continue;
        }
        line.append(start, static_cast<std::size_t>(nl - start));
        pos_ += static_cast<std::size_t>(nl - start) + 1;
        // The \r is dropped before the UTF-8 test. A failed test still leaves pos_ past the
        // newline, so the next call starts on the following line.
        if (line.ends_with('\r')) line.pop_back();
        return is_utf8(line) ? Got::line : Got::error;
    }
    if (!any) return Got::end;
    if (line.ends_with('\r')) line.pop_back();
    return is_utf8(line) ? Got::line : Got::error;
}

std::optional<std::string_view> tag_inner_text(std::string_view text, std::string_view open, std::string_view close) {
    const auto a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    const auto from = a + open.size();
    const auto b = text.find(close, from);
    if (b == std::string_view::npos) return std::nullopt;
    return text.substr(from, b - from);
}

namespace {

constexpr std::size_t title_chars = 90;

constexpr std::array<std::string_view, 13> builtin_commands{
    "/exit", "/cost", "/help", "/clear", "/model", "/login", "/effort",
    "/status", "/logout", "/resume", "/config", "/compact", "/permissions"};

std::string without_pasted(std::string text) {
    // Each opening tag is removed through its '>'; an opening tag with no '>' removes everything
    // after it.
    for (std::size_t at; (at = text.find("<pasted_content")) != std::string::npos;) {
        const auto gt = text.find('>', at);
        text.erase(at, gt == std::string::npos ? std::string::npos : gt - at + 1);
    }
    // Closing tags become a space so the text on either side does not run together; 17 is the
    // closing tag's length.
    for (std::size_t at; (at = text.find("</pasted_content>")) != std::string::npos;) text.replace(at, 17, " ");
    return std::string(trim_white_space(text));
}

// String content is returned as it is. For an array, the first object part with a string "text"
// wins, and an array without one gives an empty string, which the title walk then skips as not a
// request.
std::optional<std::string> request_text(const Json& line) {
    const Json* content = json_at(line, {"message", "content"});
    if (!content) return std::nullopt;
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return std::nullopt;
    for (const Json& part : *content) {
        if (part.is_object())
            if (auto t = part.find("text"); t != part.end() && t->is_string()) return t->get<std::string>();
    }
    return std::string();
}

}  // namespace

// utf8_next moves i past one character. White space only sets a pending gap, which is written as
// one space before the next visible character, so runs at either end vanish.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool gap = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = utf8_next(text, i);
        if (is_unicode_white_space(c)) {
            gap = !out.empty();
            continue;
        }
        if (gap) out.push_back(' ');
        gap = false;
        out.append(text.substr(start, i - start));
    }
    return out;
}

SessionTitle claude_session_title(const fs::path& transcript) {
    SessionTitle out;
    TranscriptLines lines(transcript);
    if (!lines.opened()) return out;
    std::string raw;
    // Stops at the first line that is not a readable UTF-8 line, at end of file, or after 400
    // lines, whichever comes first.
    for (int n = 0; n < 400; ++n) {
        if (lines.transcript_line_read(raw) != TranscriptLines::Got::line) break;
        auto parsed = json_parse(raw);
        if (!parsed || !parsed->is_object()) continue;
        if (auto t = parsed->find("type"); t == parsed->end() || *t != "user") continue;
        auto text = request_text(*parsed);
        if (!text) continue;
        const std::string clean = without_pasted(std::move(*text));
        // Only the first command name outside builtin_commands sets skill, and its trimmed
        // arguments, up to 90 characters, become the title. For example,
        // "<command-name>/review</command-name><command-args> fix x </command-args>" gives skill
        // "/review" and title "fix x".
        if (!out.skill) {
            if (auto name = tag_inner_text(clean, "<command-name>", "</command-name>")) {
                const std::string skill(trim_white_space(*name));
                if (std::find(builtin_commands.begin(), builtin_commands.end(), skill) == builtin_commands.end()) {
                    out.skill = skill;
                    out.title.reset();
                    if (auto args = tag_inner_text(clean, "<command-args>", "</command-args>")) {
                        const std::string_view a = trim_white_space(*args);
                        if (!a.empty()) out.title = std::string(utf8_first_chars(a, title_chars));
                    }
                }
            }
        }
        // Text led by markup, caveats, reminders and skill preambles is not a person's request, so
        // the walk moves on. A command message lands here too, after its skill has been recorded,
        // because it starts with '<'.
        if (clean.empty() || clean.starts_with('<') || clean.starts_with("Caveat:") ||
            clean.find("system-reminder") != std::string::npos || clean.starts_with("Base directory for this skill"))
            continue;
        // A title already taken from command arguments is kept; either way, the first real request
        // ends the walk.
        if (!out.title) out.title = std::string(utf8_first_chars(collapse_white_space(clean), title_chars));
        break;
    }
    return out;
}

std::optional<std::string> line_cwd(std::string_view line) {
    auto parsed = json_parse(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto cwd = parsed->find("cwd");
    if (cwd == parsed->end() || !cwd->is_string()) return std::nullopt;
    const std::string_view t = trim_white_space(cwd->get_ref<const std::string&>());
    if (t.empty() || t.front() != '/') return std::nullopt;
    return std::string(t);
}

std::optional<std::vector<SessionFile>> claude_session_files(const fs::path& folder) {
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return std::nullopt;
    std::vector<SessionFile> out;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        const auto dot = name.rfind('.');
        // Needs a non-empty stem before the last dot, so ".jsonl" alone is skipped and "a.b.jsonl"
        // gives the id "a.b".
        if (dot == std::string_view::npos || dot == 0 || name.substr(dot + 1) != "jsonl") continue;
        const std::string_view id = name.substr(0, dot);
        if (!is_utf8(id)) continue;
        struct stat st {};
        // AT_SYMLINK_NOFOLLOW gives a link its own time rather than its target's. Entries that
        // vanish before the stat, or that carry a pre-1970 time, are skipped.
        if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_mtim.tv_sec < 0) continue;
        // Seconds times 1000 plus the nanoseconds cut to whole milliseconds, e.g. 12 s and
        // 345678901 ns give 12345.
        const std::uint64_t ms = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                 static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
        out.push_back({std::string(id), ms, folder / e->d_name});
    }
    ::closedir(d);
    return out;
}

void session_files_newest_first(std::vector<SessionFile>& files) {
    std::stable_sort(files.begin(), files.end(), [](const SessionFile& a, const SessionFile& b) { return a.at > b.at; });
}

Json session_item_json(const SessionItem& item) {
    Json out = Json::object();
    if (item.skill) out["skill"] = *item.skill;
    out["id"] = item.id;
    out["at"] = item.at;
    // title is always present in the JSON, as null when absent, while skill and name are left out
    // when absent.
    out["title"] = item.title ? Json(*item.title) : Json(nullptr);
    out["agent"] = item.agent;
    if (item.name) out["name"] = *item.name;
    return out;
}

Json session_items_json(const std::vector<SessionItem>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(session_item_json(item));
    return out;
}

SessionItem claude_session_item(const SessionFile& file) {
    SessionTitle t = claude_session_title(file.path);
    // Falls back to the skill as the title, so a session that only ran a command still shows text;
    // name is always empty here.
    SessionItem item{t.skill, file.id, file.at, t.title ? t.title : t.skill, "claude", std::nullopt};
    return item;
}

}  // namespace sorvin
