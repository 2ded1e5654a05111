#include "config/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.hpp"
#include "base/pseudo_terminal.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Returns 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        off += static_cast<std::size_t>(n);
    }
    return 0;
}

// fsync that retries on EINTR; the caller decides what other errors mean.
int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

fs::path parent_or_dot(const fs::path& file) {
    fs::path parent = file.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// A rename is only durable once the folder that holds the name is flushed too.
void sync_folder(const fs::path& file, SyncStep sync) {
    int dfd = ::open(parent_or_dot(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return;
    (void)sync(dfd);
    ::close(dfd);
}

bool regular_file_at(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::atomic<unsigned long long> temp_counter{0};

}  // namespace

Status full_sync(int fd) {
    int err = fsync_retrying(fd);
    // File systems that cannot flush (and descriptors that are not files) answer
    // "not supported" or "invalid": there is nothing more to do for them.
    if (err == 0 || err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) return ok();
    return fail(errno_text(err));
}

Status no_sync(int) { return ok(); }

fs::path resolve_write_target(const fs::path& path) {
    fs::path current = path;
    for (int i = 0; i < 40; ++i) {
        struct stat st {};
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        std::error_code ec;
        fs::path link = fs::read_symlink(current, ec);
        if (ec) break;
        if (link.is_absolute()) {
            current = link;
        } else {
            fs::path parent = current.parent_path();
            current = parent.empty() ? link : parent / link;
        }
    }
    return current;
}

fs::path temp_sibling_name(const fs::path& target) {
    std::string name = target.filename().string();
    if (name.empty() || name == "." || name == ".." || !is_utf8(name)) name = "tmp";
    unsigned long long n = temp_counter.fetch_add(1);
    std::string temp = "." + name + "." + std::to_string(::getpid()) + "." + std::to_string(n) + ".new";
    return target.parent_path() / temp;
}

Status write_in_place(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return fail(errno_text(errno));
    int err = write_all(fd, bytes);
    if (err == 0) err = fsync_retrying(fd);
    ::close(fd);
    if (err != 0) return fail(errno_text(err));
    return ok();
}

Status atomic_write(const fs::path& target_in, std::string_view bytes, bool private_file, SyncStep sync) {
    const fs::path target = resolve_write_target(target_in);
    if (fs::path parent = target.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return fail(ec.message());
    }

    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // Several names for one file: a rename would split them, so write in place.
    if (exists && S_ISREG(old.st_mode) && old.st_nlink >= 2) return write_in_place(target, bytes);

    const fs::path temp = temp_sibling_name(target);
    // A leftover file at that name would keep its own, wider permission bits.
    if (private_file) (void)::unlink(temp.c_str());

    // A folder the process may not write (while the file itself is writable)
    // still gets its file updated, in place.
    auto fall_back = [&](int err) -> Status {
        (void)::unlink(temp.c_str());
        if ((err == EACCES || err == EPERM) && regular_file_at(target)) {
            Status s = write_in_place(target, bytes);
            if (s) sync_folder(target, sync);
            return s;
        }
        return fail(errno_text(err));
    };

    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, private_file ? 0600 : 0666);
    if (fd < 0) return fall_back(errno);
    if (int err = write_all(fd, bytes); err != 0) {
        ::close(fd);
        return fall_back(err);
    }
    if (!private_file && exists) (void)::fchmod(fd, old.st_mode & 07777);
    if (Status s = sync(fd); !s) {
        ::close(fd);
        (void)::unlink(temp.c_str());
        return s;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::close(fd);
        return fall_back(err);
    }
    sync_folder(target, sync);
    ::close(fd);
    return ok();
}

fs::path via_new_temp(const fs::path& path) {
    std::string name = path.filename().string();
    // A name whose only dot leads it (".env") has no extension.
    auto dot = name.rfind('.');
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return path.parent_path() / (stem + ".sorvin-new");
}

Status write_via_new(const fs::path& path, std::string_view bytes, mode_t mode) {
    const fs::path temp = via_new_temp(path);
    if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return fail(errno_text(errno));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return fail(errno_text(errno));
    int err = write_all(fd, bytes);
    if (err == 0) err = fsync_retrying(fd);
    if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
    ::close(fd);
    if (err != 0) return fail(errno_text(err));
    // On Linux the new name reaches the disk only with its folder.
    int dfd = ::open(parent_or_dot(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync_retrying(dfd);
        ::close(dfd);
    }
    return ok();
}

std::string hex_lower(std::span<const std::uint8_t, 32> digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (std::uint8_t b : digest) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

}  // namespace sorvin
