/*
 * Tests how the interface language is chosen and how the packed locale tables read back.
 * ui_language takes the language from settings.json in the given directory, or else the first
 * system language that has a table, and system_languages_from builds that system list from a
 * variable lookup. The table tests check that every shipped table unpacks to a JSON object of
 * strings keyed by texts of the English table, and that the English table covers the settings
 * catalogue. The last test checks that brotli_text gives the empty text for any stream that fails
 * to unpack or is not UTF-8.
 */
#include "config/locales.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>

#include "config/settings_catalog.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// A full setting such as "pt-BR" is used as written, while a system language is cut to its base
// code ("en-GB" gives "en", "fr_FR.UTF-8" gives "fr"). "auto", an empty or non-text value, and
// text that is not JSON all fall through to the system list. "fil-PH" is passed over so "es-419"
// gives "es", and "C", "POSIX" or an empty list end at "en".
TEST(UiLanguage, TheSettingWinsElseTheFirstSystemLanguageThatHasATable) {
    test::TempDir dir;
    struct Case {
        std::optional<std::string> settings;  // settings.json text; none: no file
        std::vector<std::string> system;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {R"({"language": "auto"})", {"en-GB", "de-DE"}, "en"},
             {R"({"language": "de"})", {"fr-FR"}, "de"},
             {R"({"language": "pt-BR"})", {"fr-FR"}, "pt-BR"},
             {R"({"language": ""})", {"fr_FR.UTF-8"}, "fr"},
             {R"({"language": 7})", {"ja"}, "ja"},
             {"{ not json", {"nb-NO"}, "nb"},
             {std::nullopt, {"fil-PH", "es-419"}, "es"},
             {std::nullopt, {"zh-Hant-TW"}, "zh"},
             {std::nullopt, {"zh-Hans-CN"}, "zh"},
             {std::nullopt, {"ru_RU.UTF-8"}, "ru"},
             {std::nullopt, {"C", "POSIX", "C.UTF-8"}, "en"},
             {std::nullopt, {}, "en"},
         }) {
        // Removing the file first means a case with no settings text sees no file at all, rather
        // than the one the previous case wrote.
        fs::remove(dir / "settings.json");
        if (c.settings) test::write_file(dir / "settings.json", *c.settings);
        // The settings text is streamed into the failure message so a failing row can be found.
        EXPECT_EQ(ui_language(dir.path(), c.system), c.expected) << c.settings.value_or("(no file)");
    }
}

// LANGUAGE is split on colons and empty pieces are dropped, so "de_DE:fr::en" gives three entries.
// Then LC_ALL, LC_MESSAGES and LANG follow in that order, kept verbatim with any encoding suffix.
// A set but empty variable adds nothing.
TEST(UiLanguage, TheSystemLanguagesComeFromTheLocaleVariablesInOrder) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::vector<std::string> expected;
    };
    for (const auto& c : std::vector<Case>{
             {{{"LANGUAGE", "de_DE:fr::en"}, {"LANG", "ru_RU.UTF-8"}}, {"de_DE", "fr", "en", "ru_RU.UTF-8"}},
             {{{"LC_ALL", "uk_UA.UTF-8"}, {"LC_MESSAGES", "pl_PL"}, {"LANG", "C"}}, {"uk_UA.UTF-8", "pl_PL", "C"}},
             {{{"LANG", ""}}, {}},
             {{}, {}},
         }) {
        // The lookup lambda takes the place of the environment: a name missing from the case's map
        // reads as unset.
        auto langs = system_languages_from([&](const char* name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        EXPECT_EQ(langs, c.expected);
    }
}

TEST(Locales, EveryShippedTableUnpacksToAnObjectOfTexts) {
    for (std::string_view code : locale_codes) {
        auto text = locale_json(code);
        ASSERT_TRUE(text.has_value()) << code;
        // Parsing without exceptions makes bad text fail the object assertion for that code
        // instead of ending the test with a throw.
        Json table = Json::parse(*text, nullptr, false);
        ASSERT_TRUE(table.is_object()) << code;
        EXPECT_FALSE(table.empty()) << code;
        for (auto& [english, translated] : table.items()) {
            EXPECT_TRUE(translated.is_string()) << code << ": " << english;
        }
    }
}

// Keys of every table must come from the English table, so a translation can only be reached
// through a text the English table lists.
TEST(Locales, TheEnglishTableMapsEveryTextToItselfAndOthersTranslate) {
    Json en = locale_table("en");
    ASSERT_TRUE(en.is_object());
    for (auto& [english, same] : en.items()) EXPECT_EQ(same, english);
    EXPECT_EQ(locale_table("de")["Voice"], "Spracheingabe");
    EXPECT_EQ(locale_table("ja")["Settings"], "設定");
    // Every table is keyed by English texts the program has.
    for (std::string_view code : locale_codes) {
        const Json table = locale_table(code);
        for (auto& [english, translated] : table.items()) {
            EXPECT_TRUE(en.contains(english)) << code << " has a key the program does not use: " << english;
        }
    }
}

TEST(Locales, TheEnglishTableHoldsEveryTextOfTheSettingsCatalogue) {
    Json en = locale_table("en");
    // Both catalogue texts are arrays of rows. Each row's title, hint and group must be keys of
    // the English table so that they can be translated.
    for (const std::string* text : {&settings_catalog_text(), &settings_screen_text()}) {
        for (const Json& row : Json::parse(*text)) {
            for (const char* member : {"title", "hint", "group"}) {
                EXPECT_TRUE(en.contains(row[member].get<std::string>())) << row[member];
            }
        }
    }
    for (const Json& s : Json::parse(settings_sections_text())) EXPECT_TRUE(en.contains(s["title"].get<std::string>()));
}

TEST(Locales, OnlyTheFortyExactCodesHaveATable) {
    // Lookups are exact: upper case, a trailing space, an empty code and "pt-BR" all miss. This
    // holds even though ui_language can return "pt-BR" from a setting.
    for (const char* code : {"EN", "pt-BR", "", "xx", "en "}) {
        EXPECT_FALSE(locale_json(code).has_value()) << code;
        EXPECT_TRUE(locale_text(code).is_null()) << code;
    }
    // For a known code, locale_text gives the table as a JSON string holding JSON text, not as a
    // parsed object.
    Json en = locale_text("en");
    ASSERT_TRUE(en.is_string());
    EXPECT_TRUE(Json::parse(en.get<std::string>()).is_object());
}

std::string brotli(const std::string& text) {
    // The buffer is the encoder's upper bound plus slack. size goes in as the room available and
    // comes back as the bytes actually written, so the resize trims the string to the stream.
    std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
    size_t size = out.size();
    // Quality 5, a 2^22 window and text mode are passed to the one-shot encoder.
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

TEST(Locales, AStreamThatDoesNotUnpackToUtf8GivesTheEmptyText) {
    EXPECT_EQ(brotli_text(brotli("h\xC3\xA9llo")), "h\xC3\xA9llo");
    // The single byte 0xE9 is not valid UTF-8, so the stream unpacks but is still rejected. The
    // cut stream and plain text fail to unpack at all.
    EXPECT_EQ(brotli_text(brotli("caf\xE9")), "");
    const std::string whole = brotli("a table that is cut short");
    EXPECT_EQ(brotli_text(whole.substr(0, whole.size() / 2)), "");
    EXPECT_EQ(brotli_text("definitely not brotli"), "");
}

}  // namespace
}  // namespace sorvin
