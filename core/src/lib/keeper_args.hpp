// The command line of the keeper mode:
//   sorvin --keeper <socket> <cols> <rows> [cwd] -- <shell> [args…]
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvin {

inline constexpr std::string_view keeper_usage_line =
    "sorvin --keeper <socket> <cols> <rows> [cwd] -- <shell> [args…]";

struct KeeperArgs {
    std::string socket;
    std::uint16_t cols = 80;
    std::uint16_t rows = 24;
    std::optional<std::string> cwd;  // the last argument between rows and "--"; may be empty
    std::string shell;               // the first non-empty argument after "--"
    std::vector<std::string> args;   // everything after the shell, a second "--" included
    bool lines = false;              // SORVIN_KEEPER_LINES is exactly "1"
};

// `args` are the arguments after "--keeper"; `lines_env` is the value of
// SORVIN_KEEPER_LINES (null when unset). Nothing means: print the usage line
// and exit with status 2. Numbers that do not read as 0-65535 become 80 columns
// and 24 rows.
std::optional<KeeperArgs> parse_keeper_args(const std::vector<std::string>& args, const char* lines_env);

}  // namespace sorvin
