/*
 * Drops one command into the settings folder's inbox as a new JSON file. write_all writes the
 * whole line to a hidden dot-prefixed name, and a rename then publishes it, so the final name
 * appears only once its contents are complete. File names combine wall-clock milliseconds, the
 * process id and a process-wide atomic counter, so two writers in one process, or two processes in
 * one millisecond, still get distinct names.
 */
#include "remote/spool_desk.hpp"
#include "base/pseudo_terminal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>

namespace sorvin {
namespace {

namespace fs = std::filesystem;

// Atomic, so concurrent callers in this process each take a distinct number.
std::atomic<std::uint64_t> file_counter{0};

Status write_all(const fs::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(errno_text(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted write is retried; a short write loops on the rest.
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return fail(errno_text(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return fail(errno_text(errno));
    return ok();
}

}  // namespace

Status inbox_new_file(const fs::path& settings, const Json& command) {
    const fs::path inbox = settings / "inbox";
    std::error_code ec;
    fs::create_directories(inbox, ec);
    if (ec) return fail(ec.message());
    // The folder is shared with the person's own tools, so it is made as open
    // as their umask allows.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::string name = std::to_string(ms) + "-" + std::to_string(::getpid()) + "-" +
                             std::to_string(file_counter.fetch_add(1)) + ".json";
    const fs::path hidden = inbox / ("." + name);
    if (auto written = write_all(hidden, json_compact(command) + "\n"); !written) return written;
    if (::rename(hidden.c_str(), (inbox / name).c_str()) != 0) return fail(errno_text(errno));
    return ok();
}

}  // namespace sorvin
