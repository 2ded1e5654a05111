/*
 * Adapts the command table's calls to the block and process functions: each fetches the process's
 * one PtyState or SysState and forwards its arguments, turning a missing pid or working directory
 * into a JSON null.
 */
#include "pty/commands.hpp"

#include "proc/proc.hpp"
#include "pty/control.hpp"
#include "pty/sessions.hpp"
#include "pty/typing.hpp"

namespace sorvin {

Status pty_write_command(std::string id, std::string data, std::optional<bool> once) {
    // A write without `once` is taken as once=false.
    return pty_write_block(pty_state(), id, data, once.value_or(false));
}

Status pty_resize_command(std::string id, std::uint16_t cols, std::uint16_t rows) {
    return pty_resize_block(pty_state(), id, cols, rows);
}

Json pty_pid_command(std::string id) {
    auto pid = pty_pid_of(pty_state(), id);
    return pid ? Json(*pid) : Json(nullptr);
}

void pty_kill_command(std::string id) { pty_kill_block(pty_state(), id); }

// Whether there was a block to let go is dropped; the page gets no answer either way.
void pty_detach_command(std::string id) { (void)pty_detach_run(pty_state(), id); }

// The caller's window label picks the sessions let go.
std::uint64_t pty_page_start_command(const Caller& caller) { return pty_page_start_run(pty_state(), caller.window); }

void pty_sweep_own_command(std::vector<std::uint32_t> keep, const Caller& caller) {
    pty_sweep_own_run(pty_state(), caller.window, keep);
}

std::vector<std::uint32_t> proc_tree_pids_command(std::uint32_t pid) { return process_tree_pids(sys_state(), pid); }

std::vector<std::string> proc_tree_names_command(std::uint32_t pid) { return proc_tree_names(sys_state(), pid); }

std::vector<std::uint16_t> proc_tree_ports_command(std::uint32_t pid) { return tree_ports_of(sys_state(), pid); }

Json proc_cwd_command(std::uint32_t pid) {
    auto cwd = pid_cwd(sys_state(), pid);
    return cwd ? Json(*cwd) : Json(nullptr);
}

bool proc_kill_command(std::uint32_t pid) { return proc_kill(sys_state(), pid); }

bool proc_stop_command(std::uint32_t pid, std::vector<std::string> names) { return proc_stop(sys_state(), pid, names); }

}  // namespace sorvin
