// Kept team roles on real folders: what is listed and found, first lines,
// writes that never overwrite another role, and roles that stand only in the
// cloud's copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "config/cloud_sync.hpp"
#include "status/team_roles.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "teamrules/teamrules.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// Creates the parent folders before writing, so a test can put a file into a roles folder that
// does not exist yet.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    test::write_file(p, text);
}

// Collects the "name" of each role in the order the listing gave them, so comparisons against
// these vectors check order as well as content.
std::vector<std::string> listed(const Json& roles) {
    std::vector<std::string> out;
    for (const auto& r : roles) out.push_back(r["name"]);
    return out;
}

}  // namespace

// The folder holds two stems that differ only in case, a stem with a space, a hidden file, a
// non-Markdown file, a whitespace-only file and a directory named like a role; only four of them
// come back as roles.
TEST(TeamRoles, OnlyPlainMarkdownStemsAreListedAndFound) {
    test::TempDir dir;
    const fs::path roles = dir / "roles";
    put(roles / "Ops.md", "# Ops\n");
    put(roles / "ops.md", "lower ops\n");
    put(roles / "code-reviewer.md", "### \n\n## Reviewer of code\n");
    put(roles / "my role.md", "plug-in text\n");
    put(roles / ".x.md", "hidden\n");
    put(roles / "notes.txt", "not a role\n");
    put(roles / "blank.md", "\n  \n");
    fs::create_directories(roles / "folder.md");

    const Json all = team_roles_in(roles, nullptr);
    // Ops and ops keep the folder's own order between them.
    auto names = listed(all);
    ASSERT_EQ(names.size(), 4u);
    // Only the tail is sorted because "blank" and "code-reviewer" must already come first, while
    // the relative order of Ops and ops is left to the folder; after sorting, "Ops" precedes "ops"
    // since 'O' sorts before 'o' in byte order.
    std::sort(names.begin() + 2, names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"blank", "code-reviewer", "Ops", "ops"}));
    // The about line skips the "### " heading that has no words and the blank line, and drops the
    // "## " marks from the next line.
    EXPECT_EQ(all[1]["about"], "Reviewer of code");
    EXPECT_EQ(all[1]["path"], (roles / "code-reviewer.md").string());
    EXPECT_EQ(all[1]["coming"], false);
    // A whitespace-only file still lists as a role, with an empty about.
    EXPECT_EQ(all[0]["about"], "");

    EXPECT_EQ((*team_role_read_in(roles, "Ops", nullptr))["text"], "# Ops\n");
    // Lookup trims surrounding spaces, ignores case and lets a space stand for the dash, so both
    // spellings reach code-reviewer.md.
    for (const char* asked : {"  Code Reviewer  ", "code reviewer"})
        EXPECT_EQ((*team_role_read_in(roles, asked, nullptr))["name"], "code-reviewer") << asked;
    fs::remove(roles / "ops.md");
    // The file "my role.md" exists, but a stem with a space is never found; the error sentence
    // names the stems it did find.
    EXPECT_EQ(team_role_read_in(roles, "my role", nullptr).error(),
              "no role is kept as \"my role\"; kept: blank, code-reviewer, folder, Ops");
    // A role that exists but holds only white space gets its own sentence rather than its text.
    EXPECT_EQ(team_role_read_in(roles, "blank", nullptr).error(), "the role kept as \"blank\" is empty");
    // A missing roles folder is not an error for listing, and a read names the trimmed request
    // ("x") and says nothing is kept.
    EXPECT_EQ(team_role_read_in(dir / "none", " x ", nullptr).error(), "no role is kept as \"x\"; none is kept yet");
    EXPECT_EQ(team_roles_in(dir / "none", nullptr), Json::array());
}

TEST(TeamRoles, FirstLines) {
    EXPECT_EQ(role_first_line("# Reviewer\nmore"), "Reviewer");
    EXPECT_EQ(role_first_line("###\n\n## Tester\n"), "Tester");
    // The first line is cut to 120 characters: 200 'a' give 120 'a'.
    EXPECT_EQ(role_first_line(std::string(200, 'a')), std::string(120, 'a'));
    std::string cyrillic;
    for (int i = 0; i < 130; ++i) cyrillic += "ж";
    // Each "ж" is two bytes in UTF-8, so 240 bytes are 120 characters; the cap counts characters
    // and does not split one.
    EXPECT_EQ(role_first_line(cyrillic).size(), 240u);
    EXPECT_EQ(role_first_line(" \n\t\n"), "");
}

