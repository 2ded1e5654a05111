/*
 * Takes and holds an advisory flock on folder.lock inside the settings folder, so a second program
 * on the same folder waits for the first or reports who holds it. folder_lock_take opens the
 * folder by its canonical path, opens or creates the lock file relative to it, and retries a
 * non-blocking lock until patience runs out. On success both descriptors pass into a FolderLock,
 * whose destructor closes them and so drops the lock. On a conflict, the lock file's text, which
 * is the holder's process id, feeds folder_conflict_message.
 */
#include "lib/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {

// The source's descriptors are set to -1, so exactly one object closes them and the lock is not
// dropped when the moved-from object dies.
FolderLock::FolderLock(FolderLock&& other) noexcept
    : folder_(std::move(other.folder_)), dir_fd_(other.dir_fd_), lock_fd_(other.lock_fd_) {
    other.dir_fd_ = -1;
    other.lock_fd_ = -1;
}

// The lock this object already holds is released before it takes the other's. Self-assignment is
// skipped, since release would close the very descriptors being kept.
FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        release();
        folder_ = std::move(other.folder_);
        dir_fd_ = other.dir_fd_;
        lock_fd_ = other.lock_fd_;
        other.dir_fd_ = -1;
        other.lock_fd_ = -1;
    }
    return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
    // Resetting both descriptors to -1 makes a second release, such as the destructor's after a
    // move, do nothing.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    lock_fd_ = -1;
    dir_fd_ = -1;
}

std::string folder_conflict_message(const fs::path& folder, std::string_view lock_file_text) {
    // Blank or whitespace-only text gives "another program"; text " 4242\n" gives "another program
    // (pid 4242)".
    std::string_view pid = trim_ascii(lock_file_text);
    std::string holder = pid.empty() ? "another program" : "another program (pid " + std::string(pid) + ")";
    return "sorvin is already running on the settings folder " + folder.string() + " \u2014 " + holder +
           " holds it. Two programs on one folder overwrite each other's settings, so this one did not start. "
           "Close the other one, or start this one with a folder of its own: SORVIN_CONFIG=<folder>.";
}

namespace {

std::string read_all(int fd) {
    std::string text;
    // Reading starts at offset 0 whatever the descriptor's position; a failed seek answers empty,
    // which the message shows as another program.
    if (::lseek(fd, 0, SEEK_SET) < 0) return text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // a read failure keeps what was read
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

void write_own_pid(int fd) {
    // Each step may fail without harm: the lock itself is what counts.
    (void)::ftruncate(fd, 0);
    (void)::lseek(fd, 0, SEEK_SET);
    std::string pid = std::to_string(::getpid());
    (void)::write(fd, pid.data(), pid.size());
}

}  // namespace

LockOutcome folder_lock_take(const fs::path& folder, std::chrono::milliseconds patience) {
    LockOutcome out;
    fs::path lock_folder = folder;
    int dir_fd = -1;
    std::error_code ec;
    // The folder is opened by its canonical path: one reached through a link
    // is the same folder, and the conflict message must name where it lives.
    // The canonical path has no link left to follow, so O_NOFOLLOW still
    // refuses a link swapped in meanwhile.
    fs::path canonical = fs::canonical(folder, ec);
    if (!ec) {
        dir_fd = ::open(canonical.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir_fd >= 0) lock_folder = canonical;
    }

    // When the folder itself could not be opened, the lock file is opened by the original path
    // instead.
    int fd = dir_fd >= 0 ? ::openat(dir_fd, "folder.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                         : ::open((lock_folder / "folder.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (dir_fd >= 0) ::close(dir_fd);
        // The outcome stays Kind::none with no lock, and the caller goes on unlocked.
        return out;
    }

    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // flock locks the open file description, so a second open of the same file, even within
        // this process, conflicts.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Only the holder rewrites the file, so a waiting program never clobbers the holder's
            // pid.
            write_own_pid(fd);
            out.kind = LockOutcome::Kind::held;
            out.lock = FolderLock(lock_folder, dir_fd, fd);
            return out;
        }
        int err = errno;
        if (err == EINTR) continue;
        // Any error other than a held lock also ends as Kind::none.
        if (err != EWOULDBLOCK) {
            ::close(fd);
            if (dir_fd >= 0) ::close(dir_fd);
            return out;
        }
        // The time is checked after each failed attempt, so a patience of zero still tries once;
        // three seconds gives about thirty tries, 100 ms apart.
        if (std::chrono::steady_clock::now() - start >= patience) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    out.kind = LockOutcome::Kind::conflict;
    // The file is read while it is still open, which yields the pid its holder wrote.
    out.message = folder_conflict_message(lock_folder, read_all(fd));
    ::close(fd);
    if (dir_fd >= 0) ::close(dir_fd);
    return out;
}

}  // namespace sorvin
