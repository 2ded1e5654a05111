/*
 * Turns the bare window into the running program, one step after another, and stops at the first
 * step that fails while leaving what earlier steps did in place. It installs the terminate hook
 * first, writes the shipped files and sounds, and collects their settings-relative paths so the
 * cloud start-up pass can receive them. It then starts remote work and the background threads
 * through the caller's ThreadStarter, restores keep-awake holds, places the window and builds the
 * menu. State shared across threads sits behind its own mutex: the store-back callbacks, the
 * remote-state notifier, and the group of life-long loops that the exit stops.
 */
#include "lib/setup.hpp"

#include <pthread.h>

#include <charconv>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/thread.hpp"
#include "config/cloud.hpp"
#include "config/cloud_sync.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/load.hpp"
#include "config/log.hpp"
#include "config/quake_hotkey.hpp"
#include "config/shipped.hpp"
#include "config/watch.hpp"
#include "config/window_files.hpp"
#include "faults/faults.hpp"
#include "lib/input_monitors.hpp"
#include "ipc/shell.hpp"
#include "lib/sounds.hpp"
#include "links/links.hpp"
#include "menu/build.hpp"
#include "remote/blocks.hpp"
#include "remote/pair.hpp"
#include "remote/start.hpp"
#include "remote/tailnet.hpp"
#include "stats/stats_send.hpp"
#include "updates/updates.hpp"
#include "base/text.hpp"
#include "workspace/workspace.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;

// store_back_run holds this lock while it calls each callback, so a callback must not call
// store_back_register or store_back_run itself, since std::mutex is not recursive.
std::mutex store_back_mutex;
std::vector<std::function<void(const std::string&)>> store_back_callbacks;

std::mutex notifier_mutex;
// Readers get a copy of the shared_ptr, so the function they hold stays alive while they call it
// outside the lock.
std::shared_ptr<const std::function<void()>> notifier;

// The handler that was in force before fault_hook_install; terminate_with_fault chains to it, and
// it is null when there was none.
std::terminate_handler replaced_terminate = nullptr;

// A failure that ends the process still leaves its trace in the fault
// record, then the handler that was in force runs as before.
[[noreturn]] void terminate_with_fault() {
    // This text stays when terminate runs with no exception in flight, for example when
    // std::terminate is called directly.
    std::string report = "terminate called without an active exception";
    if (std::exception_ptr e = std::current_exception()) {
        // Rethrowing is the only way to learn the stored exception's type: a std::exception gives
        // its what() text, and any other thrown value gets the fixed sentence.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            report = ex.what();
        } catch (...) {
            report = "terminate called after throwing a value that is not an exception";
        }
    }
    panic_to_fault(report);
    if (replaced_terminate) replaced_terminate();
    // This runs when there is no earlier handler or when that handler returns, so the function
    // keeps its [[noreturn]] promise.
    std::abort();
}

void fault_hook_install() {
    static std::once_flag once;
    // call_once matters here: a second install would get terminate_with_fault back from
    // set_terminate and chain to itself without end.
    std::call_once(once, [] { replaced_terminate = std::set_terminate(terminate_with_fault); });
}

