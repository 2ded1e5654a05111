#include "config/later.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "config/atomic_write.hpp"
#include "base/thread.hpp"
#include "config/log.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

constexpr auto wait_limit = std::chrono::seconds(3);

// Size and modification time right after a write; a later save of the same
// text is skipped only while the file still shows exactly these.
struct FileMeta {
    std::uint64_t size = 0;
    std::int64_t sec = 0;
    long nsec = 0;
    bool operator==(const FileMeta&) const = default;
};

std::optional<FileMeta> file_meta(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileMeta{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
                    st.st_mtim.tv_nsec};
}

struct Pending {
    fs::path path;
    std::string text;
    WriteRoutine routine;
};

struct Written {
    std::string text;
    std::optional<FileMeta> meta;
};

// One writer per process. Callers build each file's path the same way every
// time; the key only forgives doubled separators and "." in the middle.
struct FilesLater {
    std::mutex lock;
    std::condition_variable_any changed;
    std::jthread thread;
    bool running = false;  // the thread is in its loop (a stopped one may be let go, still writing)
    std::optional<std::string> writing;
    std::unordered_map<std::string, Pending> pending;
    std::unordered_map<std::string, Written> written;
    std::unordered_map<std::string, std::string> failed;
};

std::string path_key(const fs::path& path) {
    std::string key;
    bool first = true;
    for (const auto& part : path) {
        std::string s = part.string();
        if (s.empty() || (s == "." && !first)) continue;
        if (!key.empty() && key.back() != '/') key.push_back('/');
        key += s;
        first = false;
    }
    return key;
}

// Writes until asked to stop and nothing waits: a stop never loses a text.
void files_later_thread(FilesLater& w, std::stop_token stop) {
    for (;;) {
        Pending entry;
        std::string key;
        {
            std::unique_lock lk(w.lock);
            w.changed.wait(lk, stop, [&] { return !w.pending.empty(); });
            if (w.pending.empty()) {
                w.running = false;
                w.changed.notify_all();
                return;
            }
            auto it = w.pending.begin();
            key = it->first;
            entry = std::move(it->second);
            w.pending.erase(it);
            w.writing = key;
        }
        Status result = entry.routine(entry.path, entry.text);
        {
            std::lock_guard lk(w.lock);
            w.writing.reset();
            if (result) {
                w.failed.erase(key);
                w.written[key] = Written{std::move(entry.text), file_meta(entry.path)};
            } else {
                w.written.erase(key);
                w.failed[key] = result.error();
            }
        }
        if (!result) {
            write_log_line("[config] " + entry.path.string() + " was not written: " + result.error());
        }
        w.changed.notify_all();
        entry.routine = nullptr;
    }
}

FilesLater& later_writer() {
    static FilesLater* writer = new FilesLater;  // never destroyed: a thread let go at the end may still use it
    return *writer;
}

// Under w.lock: a writer that was stopped starts afresh with the next text.
void thread_ensure(FilesLater& w) {
    if (w.running) return;
    if (w.thread.joinable()) w.thread.join();  // out of its loop already: returns at once
    auto started = loop_start("files-later", [&w](std::stop_token stop) { files_later_thread(w, std::move(stop)); });
    if (!started) {
        std::fputs("failed to start the thread that writes the window's files\n", stderr);
        std::abort();
    }
    w.thread = std::move(*started);
    w.running = true;
}

template <class Busy>
void wait_while(FilesLater& w, Busy busy) {
    std::unique_lock lk(w.lock);
    const auto start = std::chrono::steady_clock::now();
    while (busy()) {
        auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed < decltype(elapsed)::zero()) elapsed = decltype(elapsed)::zero();
        if (elapsed > wait_limit) return;
        w.changed.wait_for(lk, wait_limit - elapsed);
    }
}

}  // namespace

Status write_flushed(const fs::path& path, std::string_view bytes) {
    return atomic_write(path, bytes, false, full_sync);
}

Status write_unflushed(const fs::path& path, std::string_view bytes) {
    return atomic_write(path, bytes, false, no_sync);
}

std::optional<std::string> write_later(const fs::path& path, std::string text, WriteRoutine routine) {
    FilesLater& w = later_writer();
    const std::string key = path_key(path);
    std::optional<std::string> result;
    {
        std::lock_guard lk(w.lock);
        thread_ensure(w);
        if (auto f = w.failed.find(key); f != w.failed.end()) {
            result = std::move(f->second);
            w.failed.erase(f);
        }
        const bool being_written = w.writing == key;
        auto done = w.written.find(key);
        if (done != w.written.end() && done->second.text == text && !being_written &&
            file_meta(path) == done->second.meta) {
            // The disk already holds this text: a different one still waiting
            // is older than this request, so it goes too.
            w.pending.erase(key);
        } else {
            w.pending[key] = Pending{path, std::move(text), std::move(routine)};
        }
    }
    w.changed.notify_all();
    return result;
}

void later_wait(const fs::path& path) {
    FilesLater& w = later_writer();
    const std::string key = path_key(path);
    wait_while(w, [&] { return w.pending.contains(key) || w.writing == key; });
}

bool later_stop(std::chrono::milliseconds within) {
    FilesLater& w = later_writer();
    std::unique_lock lk(w.lock);
    if (!w.thread.joinable()) return !w.running;
    w.thread.request_stop();
    w.changed.wait_for(lk, within, [&] { return !w.running; });
    std::jthread thread = std::move(w.thread);
    if (!w.running) {
        lk.unlock();
        thread.join();
        return true;
    }
    // Still inside a write: it finishes what waits and ends on its own.
    thread.detach();
    return false;
}

void later_drain() {
    FilesLater& w = later_writer();
    wait_while(w, [&] { return !w.pending.empty() || w.writing.has_value(); });
}

}  // namespace sorvin
