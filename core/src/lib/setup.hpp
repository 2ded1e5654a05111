// The set-up hook: run once by the window shell, on the main thread, when its
// event loop starts and the window "main" exists. It turns the bare window
// into the running system in a fixed order: hooks for faults and for quitting,
// the files the program ships, remote work, every long-lived background
// thread, the keep-awake holds that survive a restart, the show-and-hide key,
// the launch place of the window, and last the native menu. It never waits for
// what it starts.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "awake/awake.hpp"
#include "base/result.hpp"

namespace sorvin {

// Starts `body` on a detached thread; `name` (may be empty) names the thread,
// `what` says what it is for in the error when no thread can be made.
using ThreadStarter =
    std::function<Status(const std::string& name, const std::string& what, std::function<void()> body)>;

// The window process's life-long loops (the settings watcher, the cloud
// copy) observe one stop request; the exit asks it and waits up to `within`
// for them. True when none still runs.
bool life_loops_stop(std::chrono::milliseconds within);

// Detached threads with the system's default stack.
Status start_detached(const std::string& name, const std::string& what, std::function<void()> body);

// The hook. Fails, at the step that failed, when the shipped files or the
// sounds cannot be written, when the menu cannot be built, or when a thread
// cannot be made; what the earlier steps did stays done.
Status app_setup(const ThreadStarter& start_thread = start_detached);

// SORVIN_WINDOW_AT's four numbers x, y, width, height: the pieces between
// commas, trimmed, that read as 32-bit signed decimals; exactly four or nothing.
std::optional<std::array<std::int32_t, 4>> window_at_parse(std::string_view value);

// The authorized-keys path in remote/once/keys: the text without its trailing
// line feeds, when it begins with "/".
std::optional<std::string> once_keys_path(std::string_view text);

// The holds of the last run that still count: not lapsed by `now` (seconds
// since 1970) and not waiting on usage limits.
std::vector<Hold> holds_to_restore(std::vector<Hold> holds, std::uint64_t now);

// "[awake] restored <id> <System|Display> until <None|Some(n)>: <reason>"
std::string hold_restored_line(const Hold& hold);

// True when neither SORVIN_CONFIG nor KLAVO_CONFIG is set (an empty value
// counts as set): only then are usage counts sent.
bool usage_counts_allowed();

// The store-back callbacks: the desk store calls them, in order, with the
// settings-relative path of each window store file the workshop gave back.
void store_back_register(std::function<void(const std::string& rel)> callback);
void store_back_run(const std::string& rel);

// The remote-state notifier, once remote work set it; the tailnet door keeps
// a reference with each temporary machine it admits.
std::shared_ptr<const std::function<void()>> remote_state_notifier();

}  // namespace sorvin
