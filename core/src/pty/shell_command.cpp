/*
 * Builds the command a terminal block runs: its program, arguments, environment and starting
 * folder, plus the three prompt-mark scripts the shells load. The settings file's `shell` object
 * becomes a ShellSettings, block_shell_program picks the program from it, and block_command_build
 * puts the environment together. When integration is on, block_command_build writes every script
 * through shell_script_write and points the chosen shell at its own script. The shell is pointed
 * through PROMPT_COMMAND for bash, XDG_DATA_DIRS for fish and ZDOTDIR for zsh. The starting folder
 * comes last and may be moved into this user's home.
 */
#include "pty/shell_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/log.hpp"
#include "config/block_proof.hpp"
#include "base/text.hpp"

namespace sorvin {

namespace fs = std::filesystem;

namespace {

// The version a shell sees in TERM_PROGRAM_VERSION.
constexpr std::string_view app_version_text = "4.3.5";

// zsh reads $ZDOTDIR/.zshenv first; this one puts the person's ZDOTDIR back
// (so their .zprofile, .zshrc and .zlogin load as always), sources their own
// .zshenv, then hooks the marks in.
constexpr std::string_view zsh_script = R"zsh(# sorvin: prompt marks for zsh. Written by sorvin at every block start; edits are lost.
if [[ -n "${SORVIN_ZDOTDIR-}" ]]; then
  ZDOTDIR="$SORVIN_ZDOTDIR"
else
  unset ZDOTDIR
fi
unset SORVIN_ZDOTDIR
if [[ -r "${ZDOTDIR:-$HOME}/.zshenv" ]]; then
  source "${ZDOTDIR:-$HOME}/.zshenv"
fi
if [[ -o interactive && "${TERM_PROGRAM-}" == sorvin && -z "${SORVIN_MARKS-}" ]]; then
  typeset -g SORVIN_MARKS=1
  typeset -g _sorvin_ran=0
  _sorvin_precmd() {
    local _sorvin_status=$?
    if [[ "$_sorvin_ran" != 0 ]]; then
      printf '\033]133;D;%s\007' "$_sorvin_status"
      _sorvin_ran=0
    fi
    printf '\033]133;A\007'
  }
  _sorvin_preexec() {
    printf '\033]133;C\007'
    _sorvin_ran=1
  }
  autoload -Uz add-zsh-hook
  add-zsh-hook precmd _sorvin_precmd
  add-zsh-hook preexec _sorvin_preexec
fi
)zsh";

// Sourced from PROMPT_COMMAND before the first prompt, after the person's
// profile. The DEBUG trap stands in for a preexec hook: only the first simple
// command after a prompt counts.
constexpr std::string_view bash_script = R"bash(# sorvin: prompt marks for bash. Written by sorvin at every block start; edits are lost.
if [[ $- == *i* && "${TERM_PROGRAM-}" == sorvin && -z "${SORVIN_MARKS-}" ]]; then
  SORVIN_MARKS=1
  _sorvin_ran=
  _sorvin_at_prompt=
  _sorvin_precmd() {
    local _sorvin_status=$?
    if [[ -n "$_sorvin_ran" ]]; then
      printf '\033]133;D;%s\007' "$_sorvin_status"
      _sorvin_ran=
    fi
    printf '\033]133;A\007'
  }
  _sorvin_prompt() {
    _sorvin_at_prompt=1
  }
  _sorvin_preexec() {
    [[ -n "${COMP_LINE-}" ]] && return
    [[ -n "$_sorvin_at_prompt" ]] || return
    _sorvin_at_prompt=
    # An empty line runs no command: the first thing after the prompt is then
    # PROMPT_COMMAND itself, which must not count as a run.
    [[ "$BASH_COMMAND" == _sorvin_precmd ]] && return
    if [[ -z "$_sorvin_ran" ]]; then
      printf '\033]133;C\007'
      _sorvin_ran=1
    fi
  }
  _sorvin_rest="${PROMPT_COMMAND-}"
  _sorvin_kept=
  _sorvin_after=
  _sorvin_seen=
  while :; do
    _sorvin_part="${_sorvin_rest%%;*}"
    if [[ "$_sorvin_part" == *sorvin.bash* ]]; then
      _sorvin_seen=1
      _sorvin_after=
    elif [[ -n "${_sorvin_part//[[:space:]]/}" ]]; then
      _sorvin_kept="${_sorvin_kept:+$_sorvin_kept;}$_sorvin_part"
      [[ -n "$_sorvin_seen" ]] && _sorvin_after=1
    fi
    [[ "$_sorvin_rest" == *";"* ]] || break
    _sorvin_rest="${_sorvin_rest#*;}"
  done
  PROMPT_COMMAND="_sorvin_precmd${_sorvin_kept:+;$_sorvin_kept};_sorvin_prompt"
  # The functions named there exist only in this shell; a bash started inside
  # it must not inherit the variable.
  export -n PROMPT_COMMAND
  # This first prompt was not preceded by _sorvin_precmd; mark it here, and
  # count the next command when nothing of the old PROMPT_COMMAND runs after.
  printf '\033]133;A\007'
  [[ -z "$_sorvin_after" ]] && _sorvin_at_prompt=1
  unset _sorvin_rest _sorvin_kept _sorvin_part _sorvin_after _sorvin_seen
  # Last, so that none of the lines above counts as the first command.
  trap '_sorvin_preexec' DEBUG
fi
)bash";

