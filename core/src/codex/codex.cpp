/*
 * Reads Codex session rollout files, which hold one JSON record per line, to learn the account's
 * rate-limit windows and the state of the latest turn. Files are found either in the
 * year/month/day folders for today and yesterday or by walking a folder for names that carry a
 * session id. rollout_file_read ties the pieces together: it reads only whole lines from a byte
 * offset, passes them to rate_limits_scan and turn_signals_scan, and returns the offset it
 * reached. A caller that hands the previous state back therefore reads only what was appended
 * since.
 */
#include "codex/codex.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "base/owned_fd.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"

namespace sorvin {
namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<Json> parse_line(std::string_view line) {
    // Lines are parsed as text: bytes that are not UTF-8 become U+FFFD first,
    // so one damaged character does not hide the whole record.
    Json v = is_utf8(line) ? Json::parse(line, nullptr, false) : Json::parse(utf8_lossy(line), nullptr, false);
    // With exceptions off, a malformed line parses to a discarded value, and the callers skip it.
    if (v.is_discarded()) return std::nullopt;
    return v;
}

// Returns null for a non-object or a missing key, so lookups chain without extra checks, as in
// text_of(member(*v, "type")).
const Json* member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

std::optional<std::string_view> text_of(const Json* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_ref<const std::string&>());
}

// One day folder of a calendar date, YYYY/MM/DD.
std::filesystem::path day_folder(const std::filesystem::path& sessions, const std::tm& tm) {
    return sessions / fmt::format("{:04}", tm.tm_year + 1900) / fmt::format("{:02}", tm.tm_mon + 1) /
           fmt::format("{:02}", tm.tm_mday);
}

std::optional<LimitWindow> window_of(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    const Json* used = member(v, "used_percent");
    if (used == nullptr || !used->is_number()) return std::nullopt;
    double pct = used->get<double>();
    // NaN, infinities and negative percentages make the whole window unreadable.
    if (!std::isfinite(pct) || pct < 0) return std::nullopt;
    LimitWindow w;
    w.used_percent = pct == 0 ? 0.0 : pct;  // −0 reads as 0
    w.window_minutes = json_uint(member(v, "window_minutes"));
    const Json* resets = member(v, "resets_at");
    // resets_at may be an unsigned integer or a finite, non-negative number; a fraction is
    // truncated, and any other value leaves resets_at unset.
    if (auto u = json_uint(resets)) {
        w.resets_at = u;
    } else if (resets != nullptr && resets->is_number()) {
        double r = resets->get<double>();
        if (std::isfinite(r) && r >= 0) {
            // The clamp is needed because converting a double beyond the uint64 range to an
            // integer is undefined behavior.
            constexpr double top = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
            w.resets_at = r >= top ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(r);
        }
    }
    return w;
}

// A whole-number piece with an optional sign.
std::optional<std::int64_t> signed_int(std::string_view s) {
    // from_chars takes a leading minus but not a plus, so the plus is removed here. The whole
    // piece must be a number: "+07" gives 7, and "7x" gives nothing.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Keeps empty pieces: "a--b" split on '-' gives a, an empty piece, and b.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + 1);
    }
    return out;
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    // Rounds toward negative infinity, unlike C++ division: floor_div(-1, 86400) is -1, where -1 /
    // 86400 is 0.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::optional<std::uint64_t> json_uint(const Json* value) {
    // Only numbers stored as unsigned count; negative and fractional values give nothing.
    if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
    return value->get<std::uint64_t>();
}

