// The bodies of three short-lived threads that hand their results back
// through a channel (a promise, or a callback for a stream of pieces).
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/owned_fd.hpp"
#include "remote/pair.hpp"
#include "base/result.hpp"

namespace sorvin {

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
