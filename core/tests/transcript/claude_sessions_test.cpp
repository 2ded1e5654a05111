// The readers of Claude Code's transcripts every session list shares: lines
// of any length, where reading stops, the folder a line names and the order
// of a project's transcripts.
#include "transcript/claude_sessions.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

using test::TempDir;

// Builds one JSONL user record whose content is the given text, ending in "\n".
std::string user_line(const std::string& text) { return Json{{"type", "user"}, {"message", {{"content", text}}}}.dump() + "\n"; }

TEST(TranscriptLines, LinesOfAnyLengthWithoutTheirEnds) {
    TempDir dir;
    const std::string big(20'000, 'x');
    // The cases are a CRLF end, a 20,000-byte line, an empty line, and a last line without a
    // break.
    test::write_file(dir / "t", "one\r\n" + big + "\n\nlast");
    TranscriptLines lines(dir / "t");
    ASSERT_TRUE(lines.opened());
    std::vector<std::string> got;
    std::string line;
    while (lines.transcript_line_read(line) == TranscriptLines::Got::line) got.push_back(line);
    // The "\r" is stripped with the "\n", the empty line stays as "", and the unterminated last
    // line is still returned.
    EXPECT_EQ(got, (std::vector<std::string>{"one", big, "", "last"}));
    EXPECT_EQ(lines.transcript_line_read(line), TranscriptLines::Got::end);

    // The invalid UTF-8 line yields error, not a line, so nothing after it is read.
    test::write_file(dir / "bad", "good\n\xff\xfe\nafter\n");
    TranscriptLines bad(dir / "bad");
    ASSERT_EQ(bad.transcript_line_read(line), TranscriptLines::Got::line);
    EXPECT_EQ(bad.transcript_line_read(line), TranscriptLines::Got::error);
    EXPECT_FALSE(TranscriptLines(dir / "missing").opened());
}

TEST(ClaudeSessionTitle, ReadingStopsAtALineThatIsNotUtf8AndAfter400Lines) {
    TempDir dir;
    // The skill from the first record is kept, but reading stops at the bad bytes, so the later
    // request never becomes the title.
    test::write_file(dir / "bad.jsonl", user_line("<command-name>/skill</command-name>") + "\xff\xfe\n" + user_line("never read"));
    const SessionTitle bad = claude_session_title(dir / "bad.jsonl");
    EXPECT_EQ(bad.skill, "/skill");
    EXPECT_EQ(bad.title, std::nullopt);
    std::string many;
    // Four hundred lines that each give no title fill the read limit, so a request on the 401st
    // line is too late.
    for (int i = 0; i < 400; ++i) many += user_line("<local-command-stdout>x</local-command-stdout>");
    test::write_file(dir / "many.jsonl", many + user_line("too late"));
    EXPECT_EQ(claude_session_title(dir / "many.jsonl").title, std::nullopt);
    // Dropping the first line makes "just in time" the 400th line, the last one read.
    test::write_file(dir / "in_time.jsonl", many.substr(many.find('\n') + 1) + user_line("just in time"));
    EXPECT_EQ(claude_session_title(dir / "in_time.jsonl").title, "just in time");
}

TEST(ClaudeLineCwd, ATrimmedAbsoluteFolderOnly) {
    EXPECT_EQ(line_cwd(R"({"cwd":"  /home/a  "})"), "/home/a");
    EXPECT_EQ(line_cwd(R"({"cwd":"relative"})"), std::nullopt);
    EXPECT_EQ(line_cwd(R"({"cwd":"   "})"), std::nullopt);
    EXPECT_EQ(line_cwd(R"({"cwd":7})"), std::nullopt);
    EXPECT_EQ(line_cwd("[1]"), std::nullopt);
    EXPECT_EQ(line_cwd("not json"), std::nullopt);
}

TEST(SessionFilesNewestFirst, EqualTimesKeepTheirOrder) {
    // The sort is stable and newest first: b and d (9) keep their order ahead of a and c (5),
    // giving "bdac".
    std::vector<SessionFile> files{{"a", 5, "a"}, {"b", 9, "b"}, {"c", 5, "c"}, {"d", 9, "d"}};
    session_files_newest_first(files);
    std::string order;
    for (const auto& f : files) order += f.id;
    EXPECT_EQ(order, "bdac");
}

}  // namespace
}  // namespace sorvin
