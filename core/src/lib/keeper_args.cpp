/*
 * Parses the keeper mode's arguments into KeeperArgs: the socket first, then columns and rows that
 * fall back to 80 and 24, an optional working folder, and after "--" the shell and its arguments.
 */
#include "lib/keeper_args.hpp"

#include <cstring>

namespace sorvin {
namespace {

// Digits with at most one leading "+", no blanks, no "-", at most 65535.
std::optional<std::uint16_t> parse_u16(std::string_view s) {
    // "+80" reads as 80, but "+" alone and "++80" are refused.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // The bound is checked after every digit, so a long run of digits stops before the value
        // can overflow.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

}  // namespace

std::optional<KeeperArgs> parse_keeper_args(const std::vector<std::string>& args, const char* lines_env) {
    // An empty socket argument refuses the whole line.
    if (args.size() < 4 || args[0].empty()) return std::nullopt;
    KeeperArgs k;
    k.lines = lines_env != nullptr && std::strcmp(lines_env, "1") == 0;
    k.socket = args[0];
    k.cols = parse_u16(args[1]).value_or(80);
    k.rows = parse_u16(args[2]).value_or(24);
    std::size_t i = 3;
    // Every argument before "--" overwrites cwd, so "a b --" keeps "b".
    for (; i < args.size() && args[i] != "--"; ++i) k.cwd = args[i];
    if (i == args.size()) return std::nullopt;  // no "--", so no shell
    for (++i; i < args.size(); ++i) {
        if (k.shell.empty()) {
            k.shell = args[i];  // empty arguments before the shell are skipped
        } else {
            k.args.push_back(args[i]);
        }
    }
    if (k.shell.empty()) return std::nullopt;
    return k;
}

}  // namespace sorvin
