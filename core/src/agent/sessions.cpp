// agent_sessions: the past Claude Code conversations of one folder.
#include "agent/agent.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "ipc/runtime.hpp"

namespace sorvin {
namespace {

// Sessions listed when the caller gives no limit.
constexpr std::size_t default_limit = 12;

}  // namespace

// Maps a working folder to its folder name under .claude/projects: ASCII letters and digits stay,
// every other character becomes a hyphen, so "/home/a.b" gives "-home-a-b".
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
        utf8_next(cwd, i);
        out.push_back('-');
    }
    return out;
}

// No project folder listing gives an empty list, and a limit of 0 lists nothing.
std::vector<SessionItem> claude_sessions_of(const std::filesystem::path& home, std::string_view cwd, std::size_t limit) {
    auto files = claude_session_files(home / ".claude" / "projects" / claude_project_folder_name(cwd));
    if (!files) return {};
    // Only the listed ones are opened for their titles.
    session_files_newest_first(*files);
    if (files->size() > limit) files->resize(limit);
    std::vector<SessionItem> items;
    items.reserve(files->size());
    for (const auto& f : *files) items.push_back(claude_session_item(f));
    return items;
}

Json agent_sessions(std::string cwd, std::optional<Count> limit) {
    try {
        return run_blocking([&] {
            // Without HOME, or on any exception, the answer is an empty array.
            auto home = env_utf8("HOME");
            if (!home) return Json::array();
            return session_items_json(claude_sessions_of(*home, cwd, limit ? limit->value : default_limit));
        });
    } catch (...) {
        return Json::array();
    }
}

}  // namespace sorvin
