// The terminal blocks' named commands as the command table calls them: the
// block commands on the process's one `PtyState`, the process queries on its
// one `SysState`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/commands.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Synchronous: they run on the main thread and never wait.
Status pty_write_command(std::string id, std::string data, std::optional<bool> once);
Status pty_resize_command(std::string id, std::uint16_t cols, std::uint16_t rows);
Json pty_pid_command(std::string id);
void pty_kill_command(std::string id);
void pty_detach_command(std::string id);
std::uint64_t pty_page_start_command(const Caller& caller);
void pty_sweep_own_command(std::vector<std::uint32_t> keep, const Caller& caller);

// Asynchronous: they read /proc and may run lsof.
std::vector<std::uint32_t> proc_tree_pids_command(std::uint32_t pid);
std::vector<std::string> proc_tree_names_command(std::uint32_t pid);
std::vector<std::uint16_t> proc_tree_ports_command(std::uint32_t pid);
Json proc_cwd_command(std::uint32_t pid);
bool proc_kill_command(std::uint32_t pid);
bool proc_stop_command(std::uint32_t pid, std::vector<std::string> names);

}  // namespace sorvin
