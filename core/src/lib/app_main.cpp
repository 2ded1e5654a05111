/*
 * Turns the command line into either a mode's exit status or a running window application.
 * app_main drops the program name and lets run_mode try the first argument. Only when no mode
 * matches does it create the settings folder, take the folder lock and park it in a slot that is
 * never freed. It then starts the retired plug-in clean-up on its own thread and hands
 * window_app_spec's handlers to the caller's runner. A lock conflict returns 73 before the
 * clean-up or the window starts.
 */
#include "lib/app_main.hpp"


#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "codex_member/launch.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "keeper/keeper.hpp"
#include "lib/folder_lock.hpp"
#include "lib/gate.hpp"
#include "lib/keeper_args.hpp"
#include "lib/run_events.hpp"
#include "lib/setup.hpp"
#include "lib/window_events.hpp"
#include "menu/commands.hpp"
#include "plugins/retired.hpp"
#include "remote/host_bridge.hpp"
#include "teamrules_codex/managed_codex.hpp"
#include "teamrules_scope/check_managed_claude.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

namespace sorvin {
namespace {

// Status 2 when the arguments do not parse, 1 when keeper_serve reports an error, and 0 when it
// returns without one.
int keeper_mode(const std::vector<std::string>& args) {
    auto parsed = parse_keeper_args(args, std::getenv("SORVIN_KEEPER_LINES"));
    if (!parsed) {
        // The usage line is printed with an explicit length, so it need not end in a NUL.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(keeper_usage_line.size()), keeper_usage_line.data());
        return 2;
    }
    auto served = keeper_serve(parsed->socket, parsed->shell, parsed->args, parsed->cwd, parsed->cols, parsed->rows,
                               parsed->lines);
    if (!served) {
        std::fprintf(stderr, "keeper: %s\n", served.error().c_str());
        return 1;
    }
    return 0;
}

// The mode's status, or nothing when the first argument names no mode.
std::optional<int> run_mode(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& mode = args[0];
    // The mode's own arguments, without the mode name; for example "--keeper a b" leaves {"a",
    // "b"}.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (mode == "--keeper") return keeper_mode(rest);
    if (mode == "--host-bridge") return host_bridge_main(rest);
    if (mode == "--managed-codex") {
        // Its return value is not read: whenever it returns, the status is 1.
        managed_codex_main(rest);
        return 1;
    }
    if (mode == "--check-managed-claude") {
        auto checked = check_managed_claude_main(rest);
        if (!checked) {
            std::fprintf(stderr, "%s\n", checked.error().c_str());
            return 1;
        }
        return 0;
    }
    if (mode == "--codex-member-launch") {
        // Both of the first two arguments must be present and valid UTF-8, or the launcher is
        // never called; any further arguments are ignored.
        if (rest.size() < 2 || !is_utf8(rest[0]) || !is_utf8(rest[1])) return 1;
        return codex_member_launch_main(rest[0], rest[1]);
    }
    // The caller then goes on to the window application.
    return std::nullopt;
}

// Held until the process ends; the system drops the lock then.
FolderLock& lock_slot() {
    // Never deleted, so no destructor releases the lock during static teardown at exit.
    static FolderLock* slot = new FolderLock();
    return *slot;
}

// plugins_dir() is evaluated here, on the calling thread, and the thread gets its own copy of the
// folder.
void start_retired_plugins_cleanup() {
    // Nobody waits for the clean-up; without a thread it simply does not run.
    (void)thread_start("retired-plugins", [folder = plugins_dir()] { remove_retired_plugins(folder); });
}

}  // namespace

// setup and invoke are lambdas, so app_setup and command_gate run on each call rather than being
// stored as pointers.
WindowAppSpec window_app_spec() {
    WindowAppSpec spec;
    spec.quiet = quiet_window();
    spec.window_event = window_event_handler;
    spec.setup = [] { return app_setup(); };
    spec.menu_event = menu_event_handler;
    spec.invoke = [](InvokeCall& call) { return command_gate(call); };
    spec.run_event = run_event_handler;
    return spec;
}

int app_main(int argc, char** argv, const WindowRunner& run_window) {
    // Skips argv[0]; with argc 0 both ends are argv, so args is empty and no mode matches.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    // Modes return before the settings folder or its lock is touched.
    if (auto status = run_mode(args)) return *status;

    const auto& folder = settings_folder();
    std::error_code ec;
    // The error is swallowed; if the folder is missing, folder_lock_take decides the outcome.
    std::filesystem::create_directories(folder, ec);  // a failure leaves the lock to whatever exists

    LockOutcome outcome = folder_lock_take(folder);
    if (outcome.kind == LockOutcome::Kind::conflict) {
        std::fprintf(stderr, "%s\n", outcome.message.c_str());
        write_log_line(outcome.message);
        return 73;
    }
    // Replaces the slot's empty lock; the lock held in the slot lasts until the process exits.
    lock_slot() = std::move(outcome.lock);

    start_retired_plugins_cleanup();
    return run_window(window_app_spec());
}

}  // namespace sorvin