// fish loads every file in "fish/vendor_conf.d" under each XDG_DATA_DIRS entry, which is why the
// script sits deep under "<settings>/shell/fish". A D mark follows a prompt only when the preexec
// event has set _sorvin_ran since the last one.
constexpr std::string_view fish_script = R"fish(# sorvin: prompt marks for fish. Written by sorvin at every block start; edits are lost.
if status is-interactive; and test "$TERM_PROGRAM" = sorvin; and not set -q SORVIN_MARKS
    set -g SORVIN_MARKS 1
    function _sorvin_precmd --on-event fish_prompt
        set -l _sorvin_status $status
        if set -q _sorvin_ran
            printf '\033]133;D;%s\007' $_sorvin_status
            set -e _sorvin_ran
        end
        printf '\033]133;A\007'
    end
    function _sorvin_preexec --on-event fish_preexec
        printf '\033]133;C\007'
        set -g _sorvin_ran 1
    end
end
)fish";

// Reads the link to this process's own executable. On any error the result is nullopt, and
// SORVIN_WINDOW_PROGRAM is then left unset.
std::optional<std::string> self_executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p.string();
}

// The error_code overload keeps this from throwing: a path that cannot be examined counts as no
// folder.
bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// Like is_folder: a path that cannot be examined counts as absent rather than throwing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// Iterating an absolute path yields "/" first, and a trailing slash yields an empty element that
// is dropped here. For example, "/home/other/project/" gives "/", "home", "other", "project".
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        if (!c.native().empty()) out.push_back(c.native());
    }
    return out;
}

// A folder named in another user's home ("/home/other/project") that does
// not exist here moves to the same place under this user's home, when that
// exists: a layout synced from another machine should open where it meant.
std::string home_moved(const std::string& candidate, const std::optional<std::string>& home) {
    // Example: "/home/other/project" is missing, and HOME is "/home/me". The parts after the user
    // name are appended, giving "/home/me/project", which is used only if it is a folder.
    // "/home/other" alone moves to home itself. "/Users/Shared" paths are kept as written, and a
    // "." or ".." part keeps the original, so the moved path stays under home.
    if (!home || path_exists(candidate)) return candidate;
    auto parts = components(fs::path(candidate));
    if (parts.size() < 3 || parts[0] != "/" || (parts[1] != "Users" && parts[1] != "home") || parts[2] == "Shared") {
        return candidate;
    }
    fs::path moved(*home);
    for (std::size_t i = 3; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return candidate;
        moved /= parts[i];
    }
    return is_folder(moved) ? moved.string() : candidate;
}

std::string tilde_expanded(const std::string& text, const std::optional<std::string>& home) {
    // A bare "~" stays as written when HOME is unset. "~user" forms are never expanded.
    if (text == "~") return home.value_or("~");
    if (text.starts_with("~/")) return home.value_or("") + "/" + text.substr(2);
    return text;
}

}  // namespace

