// This machine's pairs as the tailnet code walks them, and the undoing of the
// temporary ones, which must not outlive a run of the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "remote/pair.hpp"

namespace sorvin {

// The fields of a pair's record (remote/pairs/<id>/pair.json) read here.
struct PairRecord {
    std::string id;
    std::uint64_t at = 0;                     // when the pair was made
    std::optional<std::uint64_t> temp_until;  // a temporary tailnet pair's end, ms since 1970
};

// The readable pair records, by `at` then `id`; unreadable ones are left out
// and a missing folder gives none.
std::vector<PairRecord> list_pair_ids(const RemotePaths& paths);

// Undoes every temporary pair; answers the ids undone, and logs
// "[remote] tailnet: this desk's temporary links were undone" when any was.
std::vector<std::string> tailnet_undo_temporary_links(const RemotePaths& paths);

// The same for this machine's own places, at start-up.
std::vector<std::string> tailnet_wipe_at_start();

}  // namespace sorvin
