// Claude Code's past sessions as files: one JSON-lines transcript per session
// under <claude home>/projects/<folder>/<id>.jsonl. Readers of a transcript's
// opening (its title, the skill it began with, the folder it ran in), the
// listing of a project folder's session files, and the JSON form of one
// listed session that every session list shares. Reads only, never fails:
// call from blocking work or a task that may wait on files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/owned_fd.hpp"

namespace sorvin {

// Reads a file line by line through an 8 KiB buffer.
class TranscriptLines {
public:
    explicit TranscriptLines(const std::filesystem::path& path);
    bool opened() const { return fd_.valid(); }

    enum class Got { line, end, error };
    // The next line without "\n" or "\r\n"; `error` on a read failure or a
    // line that is not valid UTF-8 (its bytes are consumed either way).
    Got transcript_line_read(std::string& line);

private:
    OwnedFd fd_;
    char buf_[8192];
    std::size_t pos_ = 0, len_ = 0;
    bool eof_ = false;
};

// The text between the first `open` and the first `close` after it, unchanged.
std::optional<std::string_view> tag_inner_text(std::string_view text, std::string_view open, std::string_view close);

struct SessionTitle {
    std::optional<std::string> title;  // the person's first real request, at most 90 characters
    std::optional<std::string> skill;  // the slash command the session began with
};

// Runs of white space as single spaces, none at either end.
std::string collapse_white_space(std::string_view text);

// Title and skill from at most the first 400 lines of a transcript.
SessionTitle claude_session_title(const std::filesystem::path& transcript);

// A line's "cwd" when it is a text that, trimmed, is not empty and begins with "/".
std::optional<std::string> line_cwd(std::string_view line);

struct SessionFile {
    std::string id;
    std::uint64_t at = 0;  // modification time, ms since 1970
    std::filesystem::path path;
};

// The ".jsonl" entries of a project folder (their own times, links not
// followed); nothing when the folder cannot be listed. Listing order.
std::optional<std::vector<SessionFile>> claude_session_files(const std::filesystem::path& folder);

// Newest first; equal times keep their order.
void session_files_newest_first(std::vector<SessionFile>& files);

// One past session of a session list.
struct SessionItem {
    std::optional<std::string> skill;
    std::string id;
    std::uint64_t at = 0;
    std::optional<std::string> title;
    std::string agent;
    std::optional<std::string> name;
};

// {skill?, id, at, title (null when none), agent, name?}.
Json session_item_json(const SessionItem& item);
Json session_items_json(const std::vector<SessionItem>& items);

// A Claude Code session file as a listed item: its title, else its skill's text.
SessionItem claude_session_item(const SessionFile& file);

}  // namespace sorvin
