// The name search below folders: a relative path printed in a terminal is
// looked for a few levels below the block's folder and its ancestors. Each
// base folder gets one shallow index of its sub-folders, walked once by a
// thread of its own within fixed limits and shared for 30 seconds, so that a
// request never lists a tree itself and answers within about 150 ms.
#include "files/files.hpp"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "base/text.hpp"
#include "base/thread.hpp"
#include "ipc/runtime.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each walker stops after two seconds, leaving its index incomplete.
constexpr auto kWalkBudget = std::chrono::seconds(2);
constexpr int kLevels = 3;
// Cap on folders in one index, the base itself included.
constexpr std::size_t kMostFolders = 5000;
// Age is measured from when the walk started, not when it finished.
constexpr auto kIndexAge = std::chrono::seconds(30);
constexpr auto kRequestBudget = std::chrono::milliseconds(150);
constexpr auto kPause = std::chrono::milliseconds(5);
// The request's clock is read once per 64 candidate folders, keeping the check cheap inside the
// match loop.
constexpr std::size_t kClockEvery = 64;

// finished is stored with release after folders and complete are written, and read with acquire,
// so a reader that sees true also sees both.
struct FolderIndex {
    std::atomic<bool> finished{false};
    // Written once by the walker before `finished` is set; read only after.
    std::vector<std::string> folders;
    bool complete = false;
};

struct Entry {
    Clock::time_point started;
    std::shared_ptr<FolderIndex> index;
};

std::mutex table_lock;
// Allocated once and never freed, so the map is not destroyed at program exit; every access must
// hold table_lock.
std::map<std::string, Entry>& folder_index_cache() {
    static auto* table = new std::map<std::string, Entry>();
    return *table;
}

// "/a/b//" becomes "/a/b"; "/" stays "/".
std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Hidden folders, common build and dependency folders, and bundle-like names are never indexed:
// "My.app" is skipped by its ending "app", "notes.txt" is kept, and a name ending in "." has an
// empty ending and is kept.
bool skipped(const std::string& name) {
    static const char* const exact[] = {"dist", "venv", "Pods", "build", "target", "__pycache__", "DerivedData", "node_modules"};
    static const char* const after_dot[] = {"app",       "pkg",        "dSYM",      "bundle",      "xcassets",     "framework",
                                            "xcodeproj", "fcpbundle",  "xcworkspace", "musiclibrary", "sparsebundle", "photoslibrary"};
    if (name.empty() || name.front() == '.') return true;
    for (const char* e : exact)
        if (name == e) return true;
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string_view ending(name.data() + dot + 1, name.size() - dot - 1);
    for (const char* e : after_dot)
        if (ending == e) return true;
    return false;
}

// The walker lists at most three levels of folders below the base, never
// follows a symbolic link, and stops at its time or count limit (the index
// is then truncated, and a truncated index answers nothing).
void folder_walk(const std::string& base, const std::shared_ptr<FolderIndex>& index) {
    const auto deadline = Clock::now() + kWalkBudget;
    // folders starts with the base so a relative path is also tried directly against it; level is
    // the frontier of the current pass.
    std::vector<std::string> folders{base};
    std::vector<std::string> level{base};
    bool complete = true;
    for (int pass = 0; pass < kLevels && complete; ++pass) {
        std::vector<std::string> next;
        for (const auto& folder : level) {
            // On the deadline the half-collected deeper level is dropped, so folders holds only
            // fully listed levels.
            if (Clock::now() > deadline) {
                complete = false;
                next.clear();
                break;
            }
            std::error_code ec;
            fs::directory_iterator it(fs::path(folder), fs::directory_options::skip_permission_denied, ec);
            if (ec) continue;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                std::error_code type_ec;
                // symlink_status sees a link as a link, not a folder, so links are never followed
                // or indexed.
                const auto status = it->symlink_status(type_ec);
                if (type_ec || !fs::is_directory(status)) continue;
                const std::string name = it->path().filename().string();
                if (skipped(name)) continue;
                // At the cap the partial level is still kept, so folders ends with exactly 5000
                // entries, but the index is marked incomplete and will answer nothing.
                if (next.size() + folders.size() >= kMostFolders) {
                    folders.insert(folders.end(), next.begin(), next.end());
                    next.clear();
                    complete = false;
                    break;
                }
                next.push_back(it->path().string());
            }
            if (!complete) break;
        }
        folders.insert(folders.end(), next.begin(), next.end());
        level = std::move(next);
    }
    index->folders = std::move(folders);
    index->complete = complete;
    index->finished.store(true, std::memory_order_release);
}

// A walker runs on a detached thread of its own; nothing waits for it.
bool start_walker(const std::string& base, std::shared_ptr<FolderIndex> index) {
    return thread_start("folder-walk", [base, index] { folder_walk(base, index); }).has_value();
}

// "/home/ann/proj" is usable (three named parts); "/tmp" has one and is not; with home
// "/home/ann", both "/home/ann" and "/home" are refused.
bool usable_base(const std::string& given, const std::string& home) {
    if (given.empty() || given.front() != '/') return false;
    const std::string base = without_trailing_slashes(given);
    int named = 0;
    for (const auto& part : fs::path(base)) {
        const auto s = part.string();
        if (!s.empty() && s != "/") ++named;
    }
    if (named < 2) return false;
    const std::string h = without_trailing_slashes(home);
    if (base == h) return false;
    // The added "/" keeps "/home/an" from counting as above "/home/ann".
    if (!h.empty() && h.starts_with(base + "/")) return false;
    return true;
}

