// The system's process table, read from /proc. One entry per process with
// what the process queries, the monitor and team clean-up need; a reading
// never fails: a process that vanishes or may not be examined is left out or
// keeps the facts that could be read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sorvin {

struct ProcessInfo {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> parent;
    std::string name;                  // the kernel's short name (at most 15 bytes on Linux)
    std::string exe;                   // the executable's path; empty when it may not be read
    std::vector<std::string> cmd;      // the command line as the process set it (raw bytes)
    std::optional<std::string> cwd;    // read only when asked for
    std::optional<std::uint32_t> uid;
    std::uint64_t memory = 0;          // resident bytes
    std::uint64_t start_time = 0;      // seconds since 1970
    std::uint64_t start_ticks = 0;     // clock ticks since boot: tells a reused pid apart within a second
    std::uint64_t cpu_ms = 0;          // user and system time, milliseconds
    std::uint64_t read_bytes = 0;      // bytes the process made the disks read
    std::uint64_t written_bytes = 0;
};

// What a refresh reads besides pid, parent, name and start time.
struct ProcRefresh {
    bool command = true;   // exe and command line
    bool usage = false;    // resident memory, CPU time, disk bytes
    bool cwd = false;      // working folder

    static ProcRefresh light() { return {}; }
    static ProcRefresh full() { return {true, true, false}; }
};

class ProcessTable {
public:
    // Reloads every process of the system; processes that ended drop out.
    void refresh_all(ProcRefresh what);

    // Reloads one process; true when it exists (it is dropped when it has ended).
    bool refresh_one(std::uint32_t pid, ProcRefresh what);

    const ProcessInfo* find(std::uint32_t pid) const;
    bool empty() const { return procs_.empty(); }
    std::size_t size() const { return procs_.size(); }

    // In ascending pid order: the table's own order, which walks keep.
    const std::map<std::uint32_t, ProcessInfo>& all() const { return procs_; }

private:
    std::map<std::uint32_t, ProcessInfo> procs_;
};

// One process read afresh from /proc, or nothing when it does not exist.
std::optional<ProcessInfo> process_read(std::uint32_t pid, ProcRefresh what);

// The process's environment as "NAME=value" entries (raw bytes), or nothing
// when the process does not exist or may not be examined.
std::optional<std::vector<std::string>> process_environ(std::uint32_t pid);

}  // namespace sorvin
