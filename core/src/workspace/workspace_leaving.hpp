// The quit question: every window is asked what would be lost, the answers
// are gathered, and either the program leaves at once because nothing runs
// anywhere, or one window shows the person everything that was reported.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

struct LeavingReport {
    std::string label;
    Json busy;
    Json unsaved;
};

// {"busy": [...], "unsaved": [...]}: the items of every report's arrays, in order.
Json leaving_summary(const std::vector<LeavingReport>& reports);

// Raises the leaving flag, resets the question, sends "leaving" to every web
// view and starts the timer that forces the decision after `delay`.
void leaving_start(std::chrono::milliseconds delay = std::chrono::milliseconds(1500));

// Decides the question when every window has answered, or at once with `force`.
void leaving_ask(bool force);

// The commands behind the question.
void leaving_report(const std::string& label, const Json& busy, const Json& unsaved);
void leaving_answer(bool leave);
void leaving_save_all();

// For tests: the target chosen by the current question, if any.
std::optional<std::string> leaving_target();

}  // namespace sorvin
