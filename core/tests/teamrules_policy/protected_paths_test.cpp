/*
 * Checks protected_path_scan against fixed name rules and against hook folders and include files
 * recorded in a PrivateRepo. It also checks that protected_paths_in turns a NUL-separated path
 * list into short, printable entries for a message.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.hpp"
#include "teamrules_policy/protected_paths.hpp"

namespace sorvin {
namespace {

// Builds a repo with an empty folder path and only the hook settings filled in, so the scan is
// exercised on names alone, with no Git.
PrivateRepo repo_with(std::vector<std::string> hook_paths, bool root_hooks) {
    PrivateRepo repo{std::filesystem::path()};
    repo.hooks = {std::move(hook_paths), root_hooks};
    return repo;
}

TEST(ProtectedPaths, NamesPairsPrefixesAndHooksAreRecognised) {
    struct Case {
        const char* path;
        bool root_hooks;
        bool is_protected;
    };
    // Matching is case-insensitive on whole path components, never on suffixes, so "myclaude.md"
    // and "claude.mdx" pass. Only nested .git entries count, and a bare ".git" does not. Under
    // .vscode, only tasks.json counts. root_hooks protects bare hook names at the top level only.
    const Case cases[] = {
        {"Claude.md", false, true},
        {"docs/CLAUDE.md", false, true},
        {"x/.Claude/settings.json", false, true},
        {"claude.mdx", false, false},
        {"myclaude.md", false, false},
        {"sub/.git/hooks/post-checkout", false, true},
        {".git", false, false},
        {"my.git/hooks/x", false, false},
        {".GIT/Config", false, true},
        {".vscode/tasks.json", false, true},
        {".vscode/settings.json", false, false},
        {"lefthook.yml", false, true},
        {".lefthook-local.yaml", false, true},
        {"tools/lefthook/run", false, true},
        {"lefthooks", false, false},
        {".husky/pre-commit", false, true},
        {"src/.envrc", false, true},
        {"pre-commit", true, true},
        {"pre-commit", false, false},
        {"scripts/pre-commit", true, false},
        {"src/main.c", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(protected_path_scan(repo_with({}, c.root_hooks), c.path), c.is_protected) << c.path;
    }
}

TEST(ProtectedPaths, ConfiguredHookFoldersAndIncludesAreProtected) {
    // A recorded folder protects itself and everything below it. A name that merely starts the
    // same, like ".githooks-ci2", is not protected.
    PrivateRepo repo = repo_with({".githooks-ci", "conf/extra.cfg"}, false);
    EXPECT_TRUE(protected_path_scan(repo, ".githooks-ci"));
    EXPECT_TRUE(protected_path_scan(repo, ".githooks-ci/pre-push"));
    EXPECT_TRUE(protected_path_scan(repo, ".GitHooks-CI/pre-push"));
    EXPECT_FALSE(protected_path_scan(repo, ".githooks-ci2/x"));
    EXPECT_TRUE(protected_path_scan(repo, "conf/extra.cfg"));
    EXPECT_FALSE(protected_path_scan(repo, "conf/other.cfg"));
}

TEST(ProtectedPaths, TheListForAMessageIsPrintableAndCut) {
    PrivateRepo repo = repo_with({}, false);
    std::string long_path = "docs/" + std::string(150, 'x') + "/CLAUDE.md";
    using namespace std::string_literals;
    // The string is split as "\x01" "commit" so that the hex escape does not swallow the "c". The
    // s suffix keeps the embedded NULs. The control byte is dropped, giving ".husky/precommit",
    // and the invalid 0xff becomes U+FFFD. "src/a.c" is not protected and the empty entry is
    // skipped, which leaves three entries.
    std::string list = "src/a.c\0.husky/pre\x01" "commit\0bad\xff name\0\0"s + long_path;
    auto found = protected_paths_in(repo, list);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], ".husky/precommit");
    EXPECT_EQ(found[1], "bad\xEF\xBF\xBD name");
    // The 160-byte path is cut to its first 120 bytes.
    EXPECT_EQ(found[2], long_path.substr(0, 120));
}

}  // namespace
}  // namespace sorvin