// from_chars rejects a leading '+', so one is stripped first; a sign after it is refused, because
// from_chars would still read "+-3" as -3. "+12" gives 12. "12px" gives nothing because the number
// does not reach the end, and "3000000000" gives nothing because it is out of range.
std::optional<std::int32_t> int32_read(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    std::int32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::uint64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 gives a negative count, which is clamped to 0 so the unsigned
    // comparison in holds_to_restore still works.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

void remote_start(const fs::path& folder, const ThreadStarter& start_thread, Status& thread_failure) {
    FileRead keys = file_read(folder / "remote" / "once" / "keys");
    if (keys.ok()) {
        if (auto path = once_keys_path(keys.bytes)) {
            RemotePaths paths = remote_paths();
            paths.settings = folder;
            paths.authorized_keys = *path;
            // The sweep runs only when the keys file reads and holds an absolute path; otherwise
            // it is skipped without error.
            once_lines_sweep(paths);
        }
    }
    // The wipe's own result is discarded; only a thread that cannot be made ends remote start, and
    // then it ends before the notifier is set.
    if (auto started = start_thread("", "the tailnet wipe", [] { (void)tailnet_wipe_at_start(); }); !started) {
        thread_failure = started;
        return;
    }
    {
        std::lock_guard lock(notifier_mutex);
        notifier = std::make_shared<const std::function<void()>>([] { emit_remote_state(remote_status_now()); });
    }
    pairing_worker_start(folder);
    remote_set_app_handle();
    if (!remote_plugin_sealed()) return;
    auto enabled = settings_remote_read(folder, "enabled");
    // Only the JSON value true starts remote work; a missing key, false or the text "true" does
    // not. HOME falls back to the empty text.
    if (enabled && *enabled == Json(true)) (void)remote_begin(folder, env_utf8("HOME").value_or(""));
}

void awake_restore() {
    FileRead file = file_read(awake_file_path());
    // A missing or unparsable file, or nothing left to restore, leaves the holds untouched and
    // writes no log line.
    if (!file.ok()) return;
    auto parsed = awake_holds_parse(file.bytes);
    if (!parsed) return;
    std::vector<Hold> holds = holds_to_restore(std::move(*parsed), now_seconds());
    if (holds.empty()) return;
    std::vector<std::string> lines;
    for (const auto& h : holds) lines.push_back(hold_restored_line(h));
    awake_holds_restore(std::move(holds), lines);
}

void launch_place() {
    auto value = env_utf8("SORVIN_WINDOW_AT");
    if (!value) return;
    auto at = window_at_parse(*value);
    // The numbers are x, y, width, height, so "10, 20, 800, 600" sets the size to 800×600 and then
    // moves the window to (10, 20). Any failure here is ignored.
    if (!at || !shell().window_exists("main")) return;
    (void)shell().window_set_size("main", (*at)[2], (*at)[3]);
    (void)shell().window_set_position("main", (*at)[0], (*at)[1]);
}

LoopGroup& life_loops() {
    static LoopGroup* loops = new LoopGroup;  // never destroyed: a loop let go at the end still counts itself out
    return *loops;
}

}  // namespace

bool life_loops_stop(std::chrono::milliseconds within) { return life_loops().stop(within); }

Status start_detached(const std::string& name, const std::string& what, std::function<void()> body) {
    if (auto started = thread_start(name, std::move(body)); !started) {
        // The thread's own error follows the purpose, as in "no thread could be made for the
        // update check: <error>".
        return fail("no thread could be made for " + what + ": " + started.error());
    }
    return ok();
}