TEST(TeamRoles, WritingNeverOverwritesAnotherRole) {
    test::TempDir dir;
    const fs::path roles = dir / "team" / "roles";
    // The nested roles folder does not exist yet, so the first write has to create it.
    auto first = role_file_write(roles, "Reviewer", "one", nullptr);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (roles / "Reviewer.md").string());
    // Writing the same text under the same name returns the existing path instead of a second
    // file.
    EXPECT_EQ(*role_file_write(roles, "Reviewer", "one", nullptr), *first);
    // Different text under a taken name goes to a file with a suffix made from the text, while
    // Reviewer.md keeps "one".
    auto other = role_file_write(roles, "Reviewer", "two", nullptr);
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, (roles / "Reviewer-be248829.md").string());  // FNV-1a 32 of "two"
    EXPECT_EQ(test::read_file(roles / "Reviewer.md"), "one");
    EXPECT_EQ(test::read_file(*other), "two");
    // Names with no usable character, empty or made only of dots and dashes, are refused before
    // any file is made.
    for (const char* nothing : {"", "-.-", "..."}) EXPECT_EQ(role_file_write(roles, nothing, "x", nullptr).error(), "a role needs a name");
    auto director = role_file_write(roles, ".director start", "lead", nullptr);
    ASSERT_TRUE(director);
    // The space becomes a dash and the leading dot stays, so the role lands in a hidden file.
    EXPECT_EQ(*director, (roles / ".director-start.md").string());
    // The hidden ".director-start.md" is written but not listed.
    EXPECT_EQ(listed(team_roles_in(roles, nullptr)), (std::vector<std::string>{"Reviewer", "Reviewer-be248829"}));
}

TEST(TeamRoles, RolesOnlyInTheCloudAreComingAndBroughtDownWhenRead) {
    test::TempDir settings, cloud;
    auto context = std::make_shared<CloudSyncContext>();
    context->settings = settings.path();
    context->cloud = cloud.path();
    const fs::path roles = settings / "team" / "roles";
    const fs::path there = cloud / "team" / "roles";
    // A role present on both sides is read from the local copy, which is why its about is "Here"
    // and not "There".
    put(roles / "both.md", "# Here\n");
    put(there / "both.md", "# There\n");
    // A hidden ".icloud" placeholder in the cloud's folder stands for a role "a" that is listed as
    // coming.
    put(there / ".a.md.icloud", "placeholder");
    put(there / "b.md", "# Bee\n");
    // Partial downloads (".part") and half-written files (".new") in the cloud's folder are not
    // listed.
    put(there / "c.md.part", "partial");
    put(there / ".d.md.new", "partial");

    const Json all = team_roles_in(roles, context);
    EXPECT_EQ(listed(all), (std::vector<std::string>{"a", "b", "both"}));
    EXPECT_EQ(all[0]["coming"], true);
    // A coming role's path points into the local roles folder, where it will arrive, not into the
    // cloud's.
    EXPECT_EQ(all[0]["path"], (roles / "a.md").string());
    EXPECT_EQ(all[0]["about"], "");
    EXPECT_EQ(all[2]["about"], "Here");
    EXPECT_EQ(all[2]["coming"], false);

    auto bee = team_role_read_in(roles, "b", context);
    ASSERT_TRUE(bee) << bee.error();
    EXPECT_EQ((*bee)["text"], "# Bee\n");
    // Reading a role that exists only in the cloud also copies it into the local folder.
    EXPECT_EQ(test::read_file(roles / "b.md"), "# Bee\n");
    // A placeholder brings nothing down: the read fails with the system's words.
    EXPECT_EQ(team_role_read_in(roles, "a", context).error(), "No such file or directory (os error 2)");

    context->pass_ended = true;  // once the pass is over the cloud's copy is not looked at
    // "a" disappears once the pass has ended, while "b" stays because the earlier read brought it
    // down.
    EXPECT_EQ(listed(team_roles_in(roles, context)), (std::vector<std::string>{"b", "both"}));
}

TEST(TeamRoles, TheCommandsThroughTheTable) {
    // An empty host means the write happens on this machine.
    auto wrote = test::invoke("team_role_write", {{"name", "Tester"}, {"text", "# Tests things\n"}, {"host", ""}});
    ASSERT_TRUE(wrote.answer) << wrote.answer.error();
    EXPECT_TRUE(wrote.answer->get<std::string>().ends_with("/team/roles/Tester.md"));
    auto listed_now = test::invoke("team_roles");
    ASSERT_TRUE(listed_now.answer);
    bool seen = false;
    // The whole list is scanned because the process's settings folder may also hold roles from
    // other tests.
    for (const auto& r : *listed_now.answer) seen = seen || (r["name"] == "Tester" && r["about"] == "Tests things");
    EXPECT_TRUE(seen);
    auto read = test::invoke("team_role_read", {{"name", "tester"}});
    ASSERT_TRUE(read.answer) << read.answer.error();
    EXPECT_EQ((*read.answer)["text"], "# Tests things\n");
    // Any non-empty host is refused here, and the error sentence is itself JSON.
    auto remote = test::invoke("team_role_write", {{"name", "x"}, {"text", "y"}, {"host", "abcdefgh"}});
    ASSERT_FALSE(remote.answer);
    EXPECT_EQ(json_parse(remote.answer.error()).value_or(Json())["remote"], "off");
}
