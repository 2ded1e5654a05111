// The records that agents' hooks leave in the settings folder's "asks" folder
// for the window: questions waiting for the person (<id>.json), the fence's
// last refusal (guard.json) and the last tool asked for (last-tool.json). Each
// is shown in one window only: the window of the block that wrote it, else
// the one the person looks at. Answering a question is a hand-over through
// renames in that folder, so that of all who race for it exactly one wins.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/commands.hpp"

namespace sorvin {

// One question an agent's hook leaves.
struct Ask {
    std::string id;
    std::string command;  // the agent's shell command that would open the page
    std::string agent;
    std::optional<std::string> from;  // "<window label>:<block>"
};

// <settings>/asks; neither made nor checked.
std::filesystem::path asks_dir();

// A question's file read as an Ask: an object with string id, command and
// agent and an optional string-or-null from (each member once, nothing after
// it), or the array [id, command, agent, from?]. Nothing otherwise.
std::optional<Ask> ask_parse(std::string_view text);

// {"id", "command", "agent", "from"}, from left out when absent.
Json ask_json(const Ask& ask);

// Whether a record from `from` belongs to `window`, given the window the
// person looks at (`fallback`) and the open windows: "label:digits" of an open
// window is that window; anything else goes to the fallback, else to "main".
bool record_belongs(const std::optional<std::string>& from, std::string_view window,
                    const std::optional<std::string>& fallback, const std::vector<std::string>& open);

// record_belongs with the open windows and the focus taken from the window shell.
bool record_for_window(std::string_view window, const std::optional<std::string>& from);

// The questions in `folder` without an answer beside them that `mine` keeps,
// oldest first by modification time (directory order among equals).
std::vector<Ask> asks_pending_in(const std::filesystem::path& folder,
                                 const std::function<bool(const std::optional<std::string>&)>& mine);

// Commands. Claims the question <id> by renaming it to <id>.taken and leaves
// the choice in <id>.answer; "bad id", "no such choice: …" or "that question
// is no longer waiting" touch nothing; a failed write puts the question back.
Status asks_answer(std::string id, std::string choice);
// The calling window's pending questions, oldest first.
Json asks_pending(const Caller& caller);
// guard.json / last-tool.json whole when it belongs to the calling window, else null.
Json guard_read(const Caller& caller);
Json last_tool_read(const Caller& caller);

}  // namespace sorvin
