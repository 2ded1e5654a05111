// What a terminal block runs: the program, its arguments, its folder and its
// environment, and the zsh, bash and fish integration scripts (written into
// "<settings>/shell") that make the shell print prompt marks and run ends:
// ESC ]133;A BEL before a prompt, ESC ]133;C BEL before a command's output,
// ESC ]133;D;<code> BEL after it.
//
// Callers read the settings, then the program, then build the command; the
// result runs on the window's own pseudo-terminal or is handed to a keeper.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pseudo_terminal.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Agent programs mark their own children with these; a shell started from a
// window that an agent launched must not look like the agent's child.
inline constexpr std::array<std::string_view, 14> agent_variables = {
    "CLAUDE_CODE_CHILD_SESSION",     "CLAUDE_CODE_SESSION_ID", "CLAUDE_CODE_ENTRYPOINT",
    "CLAUDE_CODE_MESSAGING_SOCKET",  "CLAUDE_CODE_MESSAGING_TOKEN", "CLAUDE_CODE_EXECPATH",
    "CLAUDE_CODE_SSE_PORT",          "CLAUDECODE",             "CLAUDE_CODE_BRIDGE_SESSION_ID",
    "CLAUDE_PID",                    "CLAUDE_CODE_SESSION_ATTENDED", "CODEX_SESSION_ID",
    "CODEX_SANDBOX",                 "CODEX_SANDBOX_NETWORK_DISABLED",
};

// The `shell` object of settings.json; a member counts only with its type.
struct ShellSettings {
    std::string program;            // empty: none set
    std::vector<std::string> args;  // the text elements, in order
    std::string cwd;                // where blocks start when the window names no folder
    bool integration = true;        // write and wire the integration scripts
    bool keep = true;               // run shells in keepers
};

// Reads "<settings>/settings.json" afresh; anything unreadable gives defaults.
// `keep` is off when the setting is false, or when SORVIN_NO_KEEPER is present.
ShellSettings block_shell_settings(const std::filesystem::path& settings);

// The same from a parsed settings.json and whether SORVIN_NO_KEEPER is present.
ShellSettings shell_settings_from(const Json& settings_json, bool no_keeper_env);

// The setting when not empty, else the window's SHELL when set and not empty,
// else "/bin/zsh".
std::string block_shell_program(const std::string& setting, const std::optional<std::string>& window_shell);

// Installs the command-line support files in "<settings>/bin" and gives the
// tool's path, or the failure. The links module provides the real one.
using BinFilesInstall = std::function<Result<std::filesystem::path>(const std::filesystem::path& settings)>;

// The shell command of a block. Never fails: a script or support file that
// cannot be written is logged or skipped and the command still comes back.
// Reads the window's HOME, PATH, ZDOTDIR and XDG_DATA_DIRS from this process.
PtyCommand block_command_build(std::string_view session_id, const std::filesystem::path& settings,
                               const ShellSettings& shell, const std::string& program,
                               const std::optional<std::string>& folder, const BinFilesInstall& bin_files_install);

// Writes a script whole: its folder with parents, a temporary sibling, mode
// 0755, a rename over the script.
Status shell_script_write(const std::filesystem::path& file, std::string_view text);

// The three scripts' places under a settings folder.
std::filesystem::path shell_script_zsh(const std::filesystem::path& settings);
std::filesystem::path shell_script_bash(const std::filesystem::path& settings);
std::filesystem::path shell_script_fish(const std::filesystem::path& settings);

}  // namespace sorvin
