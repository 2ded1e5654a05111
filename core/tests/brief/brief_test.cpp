// The brief an agent gets: one base text and the edits its three flags choose,
// then a line from each installed plug-in that ships one.
#include "brief/brief.hpp"

#include <gtest/gtest.h>

#include "config/folder.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// Splits on newlines without a final empty piece: "a\nb\n" gives two lines, "a\nb" gives two as
// well, and an empty text gives none.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto nl = text.find('\n', at);
        out.push_back(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

bool holds(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// A plug-in folder in this process's settings folder, removed afterwards.
struct Plugin {
    fs::path folder;
    // A manifest given as a JSON string is written as those raw characters, which lets a test
    // write one that is no JSON; anything else is dumped. The .sealed marker is written only for a
    // sealed plug-in.
    Plugin(const std::string& id, const Json& manifest, bool sealed = true) : folder(settings_folder() / "plugins" / id) {
        fs::create_directories(folder);
        test::write_file(folder / "plugin.json", manifest.is_string() ? manifest.get<std::string>() : manifest.dump());
        if (sealed) test::write_file(folder / ".sealed", "");
    }
    // The error_code overload keeps the removal from throwing inside the destructor.
    ~Plugin() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

// Asked at run time: the settings folder is settled only once the test
// environment has named the process's own one.
std::string tool_path() { return (settings_folder() / "bin" / "sorvin").string(); }

}  // namespace

TEST(Brief, TheFullBriefHasTwelveLinesAndTheRealToolPath) {
    // Leaving all three flags unset gives the full brief; the last check shows this equals beside
    // on, team off and hosted off.
    const std::string text = brief_text(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(lines(text).size(), 12u);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_TRUE(holds(text, "SORVIN=\"" + tool_path() + "\""));
    // No unexpanded ${SORVIN_CONFIG reference is left in the text.
    EXPECT_FALSE(holds(text, "${SORVIN_CONFIG"));
    EXPECT_TRUE(fs::path(tool_path()).is_absolute());
    EXPECT_EQ(brief_text(true, false, false), text);
}

TEST(Brief, TheFlagsChooseTheEdits) {
    struct Case {
        const char* what;
        std::optional<bool> beside, team, hosted;
        std::size_t line_count;
        std::vector<std::string_view> holds;
        std::vector<std::string_view> lacks;
    };
    // Each case sets one flag or a pair and lists the line count, the phrases that must appear and
    // the phrases that must not.
    const Case cases[] = {
        {"beside off drops the ways to show things and says so",
         false, std::nullopt, std::nullopt, 6,
         {"The person has turned off showing things beside the blocks of this team",
          "A command the person should watch run still opens beside your block:", "settings_set, "},
         {"Whenever you make or find", "\" do \"", "The window can show things beside your block."}},
        {"a team agent presses nothing and changes no settings",
         std::nullopt, true, std::nullopt, 12,
         {"settings_list, do_action, ui, screenshot.", "As an agent of a team you press, type and click nothing",
          "\"$SORVIN\" ui lists everything", "\"$SORVIN\" shot takes a picture"},
         {"Its settings are yours", "settings_set, ", "presses one;", "\"$SORVIN\" type", "instead of asking the person to click"}},
        {"a hosted agent is told the window is not its to read",
         std::nullopt, std::nullopt, true, 7,
         {"This block runs on another Mac than the person's window", "settings_list, do_action.", "\"$SORVIN\" do \"web.open:"},
         {"\" do \"file.", "\"$SORVIN\" run <command>", "When you need the window itself", "ui, screenshot."}},
        {"beside off and hosted: the rewritten run line goes too",
         false, std::nullopt, true, 5,
         {"This block runs on another Mac", "The person has turned off showing things"},
         {"watch run", "\" do \""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = brief_text(c.beside, c.team, c.hosted);
        EXPECT_EQ(lines(text).size(), c.line_count) << text;
        EXPECT_TRUE(text.ends_with("\n"));
        for (auto part : c.holds) EXPECT_TRUE(holds(text, part)) << part;
        for (auto part : c.lacks) EXPECT_FALSE(holds(text, part)) << part;
    }
}

TEST(Brief, PluginLinesFollowInFolderOrder) {
    const std::string five_hundred(500, 'a');
    // Seven plug-ins, of which only two give a line: a brief of exactly 500 characters is kept and
    // one of 501 is dropped, and an unsealed plug-in, a manifest that is no JSON, one without a
    // brief and one that is only white space give nothing.
    Plugin b("b-notes", {{"brief", "Second:\n  notes   are\tkept\nhere."}});
    Plugin a("a-long", {{"brief", five_hundred}});
    Plugin c("c-too-long", {{"brief", std::string(501, 'c')}});
    Plugin d("d-unsealed", {{"brief", "unsealed-brief"}}, false);
    Plugin e("e-broken", Json("{not json"));
    Plugin f("f-none", Json::object());
    Plugin g("g-blank", {{"brief", " \n\t "}});

    const std::string text = brief_text(std::nullopt, std::nullopt, std::nullopt);
    auto all = lines(text);
    // Twelve base lines plus two plug-in lines; a-long comes before b-notes by folder name
    // although b-notes was made first.
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all[12], five_hundred);
    // White space inside a brief, newlines and tabs included, shrinks to single blanks.
    EXPECT_EQ(all[13], "Second: notes are kept here.");
    // Once plug-in lines follow, the text no longer ends in a newline.
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_FALSE(holds(text, "unsealed-brief"));
    EXPECT_FALSE(holds(text, "ccc"));

    // A hosted agent gets none of them.
    EXPECT_FALSE(holds(brief_text(std::nullopt, std::nullopt, true), "Second:"));
    // A team agent does.
    EXPECT_TRUE(brief_text(std::nullopt, true, std::nullopt).ends_with("Second: notes are kept here."));
}

TEST(Brief, FiveHundredCharactersAreCountedNotBytes) {
    std::string accented;
    // 500 é make 1000 bytes but only 500 characters, so the brief stays within the limit.
    for (int i = 0; i < 500; ++i) accented += "é";
    Plugin p("accented", {{"brief", accented}});
    EXPECT_TRUE(brief_text(std::nullopt, std::nullopt, std::nullopt).ends_with(accented));
}

TEST(Brief, TheCommandReadsItsFlags) {
    auto full = test::invoke("brief_text", Json::object());
    ASSERT_TRUE(full.answer) << full.answer.error();
    EXPECT_EQ(*full.answer, Json(brief_text(std::nullopt, std::nullopt, std::nullopt)));
    // Flags given as null read the same as flags left out.
    auto nulls = test::invoke("brief_text", {{"beside", nullptr}, {"team", nullptr}});
    ASSERT_TRUE(nulls.answer);
    EXPECT_EQ(*nulls.answer, *full.answer);
    // A flag that is no boolean fails the command, and the error names the flag.
    auto wrong = test::invoke("brief_text", {{"team", "yes"}});
    ASSERT_FALSE(wrong.answer);
    EXPECT_TRUE(holds(wrong.answer.error(), "team")) << wrong.answer.error();
}
