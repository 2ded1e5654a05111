/*
 * Keeps the questions that an asker leaves as <id>.json files in the settings folder's "asks"
 * folder, and the answers windows give to them. A question is parsed from either an object or a
 * three- or four-element array, and it is shown only to the window its "from" matches through
 * record_for_window. A question is claimed by renaming it to <id>.taken, and the chosen answer is
 * then written atomically to <id>.answer. asks_pending_in lists the files still waiting, oldest
 * first.
 */
#include "asking/asking.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "config/load.hpp"
#include "ipc/app_state.hpp"
#include "ipc/shell.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// Limits the id to letters, digits and "-", so the id cannot add a path separator or a second
// extension to the file names built from it.
bool id_ok(std::string_view id) {
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// Only these four answer words are ever written to an .answer file.
bool choice_ok(std::string_view choice) {
    return choice == "here" || choice == "tab" || choice == "window" || choice == "browser";
}

// A question's file must not name a member twice: the asker writes each once,
// and a file that does is not the asker's.
bool has_repeated_member(std::string_view text) {
    bool repeated = false;
    std::vector<std::vector<std::string>> keys;
    // The parse callback keeps one list of seen keys per open object. Keys are compared only while
    // exactly one object is open, so repeats inside nested objects are not caught.
    auto seen = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        else if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        else if (event == Json::parse_event_t::key && keys.size() == 1) {
            auto& names = keys.back();
            const auto& name = parsed.get_ref<const std::string&>();
            if (std::find(names.begin(), names.end(), name) != names.end()) repeated = true;
            names.push_back(name);
        }
        (void)depth;
        return true;
    };
    Json parsed = Json::parse(text, seen, false);
    // Text that does not parse counts as repeated too, so ask_parse rejects it before parsing it
    // again.
    return repeated || parsed.is_discarded();
}


// Compared by seconds, then nanoseconds, through the defaulted <=>.
struct Modified {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    auto operator<=>(const Modified&) const = default;
};

Modified modified_of(const fs::path& path) {
    struct stat st {};
    // lstat reads the link itself rather than its target; a file that cannot be stat'ed gets zero
    // and sorts first.
    if (::lstat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

// The guard and last-tool records: passed through whole to the window they belong to.
Json window_record(const Caller& caller, std::string_view file) {
    auto value = json_file_read(asks_dir() / std::string(file));
    if (!value) return nullptr;
    std::optional<std::string> from;
    if (value->is_object()) {
        if (auto it = value->find("from"); it != value->end() && it->is_string()) from = it->get<std::string>();
    }
    // A record that is not an object, or whose "from" is not a string, is matched with no "from"
    // at all.
    return record_for_window(caller.window, from) ? *value : Json(nullptr);
}

}  // namespace

fs::path asks_dir() { return settings_folder() / "asks"; }

bool record_belongs(const std::optional<std::string>& from, std::string_view window,
                    const std::optional<std::string>& fallback, const std::vector<std::string>& open) {
    return colon_prefix_match(from, window, fallback, open);
}

// The currently focused window, or the last one focused, and the labels of all open windows are
// what a "from" is matched against.
bool record_for_window(std::string_view window, const std::optional<std::string>& from) {
    const Shell& s = shell();
    return record_belongs(from, window, focused_or_last_window(s, last_focused_window()), s.window_labels());
}

std::optional<Ask> ask_parse(std::string_view text) {
    if (has_repeated_member(text)) return std::nullopt;
    Json v = Json::parse(text, nullptr, false);
    Ask ask;
    if (v.is_object()) {
        auto id = v.find("id");
        auto command = v.find("command");
        auto agent = v.find("agent");
        if (id == v.end() || command == v.end() || agent == v.end()) return std::nullopt;
        if (!id->is_string() || !command->is_string() || !agent->is_string()) return std::nullopt;
        ask.id = id->get<std::string>();
        ask.command = command->get<std::string>();
        ask.agent = agent->get<std::string>();
        // Extra members are ignored, but a "from" that is neither a string nor null rejects the
        // whole question.
        if (auto from = v.find("from"); from != v.end()) {
            if (from->is_string()) ask.from = from->get<std::string>();
            else if (!from->is_null()) return std::nullopt;
        }
        return ask;
    }
    // The array form is [id, command, agent] or [id, command, agent, from], with the same rule for
    // from.
    if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (!v[i].is_string()) return std::nullopt;
        }
        ask.id = v[0].get<std::string>();
        ask.command = v[1].get<std::string>();
        ask.agent = v[2].get<std::string>();
        if (v.size() == 4) {
            if (v[3].is_string()) ask.from = v[3].get<std::string>();
            else if (!v[3].is_null()) return std::nullopt;
        }
        return ask;
    }
    return std::nullopt;
}

Json ask_json(const Ask& ask) {
    Json out = Json::object();
    out["id"] = ask.id;
    out["command"] = ask.command;
    out["agent"] = ask.agent;
    if (ask.from) out["from"] = *ask.from;
    return out;
}

Status asks_answer(std::string id, std::string choice) {
    if (!id_ok(id)) return fail("bad id");
    if (!choice_ok(choice)) return fail("no such choice: " + choice);
    const fs::path folder = asks_dir();
    const fs::path waiting = folder / (id + ".json");
    const fs::path taken = folder / (id + ".taken");
    // The rename is the whole race rule: a question leaves its first name once,
    // to a window that claims it or to its asker giving up.
    if (std::rename(waiting.c_str(), taken.c_str()) != 0) return fail("that question is no longer waiting");
    // If the answer cannot be written, the question is renamed back so it waits again and another
    // window may still claim it.
    if (auto written = atomic_write(folder / (id + ".answer"), choice, false); !written) {
        (void)std::rename(taken.c_str(), waiting.c_str());
        return fail(written.error());
    }
    return {};
}

std::vector<Ask> asks_pending_in(const fs::path& folder, const std::function<bool(const std::optional<std::string>&)>& mine) {
    struct Found {
        Ask ask;
        Modified at;
    };
    std::vector<Found> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        auto dot = name.rfind('.');
        // Any name ending in ".json" except a bare ".json" is read, so other records in the folder
        // stay out only because they do not parse as a question.
        if (dot == std::string::npos || dot == 0 || name.compare(dot + 1, std::string::npos, "json") != 0) continue;
        fs::path answer = path;
        answer.replace_extension("answer");
        std::error_code aec;
        // A question that already has an answer is hidden even while its .json file remains, for
        // example before the asker has cleaned up.
        if (fs::exists(answer, aec)) continue;
        FileRead r = file_read(path);
        if (!r.ok()) continue;
        auto ask = ask_parse(r.bytes);
        // A claimed question drops out of the list on its own, because it no longer has a .json
        // name.
        if (!ask || !mine(ask->from)) continue;
        found.push_back({std::move(*ask), modified_of(path)});
    }
    // Oldest modification first, and the stable sort keeps directory order among equal times.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.at < b.at; });
    std::vector<Ask> out;
    out.reserve(found.size());
    for (auto& f : found) out.push_back(std::move(f.ask));
    return out;
}

// Each question is matched against the caller's window, the same way the guard and last-tool
// records are.
Json asks_pending(const Caller& caller) {
    Json out = Json::array();
    for (const auto& ask : asks_pending_in(asks_dir(), [&](const std::optional<std::string>& from) {
             return record_for_window(caller.window, from);
         })) {
        out.push_back(ask_json(ask));
    }
    return out;
}

Json guard_read(const Caller& caller) { return window_record(caller, "guard.json"); }

Json last_tool_read(const Caller& caller) { return window_record(caller, "last-tool.json"); }

}  // namespace sorvin
