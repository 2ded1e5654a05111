// The page's control of its blocks' shells: resize, the shell's pid, kill,
// let go (detach), and the page's own sweeps at its start and when its layout
// changes. None waits for a keeper's answer: frames are written and the
// command returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pty/sessions.hpp"
#include "base/result.hpp"

namespace sorvin {

// Passes a new size on: the own terminal is resized, a keeper gets an R frame.
Status pty_resize_block(PtyState& state, const std::string& id, std::uint16_t cols, std::uint16_t rows);

// The shell's pid while it lives, else nothing.
std::optional<std::uint32_t> pty_pid_of(PtyState& state, const std::string& id);

// Ends a block's shell: K to its keeper (which ends with it) or SIGHUP to a
// shell the window holds. No exit event is sent for it.
void pty_kill_block(PtyState& state, const std::string& id);

// Lets go of a block without ending its shell; true when there was one.
bool pty_detach_run(PtyState& state, const std::string& id);

// Lets go of every block of the window `label`; answers how many.
std::size_t pty_page_start_run(PtyState& state, const std::string& label);

// Ends the window's shells it holds itself whose block numbers are not kept
// and that no terminal draws.
void pty_sweep_own_run(PtyState& state, const std::string& label, const std::vector<std::uint32_t>& keep);

// The number after the last colon of a session id, when it is one.
std::optional<std::uint32_t> block_number_of(const std::string& id);

}  // namespace sorvin
