// Keep-awake holds: named requests to keep the machine from sleeping, kept in
// awake.json of the settings folder so that they survive a restart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvin {

enum class HoldKind { system, display };

struct Hold {
    std::string id;
    HoldKind kind = HoldKind::system;
    std::string reason;
    std::optional<std::uint64_t> until;  // seconds since 1970; none: until released
    bool operator==(const Hold&) const = default;
};

// The process's holds, under the module's own lock.
std::vector<Hold> awake_holds();

// Takes the holds restored at start (writing one line for each), applies them
// and wakes the worker.
void awake_holds_restore(std::vector<Hold> holds, const std::vector<std::string>& lines);

// <settings>/awake.json
std::filesystem::path awake_file_path();

// awake.json's text read as holds; nothing unless it is a JSON array whose
// every element is a whole hold.
std::optional<std::vector<Hold>> awake_holds_parse(std::string_view text);

// "System" or "Display", as log lines write a kind.
std::string_view hold_kind_title(HoldKind kind);

// With the state's lock held: drops the lapsed holds (logging each), writes
// the file when its text changed, and takes or releases what keeps the
// machine up.
void awake_apply(std::vector<Hold>& holds, const std::filesystem::path& path);

// Wakes the worker to look at the holds again.
void awake_wake_worker();

}  // namespace sorvin
