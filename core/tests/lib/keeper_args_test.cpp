/*
 * Checks how the keeper's command line is read: a socket path, columns and rows, optional working
 * folders, then "--" and the shell with its arguments. parse_keeper_args takes the argument list
 * plus a second value that only sets the lines flag, and a bad list gives no value at all. The
 * last test runs the program with --keeper to see that a bad list prints the usage line on
 * standard error and exits with 2.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/keeper_args.hpp"
#include "base/process.hpp"

namespace sorvin {
namespace {

using Args = std::vector<std::string>;

// Columns and rows fall back to 80 and 24 one at a time: in "65535 is the largest", 65535 fits in
// 16 bits and is kept, while 65536 does not read, so only the rows become 24.
TEST(KeeperArgs, ReadsTheCommandLine) {
    struct Case {
        const char* what;
        Args args;
        std::uint16_t cols;
        std::uint16_t rows;
        std::optional<std::string> cwd;
        std::string shell;
        Args shell_args;
    };
    const Case cases[] = {
        {"the plain form", {"/tmp/s", "100", "40", "--", "/bin/zsh", "-l"}, 100, 40, std::nullopt, "/bin/zsh", {"-l"}},
        {"numbers that do not read become 80 by 24", {"/tmp/s", "x", "y", "--", "sh"}, 80, 24, std::nullopt, "sh", {}},
        {"a single plus sign is allowed", {"/s", "+120", "+0", "--", "sh"}, 120, 0, std::nullopt, "sh", {}},
        {"two plus signs are not", {"/s", "++1", "+", "--", "sh"}, 80, 24, std::nullopt, "sh", {}},
        {"no minus sign, not even for zero", {"/s", "-0", "-5", "--", "sh"}, 80, 24, std::nullopt, "sh", {}},
        {"65535 is the largest", {"/s", "65535", "65536", "--", "sh"}, 65535, 24, std::nullopt, "sh", {}},
        {"leading zeros are fine", {"/s", "0080", "000024", "--", "sh"}, 80, 24, std::nullopt, "sh", {}},
        {"empty numbers and blanks do not read", {"/s", "", " 90", "--", "sh"}, 80, 24, std::nullopt, "sh", {}},
        {"the last folder wins", {"/s", "80", "24", "/a", "/b", "--", "sh"}, 80, 24, "/b", "sh", {}},
        {"an empty folder counts", {"/s", "80", "24", "/a", "", "--", "sh"}, 80, 24, "", "sh", {}},
        {"empty arguments before the shell are skipped", {"/s", "80", "24", "--", "", "", "sh", "", "x"}, 80, 24,
         std::nullopt, "sh", {"", "x"}},
        {"a second -- goes to the shell", {"/s", "80", "24", "--", "sh", "--", "x"}, 80, 24, std::nullopt, "sh",
         {"--", "x"}},
        {"the shell may be named --", {"/s", "80", "24", "--", "--", "x"}, 80, 24, std::nullopt, "--", {"x"}},
    };
    // Every list here passes nullptr as the flag value, so lines must stay false, and the socket
    // must be the first argument exactly as given.
    for (const auto& c : cases) {
        auto k = parse_keeper_args(c.args, nullptr);
        ASSERT_TRUE(k.has_value()) << c.what;
        EXPECT_EQ(k->socket, c.args[0]) << c.what;
        EXPECT_EQ(k->cols, c.cols) << c.what;
        EXPECT_EQ(k->rows, c.rows) << c.what;
        EXPECT_EQ(k->cwd, c.cwd) << c.what;
        EXPECT_EQ(k->shell, c.shell) << c.what;
        EXPECT_EQ(k->args, c.shell_args) << c.what;
        EXPECT_FALSE(k->lines) << c.what;
    }
}

TEST(KeeperArgs, BadCommandLinesGetTheUsageLine) {
    // Each list lacks something: a non-empty socket, both number slots, a "--", or a non-empty
    // shell after it. Numbers that do not read are not a fault, since they fall back to the
    // defaults in the test above.
    const Args cases[] = {
        {},
        {"/s"},
        {"/s", "80"},
        {"/s", "80", "24"},               // nothing after the rows
        {"", "80", "24", "--", "sh"},     // an empty socket
        {"/s", "80", "24", "--"},         // no shell after --
        {"/s", "80", "24", "--", "", ""}, // only empty arguments after --
        {"/s", "80", "24", "/a", "sh"},   // no -- at all
    };
    for (const auto& args : cases) {
        std::string shown;
        // Brackets make empty arguments show in the failure message, where "" would otherwise
        // print as nothing.
        for (const auto& a : args) shown += "[" + a + "]";
        EXPECT_FALSE(parse_keeper_args(args, nullptr).has_value()) << shown;
    }
}

TEST(KeeperArgs, TheLineFlagIsExactlyOne) {
    const Args args = {"/s", "80", "24", "--", "sh"};
    // Only the exact text "1" turns lines on. A blank before it, other digits, words, an empty
    // value and a null pointer all leave it off.
    EXPECT_TRUE(parse_keeper_args(args, "1")->lines);
    for (const char* v : {"", "0", "11", " 1", "true", "yes"}) EXPECT_FALSE(parse_keeper_args(args, v)->lines) << v;
    EXPECT_FALSE(parse_keeper_args(args, nullptr)->lines);
}

TEST(KeeperArgs, TheProgramPrintsTheUsageLineAndExitsWithTwo) {
    const Args cases[] = {
        {"--keeper"},
        {"--keeper", "/tmp/s", "80", "24"},
        {"--keeper", "/tmp/s", "80", "24", "--"},
        {"--keeper", "", "80", "24", "--", "sh"},
    };
    for (const auto& tail : cases) {
        // The program path comes first and --keeper second, so the list the keeper reads is the
        // tail.
        Args argv = {SORVIN_EXE};
        argv.insert(argv.end(), tail.begin(), tail.end());
        // The 30 second deadline stops a hanging program from stalling the run. A missing result
        // means the process could not be run at all, and its error text is printed.
        auto r = run_process({.argv = argv, .deadline = std::chrono::seconds(30)});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_EQ(r->exit_code, 2) << tail.size();
        // The usage text must be exactly keeper_usage_line plus one newline, on standard error,
        // with standard output left empty.
        EXPECT_EQ(r->err, std::string(keeper_usage_line) + "\n");
        EXPECT_EQ(r->out, "");
    }
}

}  // namespace
}  // namespace sorvin
