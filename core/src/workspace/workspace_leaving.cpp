/*
 * Runs the question asked before the program quits. leaving_start sends "leaving" to every window
 * and starts a timer, and each window answers through leaving_report. Once every counted window
 * has answered, or the timer fires, decide either exits at once when nothing is busy or unsaved,
 * or sends the merged summary as "leaving-ask" to one window. That window's reply goes to
 * leaving_answer, which exits or sends "staying" to all. All state sits behind one mutex, and
 * every shell call is made outside it.
 */
#include "workspace/workspace_leaving.hpp"

#include <mutex>
#include <thread>

#include "config/log.hpp"
#include "ipc/app_state.hpp"
#include "ipc/shell.hpp"
#include "base/thread.hpp"

namespace sorvin {
namespace {

// expected is the number of windows open when the question started. decided stays true for the
// rest of the question, even after "staying".
struct LeavingState {
    std::vector<LeavingReport> reports;
    std::optional<std::string> target;
    std::size_t expected = 0;
    bool decided = false;
    // Each question has its own generation so a timer left over from an
    // earlier question cannot decide a later one.
    std::uint64_t generation = 0;
};

std::mutex state_mutex;
LeavingState state;

bool non_empty_array(const Json& v) { return v.is_array() && !v.empty(); }
bool has_something_to_lose(const LeavingReport& r) { return non_empty_array(r.busy) || non_empty_array(r.unsaved); }

// force decides without waiting for the remaining reports. A generation, passed only by the timer,
// must match the current question or the call does nothing.
void decide(bool force, std::optional<std::uint64_t> generation) {
    // Read before taking the lock, so no shell call runs while state_mutex is held.
    const std::optional<std::string> preferred = focused_or_last_window(shell(), last_focused_window());
    std::optional<std::string> target;
    Json summary;
    {
        std::lock_guard lock(state_mutex);
        if (generation && *generation != state.generation) return;
        // Example: with 3 windows expected and 2 reports in, leaving_ask(false) returns here,
        // while the timer's forced call goes on to decide.
        if (state.decided || (!force && state.reports.size() < state.expected)) return;
        state.decided = true;
        std::vector<const LeavingReport*> losing;
        for (const auto& r : state.reports)
            if (has_something_to_lose(r)) losing.push_back(&r);
        if (losing.empty()) {
            state.target.reset();
        } else {
            auto reported = [&](const std::string& label) {
                for (const auto& r : state.reports)
                    if (r.label == label) return true;
                return false;
            };
            // The target must be a window that reported, though not necessarily one with something
            // to lose: first the focused or last window, then "main", then the first losing
            // report.
            if (preferred && reported(*preferred)) target = *preferred;
            else if (reported("main")) target = "main";
            else target = losing.front()->label;
            state.target = target;
            summary = leaving_summary(state.reports);
        }
    }
    if (!target) {
        write_log_line("[leaving] nothing running anywhere, leaving");
        shell().request_exit(0);
        return;
    }
    write_log_line("[leaving] asked " + *target);
    shell().emit_to(*target, "leaving-ask", summary);
}

}  // namespace

Json leaving_summary(const std::vector<LeavingReport>& reports) {
    Json busy = Json::array(), unsaved = Json::array();
    for (const auto& r : reports) {
        // Each report's items are appended in report order; a field that is not an array adds
        // nothing.
        if (r.busy.is_array())
            for (const auto& item : r.busy) busy.push_back(item);
        if (r.unsaved.is_array())
            for (const auto& item : r.unsaved) unsaved.push_back(item);
    }
    return Json{{"busy", busy}, {"unsaved", unsaved}};
}

void leaving_start(std::chrono::milliseconds delay) {
    leaving_raise();
    const std::size_t open_windows = shell().window_labels().size();
    std::uint64_t generation;
    {
        std::lock_guard lock(state_mutex);
        state.reports.clear();
        state.target.reset();
        state.expected = open_windows;
        state.decided = false;
        generation = ++state.generation;
    }
    shell().emit_all("leaving", nullptr);
    auto timer = thread_start("leaving-timer", [delay, generation] {
        std::this_thread::sleep_for(delay);
        decide(true, generation);
    });
    // Without its timer the question still ends with the windows' answers.
    if (!timer) write_log_line("[leaving] no timer for the question: " + timer.error());
}

void leaving_ask(bool force) { decide(force, std::nullopt); }

void leaving_report(const std::string& label, const Json& busy, const Json& unsaved) {
    std::optional<std::string> resend_to;
    Json summary;
    {
        std::lock_guard lock(state_mutex);
        // A repeated report replaces the window's earlier one, so each window counts once toward
        // expected.
        std::erase_if(state.reports, [&](const LeavingReport& r) { return r.label == label; });
        state.reports.push_back({label, busy, unsaved});
        // Once decided, a new report refreshes the summary at the target instead of starting a new
        // decision.
        if (state.target && state.decided) {
            resend_to = state.target;
            summary = leaving_summary(state.reports);
        }
    }
    if (resend_to) {
        shell().emit_to(*resend_to, "leaving-ask", summary);
        return;
    }
    leaving_ask(false);
}

void leaving_answer(bool leave) {
    if (leave) {
        shell().request_exit(0);
        return;
    }
    leaving_lower();
    {
        std::lock_guard lock(state_mutex);
        // decided stays true, so reports arriving after "staying" neither resend the summary nor
        // decide again.
        state.target.reset();
    }
    shell().emit_all("staying", nullptr);
}

void leaving_save_all() { shell().emit_all("leaving-save", nullptr); }

std::optional<std::string> leaving_target() {
    std::lock_guard lock(state_mutex);
    return state.target;
}

}  // namespace sorvin
