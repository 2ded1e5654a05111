// Small routines several subsystems share: two that act on windows, and the
// bodies of three short-lived threads that hand their results back through a
// channel (a promise, or a callback for a stream of pieces).
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "lib/shell.hpp"
#include "pty/owned_fd.hpp"
#include "remote/pair.hpp"
#include "util/result.hpp"

namespace sorvin {

// Centres the window on the primary screen (the system's first display when
// none is primary), never left of or above the screen's origin, and logs
// "[window] <label>: brought back into view at <x>,<y>". Fails with
// "no window <label>", "no display to bring the window back onto", or the
// shell's own sentence. Waits for the main thread: never call it there while
// the main thread waits for the caller.
Status window_back_into_view(Shell& app, const std::string& label);

// Makes a freshly shown window one point wider for 80 ms, 250 ms after it is
// called, so that its page lays itself out once the window is on screen.
// Blocks its thread for about 330 ms; a window whose size cannot be read is
// left alone.
void window_nudge(Shell& app, const std::string& label);

// The most a reader takes from a child's output pipe.
inline constexpr std::size_t answer_read_max = 2 * 1024 * 1024;

// Reads a child's output (at most 2 MiB) and sends the answer: with `jsonl`,
// the first line that is a JSON object whose "id" is the integer 1; without,
// the whole output. Output that is not UTF-8, a read error or no such line
// sends the empty text. Closes the pipe.
void jsonl_answer_reader(std::promise<std::string> answer, OwnedFd pipe, bool jsonl);

// Sends each non-empty piece of a child's progress output (pieces end at a
// line feed or a carriage return; bad UTF-8 becomes U+FFFD) and returns the
// last piece sent. Bytes after the last line end are dropped. No pipe: "".
std::string progress_line_reader(const std::function<void(std::string)>& send, std::optional<OwnedFd> pipe);

// Undoes this desk's temporary tailnet links and sends the report. The waiter
// may have stopped listening; that is not an error.
void exit_links_undo(RemotePaths paths, std::promise<std::vector<std::string>> report);

}  // namespace sorvin
