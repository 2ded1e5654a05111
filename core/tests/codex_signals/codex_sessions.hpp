// The clock and session ids the tests of Codex's session files write with.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace sorvin::test {

inline constexpr std::uint64_t codex_now_s = 1'741'377'600;  // 2025-03-07 20:00:00 UTC
inline constexpr std::uint64_t codex_now_ms = codex_now_s * 1000;

inline std::string codex_uuid(int n) { return fmt::format("0195f1a2-7c3b-7d51-9a2e-{:012x}", n); }

}  // namespace sorvin::test
