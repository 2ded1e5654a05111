/*
 * Handles the shell's run events. A request to exit starts the leaving question, the exit itself
 * runs the shutdown steps, an opened link queues a new tab for its path, and a reopen shows the
 * main window. exit_steps undoes temporary remote links, drains pending writes and hands the
 * remote store back before it stops the threads, each step bounded by ExitLimits. opened_url_path
 * pulls the form-decoded "path" field out of a URL's query.
 */
#include "lib/run_events.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include "config/folder.hpp"
#include "config/later.hpp"
#include "config/log.hpp"
#include "config/window_files.hpp"
#include "ipc/app_state.hpp"
#include "ipc/runtime.hpp"
#include "ipc/shell.hpp"
#include "lib/setup.hpp"
#include "lib/window_helpers.hpp"
#include "remote/desk_store.hpp"
#include "remote/spool_desk.hpp"
#include "remote/tailnet.hpp"
#include "base/utf8_decode.hpp"
#include "workspace/workspace_leaving.hpp"
#include "base/thread.hpp"

namespace sorvin {
namespace {

using Clock = std::chrono::steady_clock;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// application/x-www-form-urlencoded: "+" is a space, "%XX" a byte; a "%" not
// followed by two hexadecimal digits stays as it is.
std::string form_decode(std::string_view s) {
    std::string bytes;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            bytes += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            bytes += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            bytes += s[i];
        }
    }
    // A %XX escape may produce any byte, so the result passes through utf8_lossy before it is used
    // as text.
    return utf8_lossy(bytes);
}

void exit_requested(RunEvent& event) {
    // While leaving, every further request goes through: the program's own
    // after the question, or the person quitting again while it is shown.
    if (is_leaving()) return;
    // Setting prevent holds the exit while leaving_start runs; only restart_exit_code lets the
    // exit through at once, and a request with no code is held.
    event.prevent = !(event.code && *event.code == restart_exit_code);
    leaving_start();
}

void temporary_links_undo(const ExitLimits& limits) {
    RemotePaths paths = remote_paths();
    bool any = false;
    // A thread is started only when at least one pair record carries a temporary expiry.
    for (const auto& record : list_pair_ids(paths)) any = any || record.temp_until.has_value();
    if (!any) return;
    std::promise<std::vector<std::string>> report;
    std::future<std::vector<std::string>> done = report.get_future();
    auto started = thread_start("links-undo", [paths = std::move(paths), report = std::move(report)]() mutable {
        exit_links_undo(std::move(paths), std::move(report));
    });
    // Without a thread the links stay as they are, and the exit goes on.
    if (!started) {
        write_log_line("[remote] no thread to undo the temporary links at exit: " + started.error());
        return;
    }
    // What the thread has not finished by then is cut off with the process.
    (void)done.wait_for(limits.links_undo);
}

void store_hand_back(const ExitLimits& limits) {
    const auto& folder = settings_folder();
    if (!desk_pair_cached(folder)) return;
    const auto limit = Clock::now() + limits.store_back;
    // desk_store_sync is retried every store_pause until it succeeds or store_back has passed.
    while (Clock::now() < limit) {
        if (desk_store_sync(folder)) break;
        std::this_thread::sleep_for(limits.store_pause);
    }
    std::vector<std::string> left;
    desk_store_visit(folder, [&](DeskStoreState& state) { left = desk_store_leftovers(state); });
    // For example, a file "notes" of 12 bytes plus 3 pending lines logs as "notes (12 bytes), 3
    // log and history lines".
    if (!left.empty()) {
        std::string line = "[remote] the workshop did not answer at exit; not kept: ";
        for (std::size_t i = 0; i < left.size(); ++i) line += (i ? ", " : "") + left[i];
        remote_log_line(line);
    }
    // This runs whether or not the sync succeeded.
    window_files_clear(folder);
}

void opened(const RunEvent& event) {
    for (const auto& url : event.paths) {
        // Links without a path field are skipped.
        auto path = opened_url_path(url);
        if (!path) continue;
        write_log_line("[open] " + *path);
        (void)inbox_new_file(settings_folder(), open_path_command(*path));
        const std::string label = preferred_window(shell(), last_focused_window());
        if (!shell().window_exists(label)) continue;
        if (shell().window_show(label)) (void)shell().window_focus(label);
    }
}

void reopen() {
    if (!shell().window_exists("main")) return;
    if (shell().window_show("main")) (void)shell().window_focus("main");
}

}  // namespace

void exit_steps(const ExitLimits& limits) {
    // The thread stops come last, after the links, the later queue and the store have had their
    // turn.
    temporary_links_undo(limits);
    later_drain();
    store_hand_back(limits);
    // One allowance for all of them, so the exit never waits longer than it.
    const auto until = std::chrono::steady_clock::now() + limits.threads;
    // left() is recomputed before each stop, so a slow first stop shortens the others' waits, down
    // to 0 ms.
    const auto left = [until] {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
    };
    const bool loops_ended = life_loops_stop(left());
    const bool writer_joined = later_stop(left());
    const bool pools_joined = runtime_stop(left());
    if (!loops_ended || !writer_joined || !pools_joined) write_log_line("[leaving] a busy thread was left to end with the program");
}

void run_event_handler(RunEvent& event) {
    switch (event.kind) {
        case RunEventKind::exit_requested: exit_requested(event); break;
        // With no argument, exit_steps runs with the default ExitLimits.
        case RunEventKind::exit: exit_steps(); break;
        case RunEventKind::opened: opened(event); break;
        case RunEventKind::reopen: reopen(); break;
    }
}

std::optional<std::string> opened_url_path(std::string_view url) {
    // The query runs from the first "?" to the fragment's "#"; a "?" inside
    // the fragment starts no query.
    url = url.substr(0, url.find('#'));
    const auto q = url.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = url.substr(q + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        // Empty pieces, which come from "&&" or a trailing "&", are skipped.
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        std::string_view name = piece.substr(0, eq);
        // A piece without "=" has an empty value, so "?path" answers "".
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        // Both the name and the value are decoded, so "p%61th=a+b" answers "a b"; the first path
        // field wins.
        if (form_decode(name) == "path") return form_decode(value);
    }
    return std::nullopt;
}

Json open_path_command(const std::string& path) { return Json{{"cmd", "action"}, {"name", "tab.new:" + path}}; }

std::vector<std::string> desk_store_leftovers(const DeskStoreState& state) {
    std::vector<std::string> out;
    for (const auto& [name, text] : state.files) out.push_back(name + " (" + std::to_string(text.size()) + " bytes)");
    if (!state.lines.empty()) out.push_back(std::to_string(state.lines.size()) + " log and history lines");
    return out;
}

}  // namespace sorvin
