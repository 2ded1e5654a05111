/*
 * Keeps, for each settings folder, the lines and whole-file texts waiting for a paired workshop,
 * together with a cache of which workshop each folder is paired with. Both maps sit behind the
 * single store_mutex. The exported entry points take it through desk_store_lock.
 * desk_store_add_lines and desk_store_trim work on a state the caller has locked, as
 * desk_store_line_append does. The mutex is not recursive, so code running inside a visit must not
 * call back into these functions.
 */
#include "config/desk_store.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

std::mutex store_mutex;
// Function-local statics, so each map is built on first use.
std::map<fs::path, DeskStoreState>& states() {
    static std::map<fs::path, DeskStoreState> m;
    return m;
}
std::map<fs::path, std::optional<std::string>>& pair_cache() {
    static std::map<fs::path, std::optional<std::string>> m;
    return m;
}

// Which workshop the folder's desk is paired with. Pairing is not part of the
// program yet, so no folder has one; the remote pairing code answers here.
std::optional<std::string> desk_pair_lookup(const fs::path&) { return std::nullopt; }

// Each line counts one byte more than its text. For example, a 10-byte file plus lines "ab" and
// "c" gives 10 + 3 + 2 = 15.
std::size_t pending_bytes(const DeskStoreState& s) {
    std::size_t n = 0;
    for (const auto& [name, text] : s.files) n += text.size();
    for (const auto& line : s.lines) n += line.text.size() + 1;
    return n;
}

std::unique_lock<std::mutex> desk_store_lock() { return std::unique_lock<std::mutex>(store_mutex); }

// operator[] creates an empty record on first use. The caller must hold the store's lock.
DeskStoreState& desk_store_state(const fs::path& folder) { return states()[folder]; }

}  // namespace

void desk_store_visit(const fs::path& folder, const std::function<void(DeskStoreState&)>& visit) {
    auto lock = desk_store_lock();
    visit(desk_store_state(folder));
}

std::optional<std::string> desk_pair_cached(const fs::path& folder) {
    auto lock = desk_store_lock();
    auto& cache = pair_cache();
    auto it = cache.find(folder);
    // The answer is cached even when it is none, so the lookup runs once per folder unless
    // desk_pair_cache_put replaces it. The lookup itself runs while the lock is held.
    if (it == cache.end()) it = cache.emplace(folder, desk_pair_lookup(folder)).first;
    return it->second;
}

void desk_pair_cache_put(const fs::path& folder, std::optional<std::string> pair) {
    auto lock = desk_store_lock();
    pair_cache()[folder] = std::move(pair);
}

void desk_store_add_lines(DeskStoreState& state, const std::string& file_name,
                          const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
        // The counter is raised before it is used, so the first line gets 1. It is never reset
        // here, so trimming leaves gaps in the numbers but never reuses one.
        state.seq += 1;
        std::string_view text = line;
        if (text.size() > desk_line_max) text = utf8_prefix(text, desk_line_max);
        state.lines.push_back({file_name, state.seq, std::string(text)});
    }
}

void desk_store_trim(DeskStoreState& state) {
    std::size_t bytes = pending_bytes(state);
    // Only lines are dropped. When the whole-file texts alone exceed desk_pending_max, the loop
    // ends once no line is left.
    while (bytes > desk_pending_max && !state.lines.empty()) {
        // Log lines go first: team history is worth more than diagnostics.
        auto victim = std::find_if(state.lines.begin(), state.lines.end(),
                                   [](const PendingLine& l) { return l.file == "log.txt"; });
        // Once no log line remains, the oldest line of any other file goes.
        if (victim == state.lines.end()) victim = state.lines.begin();
        // Subtracts exactly what pending_bytes counted for this line, so the total stays right
        // without recounting.
        bytes -= victim->text.size() + 1;
        state.lines.erase(victim);
    }
}

bool desk_store_line_append(const fs::path& folder, const std::string& file_name,
                            const std::vector<std::string>& lines) {
    // desk_pair_cached takes and releases the lock itself, so it must run before the lock is taken
    // below.
    if (!desk_pair_cached(folder)) return false;
    if (file_name != "log.txt" && file_name != "team/history.jsonl") return false;
    auto lock = desk_store_lock();
    DeskStoreState& state = desk_store_state(folder);
    desk_store_add_lines(state, file_name, lines);
    desk_store_trim(state);
    return true;
}

}  // namespace sorvin
