// Blocks placed on another machine, as the terminal blocks see them: the
// error of remote work, the registry of remote blocks with its typing gate,
// the pair link table the gate reads, and the facts of hosted blocks.
//
// Remote work is not built yet: nothing places a block on another machine,
// so the registry stays empty in a running program and the facts are never
// known. These are the seams the remote link fills in; their contracts are
// the ones the terminal blocks rely on.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "remote/remote_error.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// The class word with a capital initial, as log lines show it ("Unreachable").
std::string remote_class_title(const std::string& cls);

// True when the remote-work plug-in is installed (its ".sealed" mark).
bool remote_plugin_sealed();

// A copy of settings.json's remote.<member>, or nothing.
std::optional<Json> settings_remote_read(const std::filesystem::path& folder, const std::string& member);

// The name to show for a pair's host; the pair id when its record does not read.
std::string pair_load(const std::string& pair_id);

// Eight characters of a-z and 2-7.
bool pair_id_valid(const std::string& pair_id);

// The registry of remote blocks, one entry per session id.
Result<std::uint16_t> remote_block_register(const std::string& id, const std::string& pair_id);
void remote_block_forget(const std::string& id);
void remote_block_heard(const std::string& id);   // the host answered facts for the block
void remote_block_gone(const std::string& id);    // the host reported the block gone
void remote_block_let_go(const std::string& id);

// The pair link table that the typing gate reads.
void pair_link_heard(const std::string& pair_id);
void pair_link_down(const std::string& pair_id, RemoteError error);

enum class HostedState { unknown, let_go, live };
HostedState hosted_block_known(const std::string& id);

// The pseudo pid a block on another machine answers for its shell, while it lives.
std::optional<std::uint32_t> hosted_block_pid(const std::string& id);

// Marks a block killed, or forgets it when it was already let go (a kill of
// the block). Nothing for an id the registry does not hold.
void remote_block_kill(const std::string& id);

// The typing gate: refuses while the pair's link is not alive and bounds the
// bytes on their way to the host (65,536); adds `counted` when it passes.
// Nothing is checked for an id the registry does not hold.
// `now` is the monotonic present; tests pass a later one to age the entries.
std::optional<RemoteError> remote_typing_gate(const std::string& id, std::uint64_t counted,
                                              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Gives back bytes that will not be typed; stops at 0.
void typing_backlog_reduce(const std::string& id, std::uint64_t n);

// The typed-pending count of a block, for tests and the relay.
std::optional<std::uint64_t> typing_backlog_of(const std::string& id);

// The last process facts of the hosted block a pseudo pid stands for.
struct HostedFacts {
    std::vector<std::uint32_t> pids;
    std::vector<std::string> names;
};
std::optional<HostedFacts> process_table_read(std::uint32_t pseudo_pid);

// What remote work last brought back from the host about a hosted block's
// agent: its status record and its turn value, each absent when the host
// told none. Kept in the block's entry until the entry goes.
struct HostedAgentFacts {
    std::optional<Json> status;
    std::optional<Json> turn;
};
// Stores them for a block; nothing for an id the registry does not hold.
void hosted_agent_facts_store(const std::string& id, HostedAgentFacts facts);
// By the block number a pseudo pid carries ((pid - 2^30) >> 16): the facts,
// or nothing without such a block or before its first facts.
std::optional<HostedAgentFacts> hosted_agent_facts(std::uint32_t number);
// The turn query the next facts exchange carries to the host, replaced whole;
// false (and nothing kept) when no block has that number.
bool hosted_turn_query_set(std::uint32_t number, Json query);
std::optional<Json> hosted_turn_query(std::uint32_t number);

// Asks the host to stop an agent in the hosted block; false while nothing is hosted.
bool remote_agent_stop(std::uint32_t pseudo_pid, const std::vector<std::string>& names);

}  // namespace sorvin
