// Spawning a block: join a session the table holds, join a keeper that still
// runs from an earlier page or window, start a new keeper, or run the shell
// on the window's own pseudo-terminal (the `keep` setting off, or
// SORVIN_NO_KEEPER). A block placed on another machine is refused until
// remote work exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ipc/commands.hpp"
#include "pty/sessions.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

struct PtySpawnArgs {
    std::string id;  // "<window label>:<block id>"
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::optional<std::string> cwd;
    std::optional<std::string> host;  // the pair id of the machine the block is placed on
    std::optional<bool> fresh;        // with `host`: the first spawn after placing it there
};

using PtyAnswer = std::function<void(Result<Json>)>;

// Answers null or the failure text. Everything that must not wait happens
// before it returns; a new keeper is waited for (up to 60 tries 50 ms apart)
// on a thread of its own, and the answer comes when it answers or gives up.
// Commands for the id that arrive meanwhile take effect in order once it has.
void pty_spawn(PtyState& state, PtySpawnArgs args, PtyAnswer answer);

// The command "pty_spawn": pty_spawn on the window's table, answered later.
void pty_spawn_command(std::string id, std::uint16_t cols, std::uint16_t rows, std::optional<std::string> cwd,
                       std::optional<std::string> host, std::optional<bool> fresh, Later later);

// The file name of the program a block's shell runs ("zsh" for "/bin/zsh").
Result<std::string> shell_program();

// The executable started in keeper mode: this program, unless a test names
// the real program (a test binary cannot be a keeper).
std::filesystem::path keeper_executable();
void keeper_executable_set(std::filesystem::path exe);

// SORVIN_RECORD's file for a session: "<folder>/<id, ':' as '-'>.raw",
// opened for appending; an invalid descriptor when not recording.
OwnedFd block_record_file(const std::string& id);

}  // namespace sorvin