std::shared_ptr<FolderIndex> index_for(const std::string& base) {
    // The lock is held while a walker starts and, when no thread can be started, through the whole
    // walk, so other requests wait meanwhile.
    std::lock_guard lock(table_lock);
    auto& table = folder_index_cache();
    const auto now = Clock::now();
    if (auto it = table.find(base); it != table.end()) {
        const bool walking = !it->second.index->finished.load(std::memory_order_acquire);
        // A walk still running is shared whatever its age; a finished one only while younger than
        // 30 seconds.
        if (walking || now - it->second.started < kIndexAge) return it->second.index;
    }
    // Finished, stale entries are swept, this base's old one included; a walk still running is
    // never dropped.
    for (auto it = table.begin(); it != table.end();) {
        if (it->second.index->finished.load(std::memory_order_acquire) && now - it->second.started >= kIndexAge)
            it = table.erase(it);
        else
            ++it;
    }
    auto index = std::make_shared<FolderIndex>();
    if (!start_walker(base, index)) {
        // Without a thread the walk happens here: slower once, then shared like any other.
        folder_walk(base, index);
    }
    table[base] = Entry{now, index};
    return index;
}

// The relative path's parts without "." parts; empty when it cannot be used.
std::optional<fs::path> normalised(const std::string& rel) {
    if (rel.empty() || rel.front() == '/') return std::nullopt;
    fs::path out;
    for (const auto& part : fs::path(rel)) {
        const auto s = part.string();
        if (s.empty() || s == ".") continue;
        if (s == "..") return std::nullopt;
        out /= part;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

std::vector<FoundBelow> find_below_run(const std::vector<std::string>& bases, const std::vector<std::string>& rels) {
    const auto deadline = Clock::now() + kRequestBudget;
    // Only HOME is read here; without it, no folder counts as home and only the count of named
    // parts limits the bases.
    const std::string home = env_utf8("HOME").value_or("");
    std::vector<std::string> usable;
    for (const auto& b : bases)
        if (usable_base(b, home)) usable.push_back(without_trailing_slashes(b));
    std::vector<std::shared_ptr<FolderIndex>> indexes;
    // Indexes stay in the order of the given bases, so an earlier base is asked first; fetching
    // them may start walkers.
    for (const auto& b : usable) indexes.push_back(index_for(b));
    auto walking = [&] {
        for (const auto& i : indexes)
            if (!i->finished.load(std::memory_order_acquire)) return true;
        return false;
    };
    while (walking() && Clock::now() < deadline) std::this_thread::sleep_for(kPause);
    const bool unsettled = walking();

    std::vector<FoundBelow> out;
    out.reserve(rels.size());
    for (const auto& rel : rels) {
        const auto path = normalised(rel);
        if (!path) {
            // A path that cannot be used is settled with no answer, since asking again changes
            // nothing.
            out.push_back({std::nullopt, true});
            continue;
        }
        // While any walker runs, every usable path answers unsettled, even one a finished base
        // could answer, so the page asks again later.
        if (unsettled) {
            out.push_back({std::nullopt, false});
            continue;
        }
        FoundBelow answer{std::nullopt, true};
        bool decided = false;
        for (std::size_t b = 0; b < indexes.size() && !decided; ++b) {
            const auto& index = *indexes[b];
            // An incomplete index ends the search settled with no answer, and later bases are not
            // asked.
            if (!index.complete) {
                decided = true;
                break;
            }
            std::optional<fs::path> match;
            for (std::size_t k = 0; k < index.folders.size(); ++k) {
                // When the budget runs out mid-scan the answer is unsettled rather than a guess.
                if (k % kClockEvery == 0 && Clock::now() > deadline) {
                    answer = {std::nullopt, false};
                    decided = true;
                    break;
                }
                const fs::path joined = fs::path(index.folders[k]) / *path;
                struct stat st {};
                if (::stat(joined.c_str(), &st) != 0) continue;
                std::error_code ec;
                fs::path canonical = fs::canonical(joined, ec);
                // If resolving fails, the joined path is compared as it is.
                if (ec) canonical = joined;
                if (!match) match = canonical;
                else if (*match != canonical) {
                    decided = true;  // two different files: no single answer
                    match.reset();
                    break;
                }
            }
            if (decided) break;
            // A base without any match passes the question to the next base.
            if (match) {
                answer = {match->string(), true};
                decided = true;
            }
        }
        out.push_back(answer);
    }
    return out;
}

std::vector<FoundBelow> fs_find_below(const std::vector<std::string>& bases, const std::vector<std::string>& rels) {
    try {
        return run_blocking([&] { return find_below_run(bases, rels); });
    } catch (...) {
        // Any exception gives one settled, empty answer per path, so the reply keeps its length.
        return std::vector<FoundBelow>(rels.size(), FoundBelow{std::nullopt, true});
    }
}

void to_json(Json& j, const FoundBelow& f) {
    // A missing path is written as JSON null.
    j = Json{{"path", f.path ? Json(*f.path) : Json(nullptr)}, {"settled", f.settled}};
}

}  // namespace sorvin
