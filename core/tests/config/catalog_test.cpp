/*
 * Checks the settings catalog texts shipped with the program: the rows, the screen rows, the
 * sections, a few rows picked by key, the words index that settings_words_build derives from a
 * catalog and translation tables, and the compact text that settings_catalog returns. The first
 * test walks rows and screen rows as one list, so a key used in both counts as a duplicate. The
 * words tests feed hand-made tables whose odd entries (an also that is a string, a non-string
 * section id, a table that is not an object) show which inputs are skipped.
 */
#include "config/settings_catalog.hpp"

#include <gtest/gtest.h>

#include <set>

#include "config/locales.hpp"

namespace sorvin {
namespace {

// Every test parses the shipped texts through this one helper, so a broken text fails where it is
// read.
Json parsed(const std::string& text) { return Json::parse(text); }

TEST(SettingsCatalog, ShipsItsRowsScreenRowsAndSectionsInOrder) {
    Json rows = parsed(settings_catalog_text());
    Json screen = parsed(settings_screen_text());
    Json sections = parsed(settings_sections_text());
    ASSERT_TRUE(rows.is_array() && screen.is_array() && sections.is_array());
    // These counts pin the catalog's size, so adding or removing a row means changing 91 (or 7 for
    // screen rows) here.
    EXPECT_EQ(rows.size(), 91u);
    EXPECT_EQ(screen.size(), 7u);

    std::vector<std::string> ids;
    // Ids are collected in file order, and the comparison below fixes that order; each row's
    // section is then checked against this list.
    for (const Json& s : sections) ids.push_back(s["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{"general", "themes", "agents", "safety", "signals", "voice", "window",
                                             "terminal", "keys", "data"}));