std::optional<std::string> json_text(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::filesystem::path codex_home() {
    // A CODEX_HOME of only spaces counts as unset; without HOME, the relative path .codex is used.
    if (auto v = env_utf8("CODEX_HOME"); v && !trim_ascii(*v).empty()) return *v;
    if (auto home = env_utf8("HOME")) return std::filesystem::path(*home) / ".codex";
    return ".codex";
}

std::vector<std::filesystem::path> codex_day_folders(const std::filesystem::path& sessions, std::uint64_t now_ms) {
    std::vector<std::filesystem::path> out;
    const auto now = static_cast<std::int64_t>(now_ms / 1000);
    // Checks now and one day earlier, each as a UTC date and as a local date, so up to four
    // folders in that order. Only folders that exist are kept, and a folder is not added twice
    // when the UTC and local dates agree.
    for (std::int64_t second : {now, now - 86'400}) {
        std::vector<std::filesystem::path> candidates;
        // UTC date: days counted with floor division, so times before 1970 land right too.
        const std::time_t day_start = static_cast<std::time_t>(floor_div(second, 86'400) * 86'400);
        std::tm utc{};
        if (::gmtime_r(&day_start, &utc) != nullptr) candidates.push_back(day_folder(sessions, utc));
        const std::time_t t = static_cast<std::time_t>(second);
        std::tm local{};
        if (::localtime_r(&t, &local) != nullptr) candidates.push_back(day_folder(sessions, local));
        for (auto& c : candidates) {
            if (is_dir(c) && std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
        }
    }
    return out;
}

std::optional<std::string> rollout_file_id(std::string_view name) {
    constexpr std::string_view head = "rollout-", tail = ".jsonl";
    // 50 is the shortest valid name: 8 characters for "rollout-", 36 for the id and 6 for
    // ".jsonl". The id is read as the 36 characters just before ".jsonl".
    if (name.size() < 50 || !name.starts_with(head) || !name.ends_with(tail)) return std::nullopt;
    std::string_view id = name.substr(name.size() - tail.size() - 36, 36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        // The id must have the 8-4-4-4-12 layout: dashes at 8, 13, 18 and 23, and hex digits of
        // either case elsewhere.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-' : !is_hex(id[i])) return std::nullopt;
    }
    return std::string(id);
}

std::optional<std::uint64_t> file_mtime_ms(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

std::vector<RolloutFile> rollout_files_walk(const std::filesystem::path& folder) {
    std::vector<RolloutFile> out;
    // Iterative depth-first walk in which each folder carries its depth below `folder`; folders
    // are entered at most 5 levels down.
    std::vector<std::pair<std::filesystem::path, int>> stack{{folder, 0}};
    while (!stack.empty()) {
        auto [dir, depth] = std::move(stack.back());
        stack.pop_back();
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) continue;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            struct stat st {};
            // AT_SYMLINK_NOFOLLOW stats the link itself, so a symbolic link to a folder is never
            // descended into; entries that cannot be stated are skipped.
            if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (depth < 5) stack.emplace_back(dir / e->d_name, depth + 1);
                continue;
            }
            if (!is_utf8(name)) continue;
            auto id = rollout_file_id(name);
            if (!id) continue;
            // A time before 1970 reads as 0, where file_mtime_ms gives nothing.
            const std::uint64_t ms = st.st_mtim.tv_sec < 0 ? 0
                : static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
            out.push_back({std::move(*id), dir / e->d_name, ms});
        }
        ::closedir(d);
    }
    return out;
}

std::optional<LinesRead> file_lines_from(const std::filesystem::path& path, std::uint64_t offset, bool skip_first) {
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    // An offset past the end reads nothing, which gives empty text and the same offset back.
    if (::lseek(fd.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::nullopt;
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n > 0) { bytes.append(buf, static_cast<std::size_t>(n)); continue; }
        // An interrupted read is retried; any other error fails the whole read.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        break;
    }
    const auto last_nl = bytes.rfind('\n');
    // Only whole lines are kept. Bytes after the last newline, a line still being written, are
    // left for the next read, and the returned offset stops before them.
    const std::size_t end = last_nl == std::string::npos ? 0 : last_nl + 1;
    std::size_t start = 0;
    // With skip_first, everything up to the first newline is dropped, because a read started
    // mid-file begins inside a line. Example: bytes "x}\n{a}\n{b" keep only "{a}\n", and the
    // offset grows by 7.
    if (skip_first) {
        const auto first_nl = bytes.find('\n');
        start = first_nl == std::string::npos || first_nl + 1 > end ? end : first_nl + 1;
    }
    std::string_view piece = std::string_view(bytes).substr(start, end - start);
    LinesRead out;
    out.text = is_utf8(piece) ? std::string(piece) : utf8_lossy(piece);
    out.offset = offset + end;
    return out;
}

std::optional<std::string> limit_reached_kind(const Json& rate_limits) {
    if (!rate_limits.is_object()) return std::nullopt;
    const Json* spend = member(rate_limits, "spend_control_reached");
    // Any spend_control_reached value other than null or false counts as reached, and it wins over
    // rate_limit_reached_type.
    if (spend != nullptr && !spend->is_null() && !(spend->is_boolean() && !spend->get<bool>()))
        return std::string("spend_control_reached");
    return json_text(member(rate_limits, "rate_limit_reached_type"));
}

bool is_usage_limit_kind(std::string_view kind) {
    std::string kept;
    for (char c : kind) {
        // Lower-cases ASCII and drops everything else, so "usage_limit_reached" and
        // "UsageLimitReached" both match.
        if (c >= 'A' && c <= 'Z') kept.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) kept.push_back(c);
    }
    return kept == "usagelimitreached" || kept == "usagelimitexceeded";
}

std::optional<std::uint64_t> iso_utc_parse(std::string_view text) {
    // Accepts only UTC times with a final Z and a T between date and time; extra '-' or ':' pieces
    // are ignored.
    if (!text.ends_with('Z')) return std::nullopt;
    text.remove_suffix(1);
    const auto t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    auto date = split(text.substr(0, t), '-');
    auto time = split(text.substr(t + 1), ':');
    if (date.size() < 3 || time.size() < 3) return std::nullopt;
    auto year = signed_int(date[0]), month = signed_int(date[1]), day = signed_int(date[2]);
    auto hour = signed_int(time[0]), minute = signed_int(time[1]);
    if (!year || !month || !day || !hour || !minute) return std::nullopt;
    // Seconds: a decimal number whose fraction is dropped.
    std::string_view sec = time[2];
    std::string_view whole = sec.substr(0, sec.find('.'));
    if (sec.find('.') != std::string_view::npos) {
        std::string_view frac = sec.substr(sec.find('.') + 1);
        for (char c : frac)
            if (c < '0' || c > '9') return std::nullopt;
        // A fraction with no whole part, as in ".5" or "-.5", reads as 0 whole seconds.
        if (whole.empty() || whole == "+" || whole == "-") whole = whole.empty() ? "0" : (whole == "-" ? "-0" : "0");
    }
    auto seconds = signed_int(whole);
    if (!seconds) return std::nullopt;
    // Counts days since 1970 with a year that starts in March, so the leap day falls at the year's
    // end. Example: year 1970, month 3, day 1 gives y = 1970, e = 4, a = 370, m = 0, d = 0, n =
    // 135139 and days = 584388 + 135139 - 719468 = 59, the 31 + 28 days of January and February.
    const std::int64_t y = *month < 3 ? *year - 1 : *year;
    const std::int64_t e = floor_div(y, 400);
    const std::int64_t a = y - 400 * e;
    const std::int64_t m = ((*month + 9) % 12 + 12) % 12;
    const std::int64_t d = (153 * m + 2) / 5 + *day - 1;
    const std::int64_t n = 365 * a + a / 4 - a / 100 + d;
    const std::int64_t days = 146097 * e + n - 719468;
    const std::int64_t value = days * 86400 + *hour * 3600 + *minute * 60 + *seconds;
    // Times before 1970 give nothing.
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

LimitsRecord rate_limits_scan(std::string_view text) {
    LimitsRecord record;
    for_each_line(text, [&](std::string_view line) {
        // A cheap substring test skips lines that cannot be token_count events before any JSON is
        // parsed.
        if (line.find("token_count") == std::string_view::npos) return;
        auto v = parse_line(line);
        if (!v || text_of(member(*v, "type")) != "event_msg") return;
        const Json* payload = member(*v, "payload");
        if (payload == nullptr || !payload->is_object() || text_of(member(*payload, "type")) != "token_count") return;
        const Json* limits = member(*payload, "rate_limits");
        if (limits == nullptr || !limits->is_object()) return;
        std::vector<LimitWindow> windows;
        bool other_objects = false;
        // Every member that parses as a window is taken, whatever its key. When no window is
        // found, any other object member except individual_limit and credits marks the record
        // unreadable.
        for (auto& [key, value] : limits->items()) {
            if (auto w = window_of(value)) windows.push_back(*w);
            if (value.is_object() && key != "individual_limit" && key != "credits") other_objects = true;
        }
        // Each matching line replaces the record, so the last readable one in the text wins; a
        // line whose limit_id is not codex is ignored.
        if (!windows.empty()) {
            if (auto id = text_of(member(*limits, "limit_id")); id && *id != "codex") return;
            LimitsRecord known;
            known.kind = LimitsRecord::Kind::known;
            if (auto ts = text_of(member(*v, "timestamp"))) known.at = iso_utc_parse(*ts);
            known.windows = std::move(windows);
            known.plan_type = json_text(member(*limits, "plan_type"));
            known.reached = limit_reached_kind(*limits);
            record = std::move(known);
        } else if (other_objects) {
            record = LimitsRecord();
            record.kind = LimitsRecord::Kind::unreadable;
        }
    });
    return record;
}

// Starts from the given state, so signals carry over between successive reads of one file.
TurnSignals turn_signals_scan(std::string_view text, TurnSignals state) {
    for_each_line(text, [&](std::string_view line) {
        if (line.find("task_complete") == std::string_view::npos && line.find("task_started") == std::string_view::npos &&
            line.find("token_count") == std::string_view::npos && line.find("turn_context") == std::string_view::npos)
            return;
        auto v = parse_line(line);
        if (!v) return;
        auto type = text_of(member(*v, "type"));
        const Json* payload = member(*v, "payload");
        if (type == "turn_context") {
            auto model = text_of(payload ? member(*payload, "model") : nullptr);
            // A turn_context with an empty or missing model leaves the previous model in place.
            if (model && !model->empty())
                state.turn = TurnModel{std::string(*model), json_text(member(*payload, "effort"))};
            return;
        }
        if (type != "event_msg" || payload == nullptr || !payload->is_object()) return;
        auto event = text_of(member(*payload, "type"));
        if (event == "token_count") {
            const Json* info = member(*payload, "info");
            auto used = json_uint(info ? json_at(*info, {"last_token_usage", "input_tokens"}) : nullptr);
            auto size = json_uint(info ? member(*info, "model_context_window") : nullptr);
            // Context use is recorded only when both numbers are present and the window is
            // non-zero.
            if (used && size && *size != 0) state.context = TurnContext{*used, *size};
            if (const Json* limits = member(*payload, "rate_limits")) {
                // A reached limit is held as pending until the turn ends, because only
                // task_complete decides whether the turn stopped on it.
                if (auto kind = limit_reached_kind(*limits)) state.pending_reached = kind;
            }
        } else if (event == "task_started") {
            state.stopped.reset();
            state.pending_reached.reset();
        } else if (event == "task_complete") {
            const Json* error = member(*payload, "error");
            auto info = text_of(error ? member(*error, "codex_error_info") : nullptr);
            // Only a usage-limit error marks the turn as stopped, with the pending limit kind
            // attached; any other ending clears the stop.
            if (info && is_usage_limit_kind(*info)) {
                TurnStopped stop;
                if (auto ts = text_of(member(*v, "timestamp"))) stop.at = iso_utc_parse(*ts);
                stop.reached = state.pending_reached;
                state.stopped = stop;
            } else {
                state.stopped.reset();
            }
            // Pending is cleared at every completion, so it cannot carry into the next turn.
            state.pending_reached.reset();
        }
    });
    return state;
}

RolloutFileState rollout_file_read(const std::filesystem::path& path, const std::optional<RolloutFileState>& cached) {
    struct stat st {};
    const std::uint64_t size = ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Incremental path: when the cached offset is within the file and at most rollout_wide_window
    // bytes behind its end, only the new lines are read. A file that shrank or grew more than that
    // is read fresh.
    if (cached && cached->offset <= size && size - cached->offset <= rollout_wide_window) {
        auto read = file_lines_from(path, cached->offset, false);
        // A failed read returns the cached state unchanged, offset included, so the next call
        // retries from the same place.
        if (!read) return *cached;
        RolloutFileState next;
        next.limits = rate_limits_scan(read->text);
        // New lines without a rate-limit record keep the cached limits.
        if (next.limits.kind == LimitsRecord::Kind::none) next.limits = cached->limits;
        next.turn = turn_signals_scan(read->text, cached->turn);
        next.offset = read->offset;
        return next;
    }
    // Reads the last `window` bytes, dropping the cut first line when the read does not start at
    // 0, and scans turns from an empty state.
    auto fresh = [&](std::uint64_t window) -> std::optional<RolloutFileState> {
        const std::uint64_t from = size >= window ? size - window : 0;
        auto read = file_lines_from(path, from, size > window);
        if (!read) return std::nullopt;
        RolloutFileState s;
        s.limits = rate_limits_scan(read->text);
        s.turn = turn_signals_scan(read->text, {});
        s.offset = read->offset;
        return s;
    };
    auto first = fresh(rollout_first_window);
    // If even the first read fails, the result is a default state.
    if (!first) return {};
    // When the tail holds no rate-limit record and the file is bigger than the first window, the
    // wider window is tried; if that read fails, the first result stands.
    if (size > rollout_first_window && first->limits.kind == LimitsRecord::Kind::none) {
        if (auto wide = fresh(rollout_wide_window)) return *wide;
    }
    return *first;
}

}  // namespace sorvin
