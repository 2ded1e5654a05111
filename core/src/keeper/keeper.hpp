// The keeper: this executable's mode that holds one block's shell on a
// pseudo-terminal, keeps its last 262,144 bytes of output and serves one
// window connection at a time on a Unix socket, so the shell outlives the
// window's page and the window process.
//
// To the window: P (the shell's pid), L (start line typed, "1" or "0"; only
// when started with the lines flag), S (the scroll-back; empty on the first
// attach, which gets the kept output as O instead), O (output), X (exit code).
// From the window: W (typing), R ("cols,rows"), K (end shell and keeper),
// L (the start line has been typed). Frames: keeper/frame.hpp.
//
// The scroll-back is a replay (keeper/kept_output.hpp): the terminal state
// at the cut of the kept bytes, then those bytes, so a fresh terminal draws
// what the live one showed. A new connection takes over from the attached
// one. The socket listens once the shell runs, and goes with the shell's
// end; a shell that ended before any window came keeps it for the first
// window, which gets what the shell said and its exit code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace sorvin {

inline constexpr std::size_t keeper_scrollback_limit = 262144;

// Runs the keeper until its shell has ended and a connection (or the output
// thread) has noticed, or until a K frame. A failure to start (the socket's
// folder, bind, listen, the pseudo-terminal, the shell) is the error text; the
// program entry prints it after "keeper: " and exits with status 1. The shell
// gets this process's environment without SORVIN_KEEPER_LINES. Must run on the
// process's main thread; it ignores SIGPIPE for the rest of the process.
Status keeper_serve(const std::string& socket_path, const std::string& shell,
                    const std::vector<std::string>& shell_args, const std::optional<std::string>& cwd,
                    std::uint16_t cols, std::uint16_t rows, bool lines);

// A signed 32-bit exit code as decimal text ("-1", "0", "130").
std::string exit_code_text(std::int32_t code);

// "cols,rows" of an R frame: two unsigned 16-bit decimal numbers (each may
// start with "+") around the first comma; nothing for anything else.
struct ResizeArgs {
    std::uint16_t cols;
    std::uint16_t rows;
};
std::optional<ResizeArgs> keeper_resize_parse(std::string_view payload);

}  // namespace sorvin
