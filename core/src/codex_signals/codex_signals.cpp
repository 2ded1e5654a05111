/*
 * Finds the machine's current Codex limit signals: the five-hour and weekly windows of the newest
 * rate-limit record among recent session logs. CodexSignalsScanner gathers candidates from the day
 * folders, from every cached log and, at most once a minute, from the twelve newest logs of the
 * whole tree. It keeps up to twenty of the newest, reads each through rollout_file_read from its
 * cached state, and picks the record with the latest time. codex_signals_from then chooses the
 * windows still live at scan time, and codex_signals_json renders them.
 */
#include "codex_signals/codex_signals.hpp"

#include <algorithm>
#include <chrono>

#include "ipc/runtime.hpp"

namespace sorvin {
namespace {

constexpr std::uint64_t signals_walk_every_ms = 60'000;
// How many of the newest logs from a full walk join the candidates.
constexpr std::size_t walk_newest = 12;
// The most logs read and cached in one scan.
constexpr std::size_t logs_kept = 20;

struct Candidate {
    std::filesystem::path path;
    std::uint64_t modified_ms = 0;
};

void newest_first(std::vector<Candidate>& list) {
    std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) { return a.modified_ms > b.modified_ms; });
}

std::optional<SignalWindow> as_signal(const LimitWindow* w) {
    if (w == nullptr) return std::nullopt;
    // Every window passed in comes from the live list, and each of those has a reset time.
    return SignalWindow{w->used_percent, *w->resets_at};
}

}  // namespace

CodexSignals codex_signals_from(const LimitsRecord& record, std::uint64_t now) {
    CodexSignals out;
    if (record.kind != LimitsRecord::Kind::known) return out;
    std::vector<const LimitWindow*> live;
    for (const auto& w : record.windows)
        if (w.resets_at && *w.resets_at > now && w.window_minutes) live.push_back(&w);
    const LimitWindow* five = nullptr;
    for (auto* w : live)
        if (*w->window_minutes == 300) { five = w; break; }
    // Without an exact 300-minute window, the shortest live window of at most a day is used.
    // Example: live windows of 60 and 1440 minutes give 60.
    if (five == nullptr) {
        for (auto* w : live)
            if (*w->window_minutes <= 1440 && (five == nullptr || *w->window_minutes < *five->window_minutes)) five = w;
    }
    const LimitWindow* week = nullptr;
    for (auto* w : live)
        if (*w->window_minutes == 10080) { week = w; break; }
    // Without an exact 10080-minute window, the longest live window of at least a week is used; >=
    // lets the later of two equal lengths win.
    if (week == nullptr) {
        for (auto* w : live)
            if (*w->window_minutes >= 10080 && (week == nullptr || *w->window_minutes >= *week->window_minutes)) week = w;
    }
    out.five_hour = as_signal(five);
    out.week = as_signal(week);
    out.at = record.at;
    out.reached = record.reached;
    return out;
}

CodexSignals CodexSignalsScanner::scan(const std::filesystem::path& sessions, std::uint64_t now_ms) {
    bool full_walk = false;
    {
        std::lock_guard lock(walk_lock_);
        // A clock earlier than the last walk counts as no time passed, so no full walk happens
        // then.
        const std::uint64_t ago = walked_at_ && now_ms > *walked_at_ ? now_ms - *walked_at_ : 0;
        if (!walked_at_ || ago >= signals_walk_every_ms) {
            walked_at_ = now_ms;
            full_walk = true;
        }
    }
    std::lock_guard lock(cache_lock_);
    std::vector<Candidate> candidates;
    for (const auto& day : codex_day_folders(sessions, now_ms))
        for (auto& f : rollout_files_walk(day)) candidates.push_back({std::move(f.path), f.modified_ms});
    if (full_walk) {
        std::vector<Candidate> all;
        for (auto& f : rollout_files_walk(sessions)) all.push_back({std::move(f.path), f.modified_ms});
        newest_first(all);
        if (all.size() > walk_newest) all.resize(walk_newest);
        candidates.insert(candidates.end(), all.begin(), all.end());
    }
    for (const auto& [path, state] : cache_) {
        if (std::ranges::any_of(candidates, [&](const Candidate& c) { return c.path == path; })) continue;
        if (auto ms = file_mtime_ms(path)) candidates.push_back({path, *ms});
    }
    newest_first(candidates);
    std::vector<Candidate> chosen;
    for (auto& c : candidates) {
        // A path equal to the one just taken is skipped; after the sort by time, a log listed
        // twice with the same time lies next to itself.
        if (!chosen.empty() && chosen.back().path == c.path) continue;
        chosen.push_back(std::move(c));
        if (chosen.size() == logs_kept) break;
    }
    // Cache entries for logs not chosen are dropped.
    std::erase_if(cache_, [&](const auto& entry) {
        return std::ranges::none_of(chosen, [&](const Candidate& c) { return c.path == entry.first; });
    });
    const LimitsRecord* best = nullptr;
    std::uint64_t best_at = 0;
    for (const auto& c : chosen) {
        auto cached = cache_.find(c.path);
        auto state = rollout_file_read(c.path, cached == cache_.end() ? std::nullopt : std::optional(cached->second));
        // best points into cache_, and std::map keeps element addresses stable across later
        // insertions, so the pointer holds through the loop.
        auto& kept = cache_[c.path] = std::move(state);
        if (kept.limits.kind != LimitsRecord::Kind::known) continue;
        // The record's own time, or else the file time converted to seconds. The strict > keeps
        // the first of equal times, which is the newer file because chosen runs newest first.
        const std::uint64_t time = kept.limits.at.value_or(c.modified_ms / 1000);
        if (best == nullptr || time > best_at) {
            best = &kept.limits;
            best_at = time;
        }
    }
    // now is passed in seconds to match resets_at.
    return best ? codex_signals_from(*best, now_ms / 1000) : CodexSignals{};
}

std::vector<std::filesystem::path> CodexSignalsScanner::cached_paths() {
    std::lock_guard lock(cache_lock_);
    std::vector<std::filesystem::path> out;
    for (const auto& [path, state] : cache_) out.push_back(path);
    return out;
}

CodexSignals codex_signals_scan() {
    static CodexSignalsScanner scanner;
    try {
        return run_blocking([] {
            const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch()).count();
            return scanner.scan(codex_home() / "sessions", now < 0 ? 0 : static_cast<std::uint64_t>(now));
        });
    } catch (...) {
        // Any exception gives empty signals.
        return {};
    }
}

Json codex_signals_json(const CodexSignals& s) {
    auto window = [](const std::optional<SignalWindow>& w) -> Json {
        if (!w) return nullptr;
        return {{"used_percent", w->used_percent}, {"resets_at", w->resets_at}};
    };
    return {{"five_hour", window(s.five_hour)},
            {"week", window(s.week)},
            {"reached", s.reached ? Json(*s.reached) : Json(nullptr)},
            {"at", s.at ? Json(*s.at) : Json(nullptr)}};
}

}  // namespace sorvin
