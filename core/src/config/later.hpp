// The deferred writer: window state, session and history files are saved by
// synchronous commands on the main thread, which must not wait for the disk.
// They hand the text to one background thread, "files-later", and return at
// once. A newer text of a file still waiting replaces the older one, a text
// equal to the last one written (with the file untouched since) is skipped,
// and a failed write is logged once and handed to the next save of that file.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace sorvin {

// Writes one whole file; returns the system's error sentence on failure.
using WriteRoutine = std::function<Status(const std::filesystem::path&, std::string_view)>;

// Atomic write flushed to the device, file and folder: session and history files.
Status write_flushed(const std::filesystem::path& path, std::string_view bytes);
// Atomic write without any flush: window state files, rewritten often.
Status write_unflushed(const std::filesystem::path& path, std::string_view bytes);

// Queues `text` for `path`; never touches the disk beyond one metadata read.
// The answer is the failure text of an earlier write of the same file that
// nobody has been told of yet (reported exactly once), else nothing.
std::optional<std::string> write_later(const std::filesystem::path& path, std::string text,
                                       WriteRoutine routine);

// Returns once `path` is neither waiting nor being written, or after 3 seconds.
void later_wait(const std::filesystem::path& path);

// Returns once nothing waits and nothing is being written, or after 3 seconds.
void later_drain();

// Stops the writer's thread once it has written everything that waits, and
// waits up to `within` for it; true when it ended and was joined, false when
// it was still writing and was let go to finish on its own. The next
// write_later starts the thread again.
bool later_stop(std::chrono::milliseconds within);

}  // namespace sorvin
