/*
 * Keeps the process's keep-awake holds in one lock-guarded list and mirrors them to awake.json.
 * awake_holds_restore installs a restored list under the lock and writes the given log lines. It
 * then calls awake_apply, which removes holds whose until has passed and rewrites the file only
 * when its text differs from what is on disk. awake_holds_parse and hold_read turn the file's JSON
 * array back into holds, and holds_text produces the form awake_apply compares and writes.
 */
#include "awake/awake.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/log.hpp"
#include "base/json.hpp"

namespace sorvin {
namespace {

// Clamps a clock set before 1970 to 0 so the unsigned conversion cannot wrap; awake_apply compares
// this value against each hold's until.
std::uint64_t now_seconds() {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Needs an object with string id, kind and reason; until may be absent, null or an unsigned
// integer. A negative or fractional until, or a kind other than "system" or "display", rejects the
// element, so {"id":"a","kind":"display","reason":"r","until":-5} gives nothing.
std::optional<Hold> hold_read(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    auto id = v.find("id"), kind = v.find("kind"), reason = v.find("reason"), until = v.find("until");
    if (id == v.end() || !id->is_string()) return std::nullopt;
    if (kind == v.end() || !kind->is_string()) return std::nullopt;
    if (reason == v.end() || !reason->is_string()) return std::nullopt;
    Hold h{id->get<std::string>()};
    if (*kind == "system") h.kind = HoldKind::system;
    else if (*kind == "display") h.kind = HoldKind::display;
    else return std::nullopt;
    h.reason = reason->get<std::string>();
    if (until != v.end() && !until->is_null()) {
        if (!until->is_number_unsigned()) return std::nullopt;
        h.until = until->get<std::uint64_t>();
    }
    return h;
}

// Writes every field, with until as null rather than left out, in the json_pretty form without its
// final line feed; awake_apply compares exactly this text against the file's bytes.
std::string holds_text(const std::vector<Hold>& holds) {
    Json list = Json::array();
    for (const auto& h : holds) {
        list.push_back(Json{{"id", h.id},
                            {"kind", h.kind == HoldKind::display ? "display" : "system"},
                            {"reason", h.reason},
                            {"until", h.until ? Json(*h.until) : Json(nullptr)}});
    }
    std::string text = json_pretty(list);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

struct AwakeState {
    std::mutex mutex;
    std::vector<Hold> holds;
};

// Allocated once and never freed, so the lock and list stay usable even while other static objects
// are being destroyed at exit.
AwakeState& awake_state() {
    static AwakeState* state = new AwakeState();
    return *state;
}

void awake_worker_start(AwakeState& state) {
    // The worker only lapses holds on time and renews what keeps the machine
    // up; with nothing taken yet, a hold's lapse is applied at the next
    // application instead.
    (void)state;
}

}  // namespace

// Returns a copy taken under the lock, so a caller never sees the list while it is being changed.
std::vector<Hold> awake_holds() {
    AwakeState& state = awake_state();
    std::lock_guard lock(state.mutex);
    return state.holds;
}

// The log lines, the replacement and awake_apply all happen under one lock hold, so a concurrent
// awake_holds sees either the old list or the new one with lapsed holds already removed.
void awake_holds_restore(std::vector<Hold> holds, const std::vector<std::string>& lines) {
    AwakeState& state = awake_state();
    awake_worker_start(state);
    {
        std::lock_guard lock(state.mutex);
        for (const auto& line : lines) write_log_line(line);
        state.holds = std::move(holds);
        awake_apply(state.holds, awake_file_path());
    }
    awake_wake_worker();
}

std::filesystem::path awake_file_path() { return settings_folder() / "awake.json"; }

// One element that hold_read rejects rejects the whole text, so a half-understood file is never
// taken as a shorter list.
std::optional<std::vector<Hold>> awake_holds_parse(std::string_view text) {
    auto parsed = json_parse(text);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<Hold> out;
    for (const Json& item : *parsed) {
        auto h = hold_read(item);
        if (!h) return std::nullopt;
        out.push_back(std::move(*h));
    }
    return out;
}

std::string_view hold_kind_title(HoldKind kind) { return kind == HoldKind::display ? "Display" : "System"; }

// Lapsed holds are logged in order of until (ties by id), then erased by id. Example: at now 100,
// holds a (until 90), b (until 100) and c (until 101) log a then b and keep c. A failed read or
// any difference in bytes leads to a rewrite; identical bytes skip it.
void awake_apply(std::vector<Hold>& holds, const std::filesystem::path& path) {
    const std::uint64_t now = now_seconds();
    std::vector<std::pair<std::uint64_t, std::string>> lapsed;
    for (const auto& h : holds)
        if (h.until && now >= *h.until) lapsed.emplace_back(*h.until, h.id);
    std::sort(lapsed.begin(), lapsed.end());
    for (const auto& [until, id] : lapsed) {
        write_log_line("[awake] lapsed " + id + ": its moment passed");
        std::erase_if(holds, [&](const Hold& h) { return h.id == id; });
    }
    const std::string text = holds_text(holds);
    FileRead current = file_read(path);
    if (!current.ok() || current.bytes != text) (void)atomic_write(path, text, false);
    // Keeping the machine up needs the desktop's sleep inhibitor, which is not
    // built yet: the holds are kept in the file and nothing more is taken.
}

void awake_wake_worker() {}

}  // namespace sorvin
