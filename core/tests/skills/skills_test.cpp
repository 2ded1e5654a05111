// Skills over fixture homes and real repositories: front matter, families,
// plug-in marketplaces, and the project group's id across worktrees.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "base/file_birth.hpp"
#include "skills/skills.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "teamrules_policy/git_fixture.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// With no text given, the skill file gets front matter whose name is the folder name and whose
// description is "about" followed by that name.
void skill(const fs::path& folder, const std::string& name, const std::string& text = "") {
    test::put(folder / name / "SKILL.md", text.empty() ? "---\nname: " + name + "\ndescription: about " + name + "\n---\n" : text);
}

// Collects the item names of a group in the order the group lists them.
std::vector<std::string> names(const Json& group) {
    std::vector<std::string> out;
    for (const auto& i : group["items"]) out.push_back(i["name"]);
    return out;
}

}  // namespace

// Each case rewrites the same folder, so what is read never depends on the case before it. Where
// no usable name line exists, the name falls back to the folder's name, and the command is always
// "/" + name.
TEST(Skills, FrontMatterCases) {
    test::TempDir dir;
    struct Case {
        const char* what;
        std::string text;
        std::string name, about;
    };
    // The folded description joins lines with spaces and turns a blank line into a newline. The
    // literal one keeps indentation relative to its first line, a plain value folds its following
    // lines and drops the comment, and a quoted value ends at its closing quote.
    const Case cases[] = {
        {"no front matter", "\n---\nname: x\n---\n", "folder", ""},
        {"a first line that is not ---", "# Title\nname: x\n", "folder", ""},
        {"doubled single quotes", "---\nname: 'it''s'\n---\n", "it's", ""},
        {"double quotes go, backslashes stay", "---\nname: \"a\\\\b\"\n---\n", "a\\\\b", ""},
        {"an indented name line is ignored", "---\n name: x\n---\n", "folder", ""},
        {"an empty name", "---\nname:\n---\n", "", ""},
        {"a folded description", "---\ndescription: >\n  one\n  two\n\n  three\nname: n\n---\n", "n", "one two\nthree"},
        {"a literal description", "---\ndescription: |\n    a\n      b\n\n    c\n---\n", "folder", "a\n  b\n\nc"},
        {"a plain description folds its following lines and drops a comment",
         "---\ndescription: first\n  second # note\n---\n", "folder", "first second"},
        {"a JSON string description", "---\ndescription: \"tab\\there\"\n---\n", "folder", "tab\there"},
        {"a single-quoted description", "---\ndescription: 'it''s' rest\n---\n", "folder", "it's"},
        {"a later key replaces the earlier", "---\nname: a\nname: b\r\n---\n", "b", ""},
        {"no closing line reads to the end", "---\nname: open", "open", ""},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir / "folder");
        test::put(dir / "folder" / "SKILL.md", c.text);
        auto s = skill_from_folder(dir / "folder", std::nullopt);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->name, c.name) << c.what;
        EXPECT_EQ(s->about, c.about) << c.what;
        EXPECT_EQ(s->command, "/" + c.name) << c.what;
    }
    // A name whose bytes are not valid UTF-8 makes the folder give no skill at all.
    test::put(dir / "latin" / "SKILL.md", "---\nname: \xe9t\xe9\n---\n");
    EXPECT_FALSE(skill_from_folder(dir / "latin", std::nullopt));
    // A given plugin name goes before the skill name in the command; this folder still holds the
    // last case, named open.
    EXPECT_EQ(skill_from_folder(dir / "folder", std::string("kit"))->command, "/kit:open");
    // The leading space is removed and a quote that is never closed is dropped, leaving the bare
    // word.
    EXPECT_EQ(front_matter_scalar(" 'open"), "open");
}

// Three skills that share the "pdf-" prefix form a family group with the id suffix family:pdf.
// "ab-c" and "zeta" stay in the personal group, which is named Mine and listed first.
TEST(Skills, FamiliesOfThreeAndMine) {
    test::TempDir home;
    for (auto n : {"pdf-fill", "pdf-read", "pdf-sign", "ab-c", "zeta"}) skill(home / "skills", n);
    Json groups = skill_groups(home.path(), ".claude", std::nullopt);
    ASSERT_EQ(groups.size(), 2u) << groups.dump();
    EXPECT_EQ(groups[0]["id"], ".claude:personal");
    EXPECT_EQ(groups[0]["name"], "Mine");
    EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"ab-c", "zeta"}));
    EXPECT_EQ(groups[1]["id"], ".claude:family:pdf");
    EXPECT_EQ(names(groups[1]), (std::vector<std::string>{"pdf-fill", "pdf-read", "pdf-sign"}));
    EXPECT_FALSE(groups[0].contains("legacyIds"));

    // With only two "pdf-" skills left, no family forms and all four skills fall into Mine, sorted
    // by name.
    fs::remove_all(home / "skills" / "pdf-sign");
    groups = skill_groups(home.path(), ".claude", std::nullopt);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(names(groups[0]), (std::vector<std::string>{"ab-c", "pdf-fill", "pdf-read", "zeta"}));
}

