// What the terminal block tests share: a window shell that records every
// event and lets a test wait for one, settings for a quick plain bash, the
// real program as the keeper, and a unique block id per test.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <mutex>
#include <signal.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/folder.hpp"
#include "keeper/frame.hpp"
#include "keeper/keepers_folder.hpp"
#include "ipc/shell.hpp"
#include "pty/control.hpp"
#include "pty/sessions.hpp"
#include "pty/spawn.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"
#include "base/json.hpp"
#include "support/main_loop.hpp"

namespace sorvin::test {

struct BlockEvent {
    std::string target;  // a label, or "*" for every window
    std::string name;
    Json payload;
};

class EventShell : public Shell {
public:
    EventShell() : previous_(&shell()) { set_shell(this); }
    ~EventShell() override { set_shell(previous_ == this ? nullptr : previous_); }

    // A window that takes its time with each event, as a busy page does.
    std::atomic<int> emit_delay_us{0};

    bool emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        add({std::string(label), std::string(event), payload});
        return true;
    }
    void emit_all(std::string_view event, const Json& payload) override { add({"*", std::string(event), payload}); }
    void run_on_main(std::function<void()> fn) override { test::main_loop_post(std::move(fn)); }
    std::vector<std::string> window_labels() const override { return {"main"}; }

    std::vector<BlockEvent> named(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::vector<BlockEvent> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    // Every "pty://output/<id>" text so far, joined.
    std::string output(const std::string& id) const {
        std::string text;
        for (const auto& e : named("pty://output/" + id)) text += e.payload.get<std::string>();
        return text;
    }
    std::string replay(const std::string& id) const {
        std::string text;
        for (const auto& e : named("pty://replay/" + id)) text += e.payload.get<std::string>();
        return text;
    }
    // Waits until `check` holds (asked after every event and every 50 ms).
    bool wait(const std::function<bool()>& check, std::chrono::milliseconds within = std::chrono::seconds(15)) {
        const auto until = std::chrono::steady_clock::now() + within;
        std::unique_lock lock(mutex_);
        for (;;) {
            lock.unlock();
            if (check()) return true;
            lock.lock();
            if (std::chrono::steady_clock::now() >= until) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    bool wait_output(const std::string& id, const std::string& text, std::chrono::milliseconds within = std::chrono::seconds(15)) {
        return wait([&] { return output(id).find(text) != std::string::npos; }, within);
    }

private:
    void add(BlockEvent e) {
        // The event counts as sent once the delay is over, so two senders
        // that overlap can land in either order.
        if (int us = emit_delay_us.load()) std::this_thread::sleep_for(std::chrono::microseconds(us));
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        changed_.notify_all();
    }
    Shell* previous_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BlockEvent> events_;
};

// A fresh block id of the main window, unique in the test process.
inline std::string next_block_id(const std::string& label = "main") {
    static std::atomic<int> n{100};
    return label + ":" + std::to_string(n.fetch_add(1) + ::getpid() % 1000 * 1000);
}

// settings.json for a plain, quick bash without the person's profile.
inline void write_block_settings(bool keep, int gather_ms = 0, bool integration = false) {
    Json s = {{"shell", {{"program", "/bin/bash"}, {"args", {"--noprofile", "--norc", "-i"}}, {"integration", integration}, {"keep", keep}}},
              {"term", {{"gatherMs", gather_ms}}}};
    write_file(settings_folder() / "settings.json", json_pretty(s));
    keeper_executable_set(SORVIN_EXE);
}

// Spawns and waits for the answer.
inline Result<Json> spawn_block(const std::string& id, std::uint16_t cols = 80, std::uint16_t rows = 24,
                                std::optional<std::string> cwd = std::nullopt) {
    std::promise<Result<Json>> done;
    auto answered = done.get_future();
    pty_spawn(pty_state(), PtySpawnArgs{id, cols, rows, std::move(cwd), std::nullopt, std::nullopt},
              [&done](Result<Json> r) { done.set_value(std::move(r)); });
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return fail("no answer");
    return answered.get();
}

inline std::optional<std::uint32_t> parent_of(std::uint32_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    std::uint32_t ppid = 0;
    rest >> state >> ppid;
    return ppid ? std::optional(ppid) : std::nullopt;
}

// Ends the block at the end of a test so no keeper outlives the test (the
// test's settings folder, and the keeper's socket in it, go with the test).
struct BlockGuard {
    std::string id;
    ~BlockGuard() {
        auto shell_pid = pty_pid_of(pty_state(), id);
        std::optional<std::uint32_t> keeper = shell_pid ? parent_of(*shell_pid) : std::nullopt;
        pty_kill_block(pty_state(), id);
        // A block the test let go of has no session: tell its keeper directly.
        const auto socket = keeper_socket_path(settings_folder(), id);
        if (auto fd = keeper_socket_connect(socket)) (void)keeper_frame_write(fd->get(), 'K', "");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::filesystem::exists(socket) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A keeper too busy to read its K (stuck writing to a shell that does
        // not read) is ended the hard way.
        if (std::filesystem::exists(socket) && keeper && shell_pid) {
            ::kill(static_cast<pid_t>(*keeper), SIGKILL);
            ::kill(static_cast<pid_t>(*shell_pid), SIGKILL);
            std::filesystem::remove(socket);
        }
    }
};

}  // namespace sorvin::test
