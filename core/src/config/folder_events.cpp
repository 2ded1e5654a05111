/*
 * Watches the settings folder tree with inotify and turns kernel records into FolderEvent values
 * queued for a consumer. start watches the root and every real sub-folder below it. read_records
 * drains the inotify descriptor, merges related records, and adds or forgets watches as folders
 * appear, move or vanish. next hands out queued events and otherwise waits in poll on both the
 * inotify descriptor and an eventfd. close only writes to that eventfd, which ends a wait. dirs_
 * maps watch descriptors to paths and queued_ holds events in arrival order.
 */
#include "config/folder_events.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Reads are left out on purpose: the window reading a file must not look like
// a change of it.
constexpr std::uint32_t change_mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The character after the prefix must be '/', so "/a/bc" is not under "/a/b".
bool is_under(const fs::path& p, const fs::path& dir) {
    const std::string& ps = p.native();
    const std::string& ds = dir.native();
    return ps == ds || (ps.size() > ds.size() && ps.compare(0, ds.size(), ds) == 0 && ps[ds.size()] == '/');
}

// symlink_status does not follow links, so a link to a folder is not a real folder. Any error also
// answers false.
bool real_folder(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::directory;
}

}  // namespace

std::unique_ptr<FolderWatch> FolderWatch::start(const fs::path& root) {
    std::error_code ec;
    // is_directory follows links, so the root may be a link to a folder.
    if (!fs::is_directory(root, ec)) return nullptr;
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return nullptr;
    int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    // From here the object owns both descriptors, so an early return closes them through the
    // destructor.
    std::unique_ptr<FolderWatch> w(new FolderWatch(root, fd, wake));
    // The root itself may be a link to the real folder; everything below is
    // watched only where it is a real folder, so a link cannot loop the walk.
    int wd = ::inotify_add_watch(fd, root.c_str(), change_mask);
    if (wd < 0) return nullptr;
    w->dirs_[wd] = root;
    // A listing error ends the walk quietly, and the watch starts with the folders already added.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (real_folder(it->path())) w->add_tree(it->path(), false);
    }
    return w;
}

FolderWatch::FolderWatch(fs::path root, int inotify_fd, int wake_fd)
    : root_(std::move(root)), fd_(inotify_fd), wake_fd_(wake_fd) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
}

void FolderWatch::add_tree(const fs::path& dir, bool report_contents) {
    // IN_DONT_FOLLOW refuses a sub-folder that became a link after real_folder checked it. The
    // root is watched without it.
    int wd = ::inotify_add_watch(fd_, dir.c_str(), change_mask | IN_DONT_FOLLOW);
    // A folder that cannot be watched is skipped together with everything below it.
    if (wd < 0) return;
    dirs_[wd] = dir;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Files written into a new folder before its watch was set would go
        // unseen; reporting what is there already closes that gap.
        if (report_contents) queued_.push_back(FolderEvent{{it->path()}, false});
        // Recursion goes one level deeper for each level of folders.
        if (real_folder(it->path())) add_tree(it->path(), report_contents);
    }
}

void FolderWatch::forget_tree(const fs::path& dir) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
        // The root is never forgotten. Entries removed here have their later IN_IGNORED records
        // dropped, because the lookup of their watch fails.
        if (it->second != root_ && is_under(it->second, dir)) {
            ::inotify_rm_watch(fd_, it->first);
            it = dirs_.erase(it);
        } else {
            ++it;
        }
    }
}

void FolderWatch::read_records() {
    // Aligned so the casts to inotify_event below are valid.
    alignas(struct inotify_event) char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        // On the non-blocking descriptor, EAGAIN or end of input returns to next.
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        // Records of one read that concern the same file one after another
        // (create, modify, close) become one event; a rename becomes one event
        // naming both its paths.
        const std::size_t batch_start = queued_.size();
        std::uint32_t open_move_cookie = 0;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<struct inotify_event*>(p);
            // Each record is its header plus len bytes of padded name.
            p += sizeof(struct inotify_event) + ev->len;

            // An overflow record carries no watch, so it is handled before the lookup. The event
            // has no paths and its overflow flag set. Already-watched folders just get their
            // existing watch back.
            if (ev->mask & IN_Q_OVERFLOW) {
                queued_.push_back(FolderEvent{{}, true});
                // Folders made while events were lost are not watched yet.
                std::error_code ec;
                for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
                    if (real_folder(it->path())) add_tree(it->path(), false);
                }
                // A move whose other half may have been lost must not be paired.
                open_move_cookie = 0;
                continue;
            }
            auto dir = dirs_.find(ev->wd);
            // Records of watches already forgotten are skipped.
            if (dir == dirs_.end()) continue;
            // IN_IGNORED means the kernel dropped the watch, so its mapping goes too.
            if (ev->mask & IN_IGNORED) {
                dirs_.erase(dir);
                continue;
            }
            // A record with no name concerns the watched folder itself.
            fs::path path = ev->len > 0 ? dir->second / std::string(ev->name) : dir->second;

            const bool moved_to = ev->mask & IN_MOVED_TO;
            // For example, renaming a.json to b.json gives a MOVED_FROM and then a MOVED_TO with
            // the same cookie, which become one event {a.json, b.json}.
            if (moved_to && open_move_cookie != 0 && ev->cookie == open_move_cookie &&
                queued_.size() > batch_start) {
                queued_.back().paths.push_back(path);
            } else if (queued_.size() > batch_start && queued_.back().paths.size() == 1 &&
                       queued_.back().paths[0] == path && !(ev->mask & (IN_MOVED_FROM | IN_MOVED_TO))) {
                // the same file again
            } else {
                queued_.push_back(FolderEvent{{path}, false});
            }
            // Only the very next record can complete a move.
            open_move_cookie = (ev->mask & IN_MOVED_FROM) ? ev->cookie : 0;

            if (ev->mask & IN_ISDIR) {
                // A folder moved away loses its watches and those below it, because their paths
                // are stale. A created or moved-in folder is watched and its contents are
                // reported. A rename inside the tree does both.
                if (ev->mask & IN_MOVED_FROM) forget_tree(path);
                if (ev->mask & (IN_CREATE | IN_MOVED_TO)) add_tree(path, true);
            }
        }
    }
}

FolderWatch::Wait FolderWatch::next(std::chrono::milliseconds timeout, FolderEvent& out) {
    // The deadline is fixed once, so interrupted polls and reads do not lengthen the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!queued_.empty()) {
            out = std::move(queued_.front());
            queued_.pop_front();
            return Wait::event;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Clamped to zero, because a negative timeout would make poll wait without end.
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        struct pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
        int r = ::poll(fds, 2, static_cast<int>(left.count()));
        if (r < 0) {
            if (errno == EINTR) continue;
            return Wait::closed;
        }
        // The eventfd is never read, so once close has written to it, every later call returns
        // closed as soon as the queue is empty.
        if (fds[0].revents != 0) return Wait::closed;
        if (fds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return Wait::closed;
        if (fds[1].revents & POLLIN) {
            read_records();
            continue;
        }
        // duration_cast truncates, so poll can return slightly before the deadline. The loop then
        // polls again.
        if (r == 0 && std::chrono::steady_clock::now() >= deadline) return Wait::timeout;
    }
}

// Touches nothing but the eventfd, and the result of the write is ignored.
void FolderWatch::close() {
    std::uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
}

}  // namespace sorvin