// The text after @ in a plugins key is the marketplace: "acme-marketplace" gives the id
// market:acme-marketplace and the name acme. A key without @ lands in market:plugins, and a value
// that is not an array adds nothing. Items are ordered by command, so fmt comes before lint.
TEST(Skills, PluginsGroupByMarketplace) {
    test::TempDir home;
    const fs::path a = home / "installs" / "a", b = home / "installs" / "b", c = home / "installs" / "c";
    skill(a / "skills", "lint");
    skill(b / "skills", "fmt");
    skill(c / "skills", "solo");
    test::put(home / "plugins" / "installed_plugins.json",
              Json{{"plugins", {{"tools@acme-marketplace", {{{"installPath", a.string()}}, {{"installPath", b.string()}}}},
                                {"loose", {{{"installPath", c.string()}}}},
                                {"broken@x", "nope"}}}}
                  .dump());
    Json groups = skill_groups(home.path(), ".codex", std::nullopt);
    ASSERT_EQ(groups.size(), 2u) << groups.dump();
    EXPECT_EQ(groups[0]["id"], ".codex:market:acme-marketplace");
    EXPECT_EQ(groups[0]["name"], "acme");
    EXPECT_EQ(groups[0]["items"][0]["command"], "/tools:fmt");
    EXPECT_EQ(groups[0]["items"][1]["command"], "/tools:lint");
    EXPECT_EQ(groups[1]["id"], ".codex:market:plugins");

    // With an empty "plugins" the cache and marketplaces folders are searched.
    test::put(home / "plugins" / "installed_plugins.json", R"({"plugins": {}})");
    skill(home / "plugins" / "cache" / "m1" / "p1" / "skills", "cached");
    skill(home / "plugins" / "marketplaces" / "m2" / "p2" / "1.0" / "skills", "versioned");
    groups = skill_groups(home.path(), ".codex", std::nullopt);
    ASSERT_EQ(groups.size(), 2u) << groups.dump();
    EXPECT_EQ(groups[0]["items"][0]["command"], "/p1:cached");
    EXPECT_EQ(groups[1]["items"][0]["command"], "/p2:versioned");
}

// The project id is "project-fs:" + the device, inode and birth time of the main root's .git, then
// ":" and the path below the repository root. The id asked for from the second worktree carries
// this same identity.
TEST(Skills, TheProjectGroupAcrossTwoWorktrees) {
    test::GitProject p;
    const fs::path copy = p.add_copy("two");
    test::TempDir home;
    skill(p.root / "src" / "app" / ".claude" / "skills", "deploy");
    skill(copy / "src" / "app" / ".claude" / "skills", "deploy");
    skill(p.root / ".claude" / "skills", "top");

    // Asked at the repository root, the path part of the id is empty, so the id ends with ":".
    const Json at_top = skill_groups(home.path(), ".claude", p.root.string());
    ASSERT_EQ(at_top.size(), 1u) << at_top.dump();
    struct stat st {};
    ASSERT_EQ(::stat((p.root / ".git").c_str(), &st), 0);
    const std::string identity = fmt::format("{}:{}:{}", static_cast<std::int64_t>(st.st_dev), st.st_ino,
                                             file_birth_ns(p.root / ".git").value_or(0));
    EXPECT_EQ(at_top[0]["id"], ".claude:project-fs:" + identity + ":");
    EXPECT_EQ(at_top[0]["name"], "This project");

    const Json in_sub = skill_groups(home.path(), ".claude", (copy / "src" / "app").string());
    ASSERT_EQ(in_sub.size(), 1u);
    EXPECT_EQ(in_sub[0]["id"], ".claude:project-fs:" + identity + ":src/app");
    // Path-based ids for the same skills folder in both worktrees are listed as legacy ids.
    EXPECT_EQ(in_sub[0]["legacyIds"],
              (Json{".claude:project:" + (p.root / "src/app/.claude/skills").string(),
                    ".claude:project:" + (copy / "src/app/.claude/skills").string()}));

    // Outside a repository the folder itself is measured and there is no way up.
    test::TempDir plain;
    skill(plain / ".claude" / "skills", "x");
    const Json outside = skill_groups(home.path(), ".claude", plain.path().string());
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_TRUE(outside[0]["id"].get<std::string>().ends_with(":"));
    EXPECT_EQ(outside[0]["legacyIds"], (Json{".claude:project:" + fs::canonical(plain / ".claude/skills").string()}));
}

// HOME is also the working folder here, and its skills appear once as a single Mine group.
// Unsetting the two variables makes each agent use its default folder under HOME, and Codex reads
// .codex.
TEST(Skills, TheHomeFolderShowsItsSkillsOnceAndTheAgentPicksTheFolder) {
    test::TempDir home;
    skill(home / ".claude" / "skills", "mine");
    skill(home / ".codex" / "skills", "theirs");
    test::ScopedEnv env;
    env.set("HOME", home.path().string());
    env.unset("CLAUDE_CONFIG_DIR");
    env.unset("CODEX_HOME");
    const Json groups = agent_skills("ollama", home.path().string());
    ASSERT_EQ(groups.size(), 1u) << groups.dump();
    EXPECT_EQ(groups[0]["name"], "Mine");
    auto codex = test::invoke("agent_skills", {{"agent", "codex"}, {"cwd", nullptr}});
    ASSERT_TRUE(codex.answer) << codex.answer.error();
    EXPECT_EQ((*codex.answer)[0]["items"][0]["name"], "theirs");
}
