// What runs inside a block: the process tree under a pid, its program names,
// the ports it listens on, a process's working folder, and stopping or
// killing one process. Every answer comes from the process table of
// `SysState`; nothing here fails with a sentence: what cannot be found is an
// empty list, nothing or false.
//
// A pid above 1,073,741,823 stands for a block held on another machine; the
// queries answer for it from that block's last facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sys/state.hpp"

namespace sorvin {

inline constexpr std::uint32_t pseudo_pid_base = 1u << 30;
inline bool is_pseudo_pid(std::uint32_t pid) { return pid >= pseudo_pid_base; }

// Brings the table up to date, at most once a second: a light reading, or a
// full one (CPU shares, disk totals) while the monitor watches. Call with the
// readings locked.
void process_table_refresh(SysReadings& r, ProcRefresh what);

// The pid itself first, then its descendants level by level (at most 12
// levels; no new level once the list holds more than 64 pids).
std::vector<std::uint32_t> process_tree_pids(SysState& sys, std::uint32_t pid);

// The program names of the descendants (not of the pid), level by level;
// callers take the last as the foreground program.
std::vector<std::string> proc_tree_names(SysState& sys, std::uint32_t pid);

// Ports on which the pid or a descendant listens, ascending, no repeats.
std::vector<std::uint16_t> tree_ports_of(SysState& sys, std::uint32_t pid);

// The working folder, from the kernel, else from lsof; nothing for a pseudo pid.
std::optional<std::string> pid_cwd(SysState& sys, std::uint32_t pid);

// Sends KILL, refusing this program, every process above it and the web
// view's helper processes (logged). True when the signal was delivered.
bool proc_kill(SysState& sys, std::uint32_t pid);

// Sends TERM to the first descendant (never the pid itself) whose program
// name matches one of `names`. True when the signal was delivered.
bool proc_stop(SysState& sys, std::uint32_t pid, const std::vector<std::string>& names);

// Runs lsof with these arguments (a deadline and an output cap) and gives its
// output as text, or nothing when it could not run. Blocks: call it on the
// blocking pool.
std::optional<std::string> lsof_output(const std::vector<std::string>& args);

// Runs lsof with these arguments (a deadline and an output cap) on the
// blocking pool and gives its output as text, or nothing when it could not
// run. Waits for it: call it from a task, never from the main thread, and
// without the readings lock.
std::optional<std::string> proc_blocking_call(const std::vector<std::string>& args);

// True for a helper process of the web view (WebKitWebProcess,
// WebKitNetworkProcess, WebKitGPUProcess) that this program started.
bool is_own_webkit_helper(SysReadings& r, std::uint32_t pid);

}  // namespace sorvin
