/*
 * Turns Codex session-log readings into the JSON answers of three commands: one block's limits,
 * the machine-wide limit signals, and the team's list of sessions from the last day. codex_limits
 * keeps one CodexReadings table, so each call continues its log from the cached state through
 * rollout_file_read; codex_limits_answer then merges the rate-limit record with the turn signals.
 * TeamCodexScanner walks the whole sessions tree at most once a minute, otherwise only the day
 * folders plus the logs it already caches, and reads each log from its cached offset. Both
 * commands defined here run on the blocking pool and answer {"state": "none"} or an empty array
 * when anything throws.
 */
#include "codex_limits/codex_limits.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "codex_signals/codex_signals.hpp"
#include "ipc/runtime.hpp"
#include "transcript/transcript.hpp"

namespace sorvin {
namespace {

// A log last modified longer ago than this is left out of the team scan.
constexpr std::uint64_t day_ms = 86'400'000;
// The least time between two walks of the whole sessions tree.
constexpr std::uint64_t limits_walk_every_ms = 60'000;
// Only a window of exactly this length is reported as a session's weekly window.
constexpr std::uint64_t week_minutes = 10'080;

// An empty optional becomes JSON null, so every key is present in the answer.
Json optional_json(const auto& v) { return v ? Json(*v) : Json(nullptr); }

Json window_json(const LimitWindow& w) {
    return {{"minutes", optional_json(w.window_minutes)},
            {"used", std::isfinite(w.used_percent) ? Json(w.used_percent) : Json(nullptr)},
            {"resetsAt", optional_json(w.resets_at)}};
}

std::uint64_t now_ms() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before 1970 counts as zero.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::uint64_t file_length(const std::filesystem::path& p) {
    struct stat st {};
    // A log that cannot be stat'ed reads as zero bytes long.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The window that stopped a turn: the fullest of those at 100 % or more; on
// equal use the later reset, then the longer window, then the later one listed.
const LimitWindow* stopping_window(const LimitsRecord& record) {
    // Only a known record has windows worth ranking.
    if (record.kind != LimitsRecord::Kind::known) return nullptr;
    const LimitWindow* best = nullptr;
    for (const auto& w : record.windows) {
        // Written as a negated comparison, so a NaN percentage is skipped as well.
        if (!(w.used_percent >= 100.0)) continue;
        if (best != nullptr) {
            auto rank = [](const LimitWindow* x) {
                return std::tuple(x->used_percent, x->resets_at.value_or(0), x->window_minutes.value_or(0));
            };
            // Tuples compare member by member: use first, then reset time, then window length,
            // with a missing value counting as 0. Only a strictly lower rank is skipped, so on a
            // full tie the later window wins. Example: {100, reset 500, 300 min} against {100,
            // reset 500, 10080 min} picks the 10080-minute window.
            if (rank(&w) < rank(best)) continue;
        }
        best = &w;
    }
    return best;
}

}  // namespace

Json codex_rate_limit_record(const LimitsRecord& record) {
    switch (record.kind) {
    case LimitsRecord::Kind::none: return {{"state", "none"}};
    // An unreadable record is reported as "changed", not as an error.
    case LimitsRecord::Kind::unreadable: return {{"state", "changed"}};
    case LimitsRecord::Kind::known: break;
    }
    Json windows = Json::array();
    for (const auto& w : record.windows) windows.push_back(window_json(w));
    return {{"state", "told"},
            {"windows", std::move(windows)},
            {"plan", optional_json(record.plan_type)},
            {"at", optional_json(record.at)},
            {"reached", optional_json(record.reached)}};
}

RolloutFileState CodexReadings::read(const std::filesystem::path& log) {
    // The lock is held across the file read, so two calls for one log cannot both continue from
    // the same offset.
    std::lock_guard lock(lock_);
    auto it = table_.find(log);
    auto next = rollout_file_read(log, it == table_.end() ? std::nullopt : std::optional(it->second));
    // When the table is full and the log is new, the whole table is emptied rather than one entry
    // evicted. Every other log is then read afresh on its next call. A log already present never
    // causes this, so at most codex_readings_kept entries exist.
    if (table_.size() >= codex_readings_kept && it == table_.end()) table_.clear();
    table_[log] = next;
    return next;
}

std::size_t CodexReadings::size() {
    std::lock_guard lock(lock_);
    return table_.size();
}

bool CodexReadings::holds(const std::filesystem::path& log) {
    std::lock_guard lock(lock_);
    return table_.contains(log);
}

Json codex_limits_answer(const std::filesystem::path& log, const RolloutFileState& reading) {
    LimitsRecord record = reading.limits;
    // A told record without its own line time takes the log's file time instead.
    if (record.kind == LimitsRecord::Kind::known && !record.at) record.at = file_mtime_secs(log);
    Json out = codex_rate_limit_record(record);
    if (const auto& stop = reading.turn.stopped) {
        Json hit = {{"reached", optional_json(stop->reached)}, {"at", optional_json(stop->at)},
                    {"resetsAt", nullptr}, {"minutes", nullptr}};
        const LimitWindow* w = stopping_window(record);
        // The reset time and the window length are filled only when some window stood at 100 % or
        // more and the stop was not a spend-control stop; otherwise both stay null.
        if (w != nullptr && stop->reached != "spend_control_reached") {
            hit["resetsAt"] = optional_json(w->resets_at);
            hit["minutes"] = optional_json(w->window_minutes);
        }
        out["hit"] = std::move(hit);
    }
    if (const auto& c = reading.turn.context) out["context"] = {{"used", c->used}, {"size", c->size}};
    if (const auto& t = reading.turn.turn) out["turn"] = {{"model", t->model}, {"effort", optional_json(t->effort)}};
    out["record"] = path_text(log);
    return out;
}

Json codex_limits(std::vector<std::uint32_t> pids) {
    // A single table shared by every call in the process, built on first use.
    static CodexReadings readings;
    try {
        return run_blocking([&]() -> Json {
            auto log = codex_transcript_of_pids(pids);
            // A block whose processes write no log gets the same answer as a log without any
            // record.
            if (!log) return {{"state", "none"}};
            return codex_limits_answer(log->path, readings.read(log->path));
        });
    } catch (...) {
        return {{"state", "none"}};
    }
}

Json codex_limit_now() { return codex_signals_json(codex_signals_scan()); }

std::optional<std::uint64_t> total_tokens_of_text(std::string_view text) {
    std::optional<std::uint64_t> total;
    for_each_line(text, [&](std::string_view line) {
        // A cheap substring test comes first, so most lines are never parsed as JSON.
        if (line.find("total_token_usage") == std::string_view::npos) return;
        // A line that does not parse is not an object and is skipped.
        Json v = Json::parse(line, nullptr, false);
        if (!v.is_object()) return;
        const Json* payload = json_at(v, {"payload"});
        if (payload == nullptr || !payload->is_object()) return;
        const Json* type = json_at(*payload, {"type"});
        if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "token_count") return;
        // A later line overwrites the total, so the last usable one wins. A line whose total is
        // missing or not a 64-bit unsigned integer keeps the earlier total.
        if (auto n = json_uint(json_at(*payload, {"info", "total_token_usage", "total_tokens"}))) total = n;
    });
    return total;
}

std::vector<TeamCodexSession> TeamCodexScanner::scan(const std::filesystem::path& sessions, std::uint64_t now) {
    bool full = false;
    {
        std::lock_guard lock(walk_lock_);
        // A clock that went back before the last walk also forces a full walk.
        if (!walked_at_ || now < *walked_at_ || now - *walked_at_ >= limits_walk_every_ms) {
            walked_at_ = now;
            full = true;
        }
    }
    std::lock_guard lock(cache_lock_);
    std::vector<RolloutFile> listed;
    if (full) {
        listed = rollout_files_walk(sessions);
    } else {
        for (const auto& day : codex_day_folders(sessions, now))
            for (auto& f : rollout_files_walk(day)) listed.push_back(std::move(f));
        for (const auto& [path, entry] : cache_) {
            if (std::ranges::any_of(listed, [&](const RolloutFile& f) { return f.path == path; })) continue;
            // Cached logs outside the day folders are listed again with their file times, with an
            // empty id, so they keep their entries until they age past a day.
            if (auto ms = file_mtime_ms(path)) listed.push_back({"", path, *ms});
        }
    }
    std::vector<std::filesystem::path> kept;
    for (const auto& f : listed) {
        // A time after now counts as age zero. Example: now 100,000,000 ms and modified 10,000,000
        // gives an age of 90,000,000, which is over 86,400,000, so the log is dropped.
        if (now - std::min(f.modified_ms, now) > day_ms) continue;
        if (std::ranges::find(kept, f.path) == kept.end()) kept.push_back(f.path);
    }
    // Entries for logs no longer kept are forgotten, so a log that comes back later is read
    // afresh.
    std::erase_if(cache_, [&](const auto& e) { return std::ranges::find(kept, e.first) == kept.end(); });

    std::vector<TeamCodexSession> out;
    for (const auto& path : kept) {
        const std::uint64_t length = file_length(path);
        auto cached = cache_.find(path);
        Entry entry;
        // The cached entry is continued only if the file has not shrunk below the offset and grew
        // by at most rollout_wide_window. Otherwise the log is read anew from its end.
        if (cached != cache_.end() && length >= cached->second.offset &&
            length - cached->second.offset <= rollout_wide_window) {
            entry = cached->second;
            // If this read fails, the entry keeps its old offset and values.
            if (auto read = file_lines_from(path, entry.offset, false)) {
                auto record = rate_limits_scan(read->text);
                // New bytes without a rate-limit line keep the older record.
                if (record.kind != LimitsRecord::Kind::none) entry.record = std::move(record);
                if (auto total = total_tokens_of_text(read->text)) entry.tokens = total;
                entry.offset = read->offset;
            }
        } else if (auto first = file_lines_from(path, length > rollout_first_window ? length - rollout_first_window : 0,
                                                length > rollout_first_window)) {
            entry.tokens = total_tokens_of_text(first->text);
            entry.record = rate_limits_scan(first->text);
            entry.offset = first->offset;
            // Only a missing token total leads to the wider read, and that read replaces the
            // tokens, the record and the offset.
            if (!entry.tokens && length > rollout_first_window) {
                const bool cut = length > rollout_wide_window;
                if (auto wide = file_lines_from(path, cut ? length - rollout_wide_window : 0, cut)) {
                    entry.tokens = total_tokens_of_text(wide->text);
                    entry.record = rate_limits_scan(wide->text);
                    entry.offset = wide->offset;
                }
            }
        }
        // A log with no token total is cached but not reported.
        if (entry.tokens) {
            TeamCodexSession s{path_text(path), *entry.tokens, std::nullopt};
            if (entry.record.kind == LimitsRecord::Kind::known) {
                for (const auto& w : entry.record.windows)
                    if (w.window_minutes == week_minutes) {
                        s.week = w;
                        break;
                    }
            }
            out.push_back(std::move(s));
        }
        // Every kept log is cached, even one without tokens, so the next scan continues from its
        // offset.
        cache_[path] = std::move(entry);
    }
    std::ranges::stable_sort(out, [](const TeamCodexSession& a, const TeamCodexSession& b) { return a.record < b.record; });
    return out;
}

std::vector<std::filesystem::path> TeamCodexScanner::cached_paths() {
    std::lock_guard lock(cache_lock_);
    std::vector<std::filesystem::path> out;
    for (const auto& [path, entry] : cache_) out.push_back(path);
    return out;
}

Json team_codex_sessions_json(const std::vector<TeamCodexSession>& sessions) {
    Json out = Json::array();
    for (const auto& s : sessions)
        out.push_back({{"record", s.record}, {"tokens", s.tokens}, {"week", s.week ? window_json(*s.week) : Json(nullptr)}});
    return out;
}

Json team_codex_sessions() {
    // One scanner per process, so the walk time and the cache persist between calls.
    static TeamCodexScanner scanner;
    try {
        return run_blocking([] { return team_codex_sessions_json(scanner.scan(codex_home() / "sessions", now_ms())); });
    } catch (...) {
        return Json::array();
    }
}

}  // namespace sorvin
