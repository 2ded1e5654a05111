// A recursive watch of one folder: the changes of single files below it, in
// order, with no added latency. New sub-folders are watched as they appear
// (and the files already in them reported, since they may have been written
// before the watch was set); when the kernel's queue overflows, one event says
// that anything may have changed.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sorvin {

struct FolderEvent {
    std::vector<std::filesystem::path> paths;  // what the event concerns, in order
    bool everything = false;                   // events were lost: treat every file as changed
};

class FolderWatch {
public:
    // Watches `root` and every folder below it; null when the root cannot be
    // watched (missing, not a folder, no inotify).
    static std::unique_ptr<FolderWatch> start(const std::filesystem::path& root);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    enum class Wait { event, timeout, closed };

    // The next event, waiting at most `timeout`. Once closed, always `closed`.
    Wait next(std::chrono::milliseconds timeout, FolderEvent& out);

    // Ends the watch; a waiting `next` returns `closed`. Safe from any thread.
    void close();

    const std::filesystem::path& root() const { return root_; }

private:
    FolderWatch(std::filesystem::path root, int inotify_fd, int wake_fd);
    void add_tree(const std::filesystem::path& dir, bool report_contents);
    void forget_tree(const std::filesystem::path& dir);
    void read_records();

    std::filesystem::path root_;
    int fd_ = -1;
    int wake_fd_ = -1;
    std::map<int, std::filesystem::path> dirs_;  // watch descriptor -> folder
    std::deque<FolderEvent> queued_;
};

}  // namespace sorvin
