// The machine readings behind one lock. Here: the process table and the
// bookkeeping that its refreshes keep; the monitor adds its own readers.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "sys/table.hpp"

namespace sorvin {

using MonoInstant = std::chrono::steady_clock::time_point;

struct CpuSeen {
    std::uint64_t start_time = 0;
    std::uint64_t cpu_ms = 0;
    MonoInstant at{};
};

struct IoSeen {
    std::uint64_t start_time = 0;
    std::uint64_t read_bytes = 0;
    std::uint64_t written_bytes = 0;
};

struct SysReadings {
    ProcessTable procs;
    std::optional<MonoInstant> refresh_at;       // the last refresh of any kind
    std::optional<MonoInstant> full_refresh_at;  // the last full refresh
    std::optional<MonoInstant> procs_wanted_at;  // set by the monitor's sample
    std::unordered_map<std::uint32_t, CpuSeen> cpu_seen;
    std::unordered_map<std::uint32_t, float> proc_cpu;  // percent
    std::unordered_map<std::uint32_t, IoSeen> io_seen;
    bool io_full_done = false;
    std::uint64_t io_full_unix = 0;
    std::uint64_t io_read_total = 0;
    std::uint64_t io_written_total = 0;
};

class SysState {
public:
    std::mutex mutex;
    SysReadings readings;
};

// The readings, locked for as long as the returned guard lives.
class SysLocked {
public:
    explicit SysLocked(SysState& s) : lock_(s.mutex), r_(s.readings) {}
    SysReadings* operator->() { return &r_; }
    SysReadings& operator*() { return r_; }

private:
    std::unique_lock<std::mutex> lock_;
    SysReadings& r_;
};

inline SysLocked sys_readings_lock(SysState& s) { return SysLocked(s); }

// The process's one set of readings, for the commands that read them.
SysState& sys_state();

// This program's pid and every pid above it: parent, its parent, and so on.
// A pid missing from the table is first read alone; the walk stops at pid 0,
// at a process without a known parent, at one that cannot be read, or at a
// loop in the chain.
std::unordered_set<std::uint32_t> own_process_info(SysReadings& r);

}  // namespace sorvin