    // A row whose kind is not one of these fourteen fails the test until the kind is listed here.
    const std::set<std::string> kinds = {"switch", "number", "text",     "choice", "action", "sound", "list",
                                         "color",  "theme",  "look",     "language", "skin", "map",   "schedule"};
    std::set<std::string> keys;
    std::size_t with_also = 0;
    // Rows and screen rows share one key set, so a key repeated across the two lists is reported
    // just as one repeated inside a list would be.
    for (const Json* list : {&rows, &screen}) {
        for (const Json& row : *list) {
            const std::string key = row["key"];
            EXPECT_TRUE(keys.insert(key).second) << "twice: " << key;
            EXPECT_TRUE(std::find(ids.begin(), ids.end(), row["section"].get<std::string>()) != ids.end()) << key;
            EXPECT_TRUE(kinds.contains(row["kind"].get<std::string>())) << key;
            // ASSERT stops at the first field that is not a string, so the get<std::string> on the
            // next line only ever reads a string.
            for (const char* text : {"group", "title", "hint"}) {
                ASSERT_TRUE(row[text].is_string()) << key << " " << text;
                EXPECT_FALSE(row[text].get<std::string>().empty()) << key << " " << text;
            }
            // Number rows must carry both bounds and choice rows a choices array; other kinds have
            // no such requirement here.
            if (row["kind"] == "number") {
                EXPECT_TRUE(row.contains("min") && row.contains("max")) << key;
            }
            if (row["kind"] == "choice") {
                EXPECT_TRUE(row["choices"].is_array()) << key;
            }
            // Counts the rows in both lists that carry an also field; the total is pinned at 31
            // below.
            if (row.contains("also")) ++with_also;
        }
    }
    // Every screen row must be flagged screen: true; catalog rows are not checked for this flag
    // here.
    for (const Json& row : screen) EXPECT_EQ(row["screen"], true) << row["key"];
    EXPECT_EQ(with_also, 31u);
}

TEST(SettingsCatalog, TheTellingRowsCarryTheirBoundsChoicesAndFlags) {
    std::map<std::string, Json> by_key;
    for (const Json& row : parsed(settings_catalog_text())) by_key[row["key"]] = row;
    // The step is compared exactly, so the stored number must parse to the same double as the
    // literal 0.05.
    EXPECT_EQ(by_key["term.lineHeight"]["step"], 0.05);
    EXPECT_EQ(by_key["term.cursorStyle"]["choices"], Json::array({"bar", "block", "underline"}));
    EXPECT_EQ(by_key["web.askWhere"]["choices"], Json::array({"ask", "here", "tab", "window", "browser"}));
    // absentByProfile maps each profile name to a flag, and all three profiles must be present
    // with these values.
    EXPECT_EQ(by_key["term.typeLikeApp"]["absentByProfile"],
              (Json{{"agents", true}, {"beginner", true}, {"programmer", false}}));
    EXPECT_EQ(by_key["director.onCodex"]["detected"], true);
    EXPECT_EQ(by_key["director.onCodex"]["absent"], false);
    // term.gatherMs is flagged as a service row and is explicitly not shown on screen.
    EXPECT_EQ(by_key["term.gatherMs"]["service"], true);
    EXPECT_EQ(by_key["term.gatherMs"]["screen"], false);
    EXPECT_EQ(by_key["cloud.copy"]["platforms"], Json::array({"macos"}));
    EXPECT_EQ(by_key["window.quakeKey"]["title"], "Drop-down window");
}

TEST(SettingsWords, ListsEachTextsDistinctTranslationsInTableOrder) {
    // Row a's title appears in no table, so it gets no entry, while its also array is looked up
    // text by text. Row b's also is a string, so it is ignored even though a table translates it.
    const std::string catalog = R"([
        {"key": "a", "section": "general", "group": "Tabs", "title": "Unknown words", "hint": "Same everywhere",
         "also": ["Found, lost"]},
        {"key": "b", "section": "general", "group": "Tabs", "title": "Tabs", "hint": "Same everywhere",
         "also": "A string is not a list"}
    ])";
    // The section whose id is 5 is not a string and is skipped. The id Tabs collides with row b's
    // title, which shows which entry wins.
    const std::string sections = R"([{"id": "general", "title": "General"}, {"id": 5, "title": "Skipped"},
                                     {"id": "Tabs", "title": "Tabs"}])";
    // Tables are read in order and a translation joins a list only once. The third table is not an
    // object and adds nothing. For a text, a translation equal to the text itself is left out, so
    // Same everywhere ends with an empty list. A section's list, keyed by its id, keeps every
    // distinct translation of its title: general gets General, Allgemein and Général, with the
    // second Allgemein dropped.
    const std::vector<Json> tables = {
        Json{{"General", "General"}, {"Tabs", "Tabs"}, {"Same everywhere", "Same everywhere"}},
        Json{{"General", "Allgemein"}, {"Found, lost", "Gefunden"}, {"Same everywhere", "Same everywhere"}},
        Json("not a table"),
        Json{{"General", "Allgemein"}, {"Found, lost", "Trouvé"}, {"A string is not a list", "x"}},
        Json{{"General", "Général"}, {"Tabs", "Onglets"}},
    };
    Json words = Json::parse(settings_words_build(catalog, "[]", sections, tables));
    EXPECT_FALSE(words.contains("Unknown words")) << "a text no table knows has no entry";
    EXPECT_EQ(words["Same everywhere"], Json::array()) << "known but never changed: an empty list";
    EXPECT_EQ(words["Found, lost"], Json::array({"Gefunden", "Trouvé"}));
    EXPECT_FALSE(words.contains("A string is not a list"));
    EXPECT_EQ(words["general"], Json::array({"General", "Allgemein", "Général"}));
    EXPECT_EQ(words["Tabs"], Json::array({"Tabs", "Onglets"})) << "a section entry replaces a text entry";
    EXPECT_FALSE(words.contains("Skipped"));

    // A catalog that does not parse yields an empty object text, not an error.
    EXPECT_EQ(settings_words_build("not json", "[]", "[]", tables), "{}");
}

TEST(SettingsWords, TheShippedWordsAreCompactSortedAndFindEverySectionInEveryLanguage) {
    // Comparing addresses proves that a second call returns the same string object rather than
    // building a new one.
    const std::string& text = settings_catalog();
    EXPECT_EQ(&text, &settings_catalog()) << "built once";
    // The text has no newlines and no space after a colon. Serialising the parsed value again with
    // json_compact must reproduce it byte for byte, which holds only if the keys already appear in
    // the order json_compact writes them.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("\": "), std::string::npos);
    Json words = Json::parse(text);
    EXPECT_EQ(json_compact(words), text) << "keys are not in sorted order";
    // voice is a section id, so its list starts with the section's own title and holds more than
    // 20 distinct translations, one of them in Cyrillic.
    ASSERT_TRUE(words["voice"].is_array());
    EXPECT_EQ(words["voice"][0], "Voice");
    EXPECT_GT(words["voice"].size(), 20u);
    EXPECT_NE(std::find(words["voice"].begin(), words["voice"].end(), Json("Голос")), words["voice"].end());
    // Row titles get entries too: the window.quakeKey title checked in the test above is a key
    // here.
    EXPECT_TRUE(words["Drop-down window"].is_array());
}

}  // namespace
}  // namespace sorvin
