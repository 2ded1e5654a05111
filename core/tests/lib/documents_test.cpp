/*
 * Checks the document helpers: language choice with an English fallback, the guide rewritten into
 * a given folder, change notes, the notices path and the timing switch. It then checks that the
 * same helpers answer as commands through the program's table. The missing-argument error uses the
 * table's usual sentence.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "lib/documents.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

TEST(Documents, LanguageFallsBackToEnglish) {
    struct Row { const char* asked; const char* used; };
    // Only exact lowercase "de", "pt" and "zh" are kept. A region tag, capitals, empty text or an
    // unknown code each fall back to "en".
    const Row rows[] = {{"de", "de"}, {"pt", "pt"}, {"zh", "zh"}, {"pt-BR", "en"}, {"DE", "en"}, {"", "en"}, {"xx", "en"}};
    for (const auto& r : rows) EXPECT_EQ(document_language(r.asked), r.used) << r.asked;
}

TEST(Documents, GuideIsWrittenAgainOnEveryCall) {
    test::TempDir dir;
    auto first = guide_path(dir.path(), "de");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (dir / "GUIDE.md").string());
    const std::string guide = test::read_file(dir / "GUIDE.md");
    EXPECT_TRUE(guide.starts_with("# How to use sorvin\n")) << guide.substr(0, 40);

    // After the file is scribbled over, a call with "xx" writes the same text the "de" call wrote,
    // so each call replaces the file.
    test::write_file(dir / "GUIDE.md", "scribbled over");
    ASSERT_TRUE(guide_path(dir.path(), "xx"));
    EXPECT_EQ(test::read_file(dir / "GUIDE.md"), guide);
}

TEST(Documents, GuideWriteFailureIsTheSystemsText) {
    test::TempDir dir;
    auto r = guide_path(dir / "missing-folder", "en");
    ASSERT_FALSE(r);
    // A missing folder gives the system's error text, not a message of the program's own.
    EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(Documents, ChangeNotesStartWithTheirHeadingAndNewestVersion) {
    const std::string notes = changes_text("en");
    EXPECT_TRUE(notes.starts_with("# What changed\n"));
    EXPECT_NE(notes.find("## 4.3.5 — 30 November 2026"), std::string::npos);
    EXPECT_EQ(changes_text("pt-BR"), notes);
}

// The path is answered without checking that the file exists. A byte that is not valid UTF-8 in
// the folder name comes back as the replacement character.
TEST(Documents, NoticesPathIsAnsweredEvenWhenTheFileIsMissing) {
    test::TempDir dir;
    EXPECT_EQ(notices_path(dir.path()), (dir / "NOTICES.md").string());
    EXPECT_EQ(notices_path(std::filesystem::path("/tmp/a\xff")), "/tmp/a\xEF\xBF\xBD/NOTICES.md");
}

TEST(Documents, TimingIsOnWheneverTheVariableIsPresent) {
    ::unsetenv("SORVIN_TIMING");
    EXPECT_FALSE(timing_on());
    ::setenv("SORVIN_TIMING", "", 1);
    EXPECT_TRUE(timing_on());
    ::unsetenv("SORVIN_TIMING");
}

}  // namespace
}  // namespace sorvin

#include "support/invoke.hpp"

namespace sorvin {
namespace {

TEST(DocumentCommands, AnswerThroughTheTable) {
    auto changes = test::invoke("changes_text", {{"language", "fr"}});
    ASSERT_TRUE(changes.answer) << changes.answer.error();
    EXPECT_TRUE(changes.answer->get<std::string>().starts_with("# What changed"));

    auto missing = test::invoke("guide_path", Json::object());
    ASSERT_FALSE(missing.answer);
    // guide_path needs a language argument, and without it the table's standard argument error
    // comes back.
    EXPECT_EQ(missing.answer.error(),
              "invalid args `language` for command `guide_path`: command guide_path missing required key language");

    auto timing = test::invoke("timing_on", Json::object());
    ASSERT_TRUE(timing.answer);
    EXPECT_TRUE(timing.answer->is_boolean());
}

}  // namespace
}  // namespace sorvin