// Both block_command_build's wiring and shell_script_write use these places, so moving one file
// means changing both.
fs::path shell_script_zsh(const fs::path& settings) { return settings / "shell" / "zsh" / ".zshenv"; }
fs::path shell_script_bash(const fs::path& settings) { return settings / "shell" / "bash" / "sorvin.bash"; }
fs::path shell_script_fish(const fs::path& settings) {
    return settings / "shell" / "fish" / "fish" / "vendor_conf.d" / "sorvin.fish";
}

// A member counts only with the right JSON type; a wrong type leaves the default. Non-string
// elements of "args" are skipped, so the order of the string ones is kept.
ShellSettings shell_settings_from(const Json& settings_json, bool no_keeper_env) {
    ShellSettings s;
    const Json* shell = nullptr;
    if (settings_json.is_object()) {
        auto it = settings_json.find("shell");
        if (it != settings_json.end() && it->is_object()) shell = &*it;
    }
    // keep turns off only for an explicit false. A missing or non-boolean "keep" leaves it on
    // unless no_keeper_env is set.
    bool keep_false = false;
    if (shell) {
        auto member = [&](const char* key) -> const Json* {
            auto it = shell->find(key);
            return it == shell->end() ? nullptr : &*it;
        };
        if (auto v = member("program"); v && v->is_string()) s.program = v->get<std::string>();
        if (auto v = member("args"); v && v->is_array()) {
            for (const auto& a : *v) {
                if (a.is_string()) s.args.push_back(a.get<std::string>());
            }
        }
        if (auto v = member("cwd"); v && v->is_string()) s.cwd = v->get<std::string>();
        if (auto v = member("integration"); v && v->is_boolean()) s.integration = v->get<bool>();
        if (auto v = member("keep"); v && v->is_boolean() && !v->get<bool>()) keep_false = true;
    }
    s.keep = !keep_false && !no_keeper_env;
    return s;
}

ShellSettings block_shell_settings(const fs::path& settings) {
    // The variable's presence counts, even with an empty value.
    bool no_keeper = std::getenv("SORVIN_NO_KEEPER") != nullptr;
    auto parsed = json_file_read(settings / "settings.json");
    // An unreadable or unparsable file becomes a null Json, which is not an object, so every field
    // keeps its default.
    return shell_settings_from(parsed ? *parsed : Json(), no_keeper);
}

std::string block_shell_program(const std::string& setting, const std::optional<std::string>& window_shell) {
    if (!setting.empty()) return setting;
    if (window_shell && !window_shell->empty()) return *window_shell;
    return "/bin/zsh";
}

// The text goes to a temporary sibling and is renamed over the script, so a shell starting
// meanwhile reads either the old script or the whole new one. The mode is set before the rename,
// so the script appears with it. Each failure names the path involved.
Status shell_script_write(const fs::path& file, std::string_view text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail(fmt::format("{}: {}", file.parent_path().string(), ec.message()));
    fs::path temp = temp_sibling_name(file);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return fail(fmt::format("{}: {}", temp.string(), errno_text(errno)));
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) return fail(fmt::format("{}: the script could not be written", temp.string()));
    }
    if (::chmod(temp.c_str(), 0755) != 0) return fail(fmt::format("{}: {}", temp.string(), errno_text(errno)));
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(fmt::format("{}: {}", file.string(), errno_text(errno)));
    return ok();
}

