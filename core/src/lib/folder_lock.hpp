// The single-instance lock: one window program per settings folder. Two
// programs on one folder would overwrite each other's settings, so the second
// one waits briefly for the first to go and otherwise does not start.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvin {

// An advisory lock on the folder's "folder.lock", held while the descriptors
// stay open. Both are opened close-on-exec, so keepers and other children
// started by the program never carry the lock past its end.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(std::filesystem::path folder, int dir_fd, int lock_fd)
        : folder_(std::move(folder)), dir_fd_(dir_fd), lock_fd_(lock_fd) {}
    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    bool held() const { return lock_fd_ >= 0; }
    // The folder as used for locking: its canonical form when that was found.
    const std::filesystem::path& folder() const { return folder_; }

private:
    void release();

    std::filesystem::path folder_;
    int dir_fd_ = -1;
    int lock_fd_ = -1;
};

struct LockOutcome {
    enum class Kind {
        held,      // the lock is ours
        none,      // no lock could be taken for a reason other than a holder; go on without
        conflict,  // another process held it for the whole patience
    };
    Kind kind = Kind::none;
    FolderLock lock;
    std::string message;  // for a conflict: the sentence for the person and the log
};

// Tries the lock every 100 ms until it is taken or `patience` has passed
// (three seconds at start-up). A taken lock's file holds our process id.
LockOutcome folder_lock_take(const std::filesystem::path& folder,
                             std::chrono::milliseconds patience = std::chrono::seconds(3));

// The conflict sentence, naming the holder from the lock file's text.
std::string folder_conflict_message(const std::filesystem::path& folder, std::string_view lock_file_text);

}  // namespace sorvin
