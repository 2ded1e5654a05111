// Typing into a block. A block's start line is typed at most once in its
// shell's life (the keeper remembers it across reloads). A line of more than
// 32 characters ending in a line end is typed in timed pieces: the text, then
// a lone CR 250 ms later (a leading slash command first, the rest 100 ms after
// it), the pauses slept on a short-lived thread of the block's own. Typing
// into a block on another machine passes the remote gate first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pty/sessions.hpp"
#include "base/result.hpp"

namespace sorvin {

struct TypingPiece {
    std::uint64_t pause_ms = 0;
    std::string bytes;
};

// How a text is typed: one piece, or the text and a CR, or the command with
// its space, the rest and a CR (pauses 0, 100, 250); and the bytes that will
// reach the shell. The pieces view the text (a paste is never copied to be
// planned).
struct PlannedPiece {
    std::uint64_t pause_ms = 0;
    std::string_view bytes;
};
struct TypingPlan {
    std::vector<PlannedPiece> pieces;
    bool enter_apart = false;
    std::uint64_t counted = 0;
};
TypingPlan typing_plan(std::string_view data);  // views into `data`

// Types `data` into the block; null, or the failure text. Never waits.
Status pty_write_block(PtyState& state, const std::string& id, const std::string& data, bool once);

}  // namespace sorvin