PtyCommand block_command_build(std::string_view session_id, const fs::path& settings, const ShellSettings& shell,
                               const std::string& program, const std::optional<std::string>& folder,
                               const BinFilesInstall& bin_files_install) {
    PtyCommand cmd(program);

    cmd.env_set("TERM", "xterm-256color");
    cmd.env_set("COLORTERM", "truecolor");
    cmd.env_set("TERM_PROGRAM", "sorvin");
    cmd.env_set("TERM_PROGRAM_VERSION", std::string(app_version_text));
    cmd.env_set("SORVIN_BLOCK", std::string(session_id));
    cmd.env_set("SORVIN_BLOCK_CONFIG", settings.string());
    // SORVIN_BLOCK_SECRET comes from the session id through block_proof_hex.
    if (auto exe = self_executable()) cmd.env_set("SORVIN_WINDOW_PROGRAM", *exe);
    cmd.env_set("SORVIN_BLOCK_SECRET", block_proof_hex(session_id));

    const fs::path bin = settings / "bin";
    // All three support files must exist. Otherwise the install callback is asked once; an empty
    // callback is skipped, and the tool then stays off PATH.
    bool bin_ready = path_exists(bin / "sorvin") && path_exists(bin / "claude-managed.py") && path_exists(bin / "statusline.sh");
    if (!bin_ready && bin_files_install) bin_ready = bin_files_install(settings).has_value();
    if (bin_ready) {
        cmd.env_set("SORVIN_CLI", (bin / "sorvin").string());
        // An empty PATH element would mean the current folder; with no PATH of
        // the window's own, the tool's folder stands alone.
        std::string window_path = env_utf8("PATH").value_or("");
        // The tool's folder comes first, so its "sorvin" wins over any same-named program later on
        // PATH.
        cmd.env_set("PATH", window_path.empty() ? bin.string() : bin.string() + ":" + window_path);
    }

    // These variables come from this process's environment, not from the sets above, so removing
    // them hides them from the shell.
    for (auto name : agent_variables) cmd.env_remove(name);

    // Matching by file name lets "/usr/bin/fish" and "fish" both select the fish rules below.
    const std::string name = fs::path(program).filename().string();
    // Setting args replaces the default "-l" entirely. Without args, every shell except nu and
    // fish starts as a login shell.
    if (!shell.args.empty()) {
        for (const auto& a : shell.args) cmd.arg(a);
    } else if (name != "nu" && name != "fish") {
        cmd.arg("-l");
    }

    // All three scripts are written whatever the program is. Writing stops at the first failure,
    // and then no shell is wired to a script; the failure is only logged.
    if (shell.integration) {
        Status written = shell_script_write(shell_script_zsh(settings), zsh_script);
        if (written) written = shell_script_write(shell_script_bash(settings), bash_script);
        if (written) written = shell_script_write(shell_script_fish(settings), fish_script);
        if (!written) {
            write_log_line(fmt::format("[pty] shell integration not written: {}", written.error()));
        } else {
            auto zdotdir = env_utf8("ZDOTDIR");
            auto data_dirs = env_utf8("XDG_DATA_DIRS");
            if (name == "bash") {
                // The script replaces PROMPT_COMMAND with its own hooks and keeps the other parts
                // of the old value.
                cmd.env_set("PROMPT_COMMAND", fmt::format("source '{}'", shell_script_bash(settings).string()));
            } else if (name == "fish") {
                // When XDG_DATA_DIRS is unset, the usual system folders are added back, so fish
                // still finds the system's own vendor files.
                std::string rest = data_dirs && !data_dirs->empty() ? *data_dirs : "/usr/local/share:/usr/share";
                cmd.env_set("XDG_DATA_DIRS", (settings / "shell" / "fish").string() + ":" + rest);
            } else if (name == "zsh") {
                // SORVIN_ZDOTDIR carries the window's ZDOTDIR for the script to restore. When it
                // is absent, the script unsets ZDOTDIR, so zsh falls back to HOME.
                cmd.env_set("ZDOTDIR", (settings / "shell" / "zsh").string());
                if (zdotdir && !zdotdir->empty()) cmd.env_set("SORVIN_ZDOTDIR", *zdotdir);
            }
        }
    }

    auto home = env_utf8("HOME");
    std::optional<std::string> candidate;
    // A folder from the window wins over the setting. Only the setting is tilde-expanded; both go
    // through home_moved. With neither, the command keeps no folder of its own.
    if (folder && !folder->empty()) {
        candidate = *folder;
    } else if (!shell.cwd.empty()) {
        candidate = tilde_expanded(shell.cwd, home);
    }
    if (candidate) cmd.set_cwd(home_moved(*candidate, home));
    return cmd;
}

}  // namespace sorvin
