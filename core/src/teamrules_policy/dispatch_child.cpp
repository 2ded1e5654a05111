/*
 * Runs a dispatched child with its standard output sent to a file in a fresh private folder, then
 * reads that file back under a size cap. dispatch_temp_name names the folder from 32 secure random
 * bytes. run_dispatch_child fills in the ProcessCall limits and a watch callback checked every 20
 * ms, and FolderGone removes the folder on every return. Output size is checked during the run
 * through the file's size and again after it through the read.
 */
#include "teamrules_policy/dispatch_child.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include "teamrules_policy/git_files.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

constexpr const char* output_exceeded = "dispatch output exceeded its limit";

// Removes the runner's folder however the run ends.
struct FolderGone {
    fs::path path;
    // remove_all with an error code reports filesystem failures through ec instead of throwing,
    // and any such failure is ignored.
    ~FolderGone() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

Result<fs::path> dispatch_temp_name(const fs::path& parent) {
    std::array<std::uint8_t, 32> bytes{};
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted, so it is repeated until all
    // 32 bytes are filled. EINTR retries; any other error fails.
    while (got < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("the system did not provide secure random bytes for Rules");
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string name = "sorvin-rules-";
    // Each byte becomes two hex digits, high nibble first, giving 64 characters; for example 0xa7
    // gives "a7".
    for (std::uint8_t b : bytes) {
        name += digits[b >> 4];
        name += digits[b & 15];
    }
    fs::path folder = parent / name;
    // mkdir fails when the name already exists, so an existing folder is never reused. Mode 0700
    // keeps other users out.
    if (::mkdir(folder.c_str(), 0700) != 0) return fail(errno_text(errno));
    return folder;
}

std::string start_failure_reason(const std::string& error, const std::string& program) {
    std::string prefix = "could not start " + program + ": ";
    // For example, with program "git", "could not start git: No such file" becomes "No such file";
    // any other text passes unchanged.
    return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

Result<DispatchOutput> run_dispatch_child(ProcessCall child, std::chrono::nanoseconds limit, const CancelFlag& cancel,
                                          OwnedFd input, const fs::path& parent) {
    auto cancelled = [&] { return cancel && cancel->load(); };
    // Checked before any folder is made, so a dispatch already cancelled creates nothing.
    if (cancelled()) return fail("dispatch cancelled");
    auto folder = dispatch_temp_name(parent);
    if (!folder) return fail(folder.error());
    // Declared before out, so out is destroyed first and the file is closed before its folder is
    // removed.
    FolderGone gone{*folder};

    // O_EXCL refuses a file that already exists. The 0666 mode is narrowed by the umask and by the
    // 0700 folder.
    OwnedFd out(::open((*folder / "output").c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!out) return fail(errno_text(errno));

    child.out_fd = out.get();
    child.err_discard = true;
    // Clears any input the caller set so that only in_fd feeds the child; in_fd is -1 when no
    // input is given.
    child.input.reset();
    child.in_fd = input ? input.get() : -1;
    // Rounds the limit up to whole milliseconds, so 1.5 ms becomes 2 ms and a positive limit never
    // becomes zero.
    child.deadline = std::chrono::ceil<std::chrono::milliseconds>(limit);
    child.kill_grace = std::chrono::milliseconds(0);
    child.end_group = true;
    child.watch_every = std::chrono::milliseconds(20);
    const int out_fd = out.get();
    // Output over the limit is reported ahead of cancellation when both hold.
    child.watch = [&]() -> std::optional<std::string> {
        struct stat st {};
        if (::fstat(out_fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > dispatch_output_limit) {
            return output_exceeded;
        }
        if (cancelled()) return "dispatch cancelled";
        return std::nullopt;
    };
    // Read before the run so that a start failure can strip the runner's own prefix naming the
    // program.
    const std::string program = child.argv.empty() ? std::string() : child.argv[0];
    auto ran = run_process(child);
    // The child's input is closed once the run is over, whatever the outcome.
    input.reset();
    if (!ran) return fail("dispatch could not start: " + start_failure_reason(ran.error(), program));
    if (ran->stopped) return fail(*ran->stopped);
    if (ran->timed_out) return fail("dispatch timed out");
    // With neither an exit code nor a signal, the end state is unknown, and this is refused rather
    // than reported as an exit.
    if (!ran->exit_code && !ran->signal) return fail("dispatch could not observe its child");

    DispatchOutput result;
    result.exited = ran->exit_code.has_value();
    result.code = ran->exit_code.value_or(-1);
    // The child shared this open file, so its writes moved the offset; rewinding makes the read
    // start at the beginning.
    if (::lseek(out_fd, 0, SEEK_SET) < 0) return fail(errno_text(errno));
    auto bytes = git_files::read_all(out_fd, dispatch_output_limit);
    if (!bytes) return fail(bytes.error());
    // read_all stops only after passing the limit, so a larger size means the file grew past the
    // cap after the last watch check.
    if (bytes->size() > dispatch_output_limit) return fail(output_exceeded);
    result.out = std::move(*bytes);
    return result;
}

}  // namespace sorvin
