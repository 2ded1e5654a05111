/*
 * Tracks blocks placed on other machines and the state of each pair's link in one process-wide
 * registry behind a single mutex. Registering gives a block a channel from 1 to 49150, reusing the
 * lowest freed channel first; the channel yields a pseudo pid and is the key for agent facts and
 * turn queries. The typing gate checks link and freshness state before typing and keeps a
 * per-block byte backlog capped at 65536, which typing_backlog_reduce lowers. The let-go, gone and
 * killed flags decide whether a block still has a pid and whether a new registration keeps its
 * channel.
 */
#include "remote/blocks.hpp"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "config/file_read.hpp"
#include "config/folder.hpp"

namespace sorvin {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t typing_ceiling = 65'536;
constexpr std::uint16_t last_channel = 49'150;

// facts_at is the last time the block itself was heard; placed_at stands in for it until then.
struct RemoteBlockEntry {
    std::string pair_id;
    std::uint16_t channel = 0;
    Clock::time_point placed_at;
    std::optional<Clock::time_point> facts_at;
    bool gone = false;
    bool let_go = false;
    bool killed = false;
    std::uint64_t typed_pending = 0;
    std::optional<HostedAgentFacts> agent_facts;
    std::optional<Json> turn_query;
};

struct PairLinkEntry {
    std::optional<RemoteError> error;
    bool up = false;
    std::optional<Clock::time_point> heard_at;
};

struct Registry {
    std::mutex mutex;
    std::map<std::string, RemoteBlockEntry> blocks;
    std::map<std::string, PairLinkEntry> links;
    std::set<std::uint16_t> free_channels;
    std::uint16_t next_channel = 1;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The entry whose channel is the block number a pseudo pid carries. Call with the lock held.
RemoteBlockEntry* entry_by_number(Registry& r, std::uint32_t number) {
    for (auto& [id, e] : r.blocks)
        if (e.channel == number) return &e;
    return nullptr;
}

// A monotonic moment as local wall-clock time.
std::string local_moment(Clock::time_point at) {
    const auto wall = std::chrono::system_clock::now() -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(Clock::now() - at);
    std::time_t t = std::chrono::system_clock::to_time_t(wall);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
    return buf;
}

// "Unreachable since" uses the link's last message when there was one, otherwise the moment the
// block was placed.
RemoteError unreachable_since_error(const PairLinkEntry* link, const RemoteBlockEntry& block) {
    Clock::time_point since = block.placed_at;
    if (link != nullptr && link->heard_at) since = *link->heard_at;
    return remote_error_new("unreachable", pair_load(block.pair_id), {local_moment(since)});
}

}  // namespace

std::string remote_class_title(const std::string& cls) {
    std::string t = cls;
    // Upper-cases only a leading ASCII lowercase letter; for example "unreachable" gives
    // "Unreachable".
    if (!t.empty() && t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    return t;
}

bool remote_plugin_sealed() {
    struct stat st {};
    const auto mark = settings_folder() / "plugins" / "remote" / ".sealed";
    // True only when ".sealed" exists as a regular file; a directory with that name does not
    // count.
    return ::stat(mark.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<Json> settings_remote_read(const std::filesystem::path& folder, const std::string& member) {
    auto settings = json_file_read(folder / "settings.json");
    // An unreadable settings file and a missing "remote" member both give nothing.
    const Json* value = settings ? json_at(*settings, {"remote", member}) : nullptr;
    if (!value) return std::nullopt;
    return *value;
}

std::string pair_load(const std::string& pair_id) {
    // Pairs have no records until pairing exists; the id is the name to show.
    return pair_id;
}

bool pair_id_valid(const std::string& pair_id) {
    // Accepts exactly 8 characters from 'a' to 'z' and '2' to '7'.
    if (pair_id.size() != 8) return false;
    for (char c : pair_id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7'))) return false;
    }
    return true;
}

Result<std::uint16_t> remote_block_register(const std::string& id, const std::string& pair_id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it != r.blocks.end()) {
        // Registering the same block on the same pair again, while it is neither let go nor
        // killed, keeps its channel. Otherwise the old channel is freed and a new one is taken,
        // which may be the same number.
        if (it->second.pair_id == pair_id && !it->second.let_go && !it->second.killed) return it->second.channel;
        r.free_channels.insert(it->second.channel);
        r.blocks.erase(it);
    }
    std::uint16_t channel;
    if (!r.free_channels.empty()) {
        channel = *r.free_channels.begin();
        r.free_channels.erase(r.free_channels.begin());
    } else if (r.next_channel <= last_channel) {
        channel = r.next_channel++;
    } else {
        return fail(remote_error_value(remote_error_new("full", pair_load(pair_id), {"blocks"})));
    }
    RemoteBlockEntry e;
    e.pair_id = pair_id;
    e.channel = channel;
    e.placed_at = Clock::now();
    r.blocks.emplace(id, std::move(e));
    return channel;
}

void remote_block_forget(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it == r.blocks.end()) return;
    r.free_channels.insert(it->second.channel);
    r.blocks.erase(it);
}

void remote_block_heard(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.blocks.find(id); it != r.blocks.end()) it->second.facts_at = Clock::now();
}

void remote_block_gone(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.blocks.find(id); it != r.blocks.end()) it->second.gone = true;
}