Status app_setup(const ThreadStarter& start_thread) {
    const fs::path folder = settings_folder();

    // This comes first, so a terminate in any later step still leaves a fault record.
    fault_hook_install();

    // The shell turns the close of "main" and SIGTERM, SIGINT and SIGHUP into
    // exit requests, which the run-event handler holds for the question.
    write_log_line("[leaving] Quit is held for the question");

    // A quiet instance's windows never take the focus; the shell applies it.
    if (quiet_window()) write_log_line("[window] a test window: the system may not bring it to the front (FM-WINDOW-1502)");

    window_files_clear(folder);

    // A window store given back by the workshop reaches the window that owns
    // it, which reloads itself.
    store_back_register([](const std::string& rel) { shell().emit_all("sorvin-desk-store-back", Json(rel)); });

    input_monitors_install();

    auto shipped = shipped_files_install(folder);
    if (!shipped) return fail(shipped.error());
    // Only files written in this run are listed, never ones that already existed; the list later
    // moves into the cloud start-up pass.
    std::vector<std::string> written = std::move(*shipped);

    auto sounds = sounds_install(folder);
    if (!sounds) return fail(sounds.error());
    written.insert(written.end(), sounds->begin(), sounds->end());

    links_wire();

    if (remote_plugin_sealed()) {
        Status failure = ok();
        remote_start(folder, start_thread, failure);
        // failure stays ok unless the tailnet wipe's thread could not be made.
        if (!failure) return failure;
    }

    // A configuration reloaded by the watcher rebuilds the menu from its keys.
    set_config_reload_hook([](const Json& keys) { (void)app_menu_build(keys); });

    // Each thread that cannot be made ends the set-up with the starter's Status, while the threads
    // already started keep running.
    if (auto s = start_thread("", "the update check", update_check_loop); !s) return s;
    if (auto s = start_thread("", "the fault sender", fault_send_loop); !s) return s;
    if (usage_counts_allowed()) {
        if (auto s = start_thread("", "the usage counts", stats_send_loop); !s) return s;
    }
    if (cloud_sync_skipped()) {
        write_log_line("[cloud] skipped: this instance has its own config folder");
    } else if (auto s = start_thread("", "the cloud copy", life_loops().body(cloud_copy_loop)); !s) {
        return s;
    }
    if (auto s = start_thread("", "the settings watcher",
                              life_loops().body([](std::stop_token stop) { settings_watch_event(shell(), std::move(stop)); }));
        !s) {
        return s;
    }

    if (cloud_sync_skipped()) {
        write_log_line("[cloud] skipped: this instance has its own config folder");
    } else if (auto cloud = cloud_settings_folder()) {
        auto context = std::make_shared<CloudSyncContext>();
        context->settings = folder;
        context->cloud = *cloud;
        if (cloud_sync_context_set(context)) {
            // The pass starts only when the context is accepted; mutable lets it move the captured
            // file list on once more.
            auto pass = [context, written = std::move(written)]() mutable {
                cloud_startup_pass(context, std::move(written), shell());
            };
            if (auto s = start_thread("cloud-start", "the start-up pass", std::move(pass)); !s) {
                // The starter's own error text is dropped here in favour of this fixed message.
                return fail("a thread for the start-up pass");
            }
        }
    }

    awake_restore();

    quake_hotkey_apply(shell());

    launch_place();

    if (shell().window_exists("main")) window_nudge_spawn("main");

    auto config = config_load();
    // A configuration that fails to load still builds the menu, from empty keys; the menu's Status
    // becomes the hook's result.
    return app_menu_build(config ? config->keys : Json());
}

std::optional<std::array<std::int32_t, 4>> window_at_parse(std::string_view value) {
    std::vector<std::int32_t> numbers;
    while (true) {
        const auto comma = value.find(',');
        // A piece that does not read as a number is skipped rather than refused: "1,x,2,3,4" gives
        // four numbers and is accepted, while "1,2,3" and "" give nothing.
        if (auto n = int32_read(trim_white_space(value.substr(0, comma)))) numbers.push_back(*n);
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    if (numbers.size() != 4) return std::nullopt;
    return std::array<std::int32_t, 4>{numbers[0], numbers[1], numbers[2], numbers[3]};
}

std::optional<std::string> once_keys_path(std::string_view text) {
    while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (text.empty() || text.front() != '/') return std::nullopt;
    return std::string(text);
}

std::vector<Hold> holds_to_restore(std::vector<Hold> holds, std::uint64_t now) {
    // A hold lapses when until ≤ now, so until 100 at now 100 is dropped; a hold with no until is
    // kept unless its id begins "wait:limits".
    std::erase_if(holds, [&](const Hold& h) { return (h.until && *h.until <= now) || h.id.starts_with("wait:limits"); });
    return holds;
}

std::string hold_restored_line(const Hold& h) {
    const std::string until = h.until ? "Some(" + std::to_string(*h.until) + ")" : "None";
    return "[awake] restored " + h.id + " " + std::string(hold_kind_title(h.kind)) + " until " + until + ": " + h.reason;
}

bool usage_counts_allowed() {
    // Set to anything that is text, the empty text too, names a folder of its own.
    for (const char* name : {"SORVIN_CONFIG", "KLAVO_CONFIG"})
        if (env_utf8(name)) return false;
    return true;
}

void store_back_register(std::function<void(const std::string& rel)> callback) {
    std::lock_guard lock(store_back_mutex);
    store_back_callbacks.push_back(std::move(callback));
}

void store_back_run(const std::string& rel) {
    std::lock_guard lock(store_back_mutex);
    // Callbacks run in the order they were registered, all under the lock.
    for (const auto& cb : store_back_callbacks) cb(rel);
}

std::shared_ptr<const std::function<void()>> remote_state_notifier() {
    std::lock_guard lock(notifier_mutex);
    // This stays null until remote_start sets it.
    return notifier;
}

}  // namespace sorvin
