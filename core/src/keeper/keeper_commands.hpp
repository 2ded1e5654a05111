// The page-start commands over a window's keepers (both synchronous; they
// take no lock of the block sessions and connecting to a dead socket fails at
// once, so the main thread is never held).
#pragma once

#include <cstdint>
#include <vector>

#include "ipc/commands.hpp"

namespace sorvin {

// The calling window's block numbers whose keepers answer, ascending.
std::vector<std::uint32_t> keepers_alive(const Caller& caller);

// Ends the calling window's keepers whose numbers are not in `keep`; answers
// how many were told to end.
std::uint32_t keepers_sweep(std::vector<std::uint32_t> keep, const Caller& caller);

}  // namespace sorvin