void remote_block_let_go(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.blocks.find(id); it != r.blocks.end()) it->second.let_go = true;
}

void pair_link_heard(const std::string& pair_id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    PairLinkEntry& link = r.links[pair_id];
    link.heard_at = Clock::now();
    link.up = true;
    link.error.reset();
}

void pair_link_down(const std::string& pair_id, RemoteError error) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    PairLinkEntry& link = r.links[pair_id];
    link.error = std::move(error);
    link.up = false;
}

HostedState hosted_block_known(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it == r.blocks.end()) return HostedState::unknown;
    if (it->second.let_go) return HostedState::let_go;
    return HostedState::live;
}

std::optional<std::uint32_t> hosted_block_pid(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it == r.blocks.end() || it->second.let_go || it->second.gone || it->second.killed) return std::nullopt;
    // The pseudo pid is 2^30 plus the channel shifted 16 bits; for example channel 3 gives
    // 1073741824 + 196608 = 1073938432.
    return (1u << 30) + (static_cast<std::uint32_t>(it->second.channel) << 16);
}

void remote_block_kill(const std::string& id) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it == r.blocks.end()) return;
    // A block not let go only gets the killed flag, which removes its pid. A let-go block is
    // forgotten, after the lock is released, because remote_block_forget takes the same
    // non-recursive mutex.
    if (!it->second.let_go) {
        it->second.killed = true;
        return;
    }
    lock.unlock();
    remote_block_forget(id);
}

std::optional<RemoteError> remote_typing_gate(const std::string& id, std::uint64_t counted, Clock::time_point now) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    // A block not in the registry, or one marked gone, is not gated at all.
    if (it == r.blocks.end() || it->second.gone) return std::nullopt;
    RemoteBlockEntry& block = it->second;
    auto lit = r.links.find(block.pair_id);
    const PairLinkEntry* link = lit == r.links.end() ? nullptr : &lit->second;
    if (link && !link->up && link->error) return link->error;
    // The block is stale when nothing came from it for 12 s, or, before its first facts, when 120
    // s have passed since it was placed.
    const bool stale = block.facts_at ? now - *block.facts_at >= std::chrono::seconds(12)
                                      : now - block.placed_at >= std::chrono::seconds(120);
    if (stale) {
        if (link && link->error) return link->error;
        return unreachable_since_error(link, block);
    }
    Clock::time_point latest = block.placed_at;
    if (link && link->heard_at && *link->heard_at > latest) latest = *link->heard_at;
    // Refuses when neither the link nor the placing is 3 s recent. Example: a block placed at t,
    // with no link message, is refused at t+5 s. The `latest <= now` check skips a `now` that lies
    // before the last message.
    if (latest <= now && now - latest >= std::chrono::seconds(3)) return unreachable_since_error(link, block);
    // The backlog may reach 65536 bytes but not pass it. With counted 0, the gate only checks and
    // adds nothing.
    if (block.typed_pending + counted > typing_ceiling) {
        return remote_error_new("timeout", pair_load(block.pair_id), {});
    }
    block.typed_pending += counted;
    return std::nullopt;
}

void typing_backlog_reduce(const std::string& id, std::uint64_t n) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it == r.blocks.end()) return;
    // Clamps at zero, so giving back more than is pending leaves 0 instead of wrapping.
    it->second.typed_pending = it->second.typed_pending > n ? it->second.typed_pending - n : 0;
}

std::optional<std::uint64_t> typing_backlog_of(const std::string& id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it == r.blocks.end()) return std::nullopt;
    return it->second.typed_pending;
}

std::optional<HostedFacts> process_table_read(std::uint32_t) {
    // No host reports facts until remote work exists.
    return std::nullopt;
}

void hosted_agent_facts_store(const std::string& id, HostedAgentFacts facts) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.blocks.find(id);
    if (it != r.blocks.end()) it->second.agent_facts = std::move(facts);
}

std::optional<HostedAgentFacts> hosted_agent_facts(std::uint32_t number) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Looks the block up by channel with a linear scan over all registered blocks.
    RemoteBlockEntry* e = entry_by_number(r, number);
    if (e == nullptr) return std::nullopt;
    return e->agent_facts;
}

bool hosted_turn_query_set(std::uint32_t number, Json query) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    RemoteBlockEntry* e = entry_by_number(r, number);
    if (e == nullptr) return false;
    e->turn_query = std::move(query);
    return true;
}

std::optional<Json> hosted_turn_query(std::uint32_t number) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    RemoteBlockEntry* e = entry_by_number(r, number);
    if (e == nullptr) return std::nullopt;
    return e->turn_query;
}

bool remote_agent_stop(std::uint32_t, const std::vector<std::string>&) {
    return false;
}

}  // namespace sorvin
