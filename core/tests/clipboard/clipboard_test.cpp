#include "clipboard/clipboard.hpp"

#include <gtest/gtest.h>

#include "support/recording_shell.hpp"

namespace sorvin {
namespace {

// A window shell with a clipboard of its own: a text and a change count.
class ClipboardShell : public test::RecordingShell {
public:
    std::string text;
    std::int64_t count = 40;
    std::function<void(std::int64_t)> changed;
    std::optional<std::string> refuse;

    Result<std::int64_t> clipboard_write_text(std::string_view t) override {
        if (refuse) return fail(*refuse);
        text = t;
        return ++count;
    }
    Result<std::int64_t> clipboard_change_count() override { return count; }
    void clipboard_watch(std::function<void(std::int64_t)> f) override { changed = std::move(f); }

    // Another program copies something.
    void copied_elsewhere() {
        ++count;
        if (changed) changed(count);
    }
};

TEST(Clipboard, WritesAnswerCharactersAndCountAndTheWatchTellsTheWindowsOfOtherCopies) {
    ClipboardShell shell;
    // Before anything started the watch, bringing a window forward sends nothing.
    clipboard_count_emit_if_watched();
    EXPECT_TRUE(shell.events_named("clipboard://count").empty());

    auto written = clipboard_write("h\xC3\xA9llo \xE2\x9C\x93");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (Json{{"characters", 7}, {"count", 41}}));
    EXPECT_EQ(shell.text, "h\xC3\xA9llo \xE2\x9C\x93");
    EXPECT_EQ(clipboard_count().value_or(-1), 41);

    shell.copied_elsewhere();
    clipboard_count_emit_if_watched();
    auto sent = shell.events_named("clipboard://count");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, Json(42));
    EXPECT_EQ(sent[1].payload, Json(42));

    shell.refuse = "the clipboard is held by another program";
    auto refused = clipboard_write("x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the clipboard is held by another program");
}

TEST(CodePointCount, CountsCharactersNotBytes) {
    EXPECT_EQ(code_point_count(""), 0u);
    EXPECT_EQ(code_point_count("hi"), 2u);
    EXPECT_EQ(code_point_count("\xE2\x9C\x93 \xF0\x9F\x98\x80"), 3u);  // a check mark, a blank and an emoji
}

}  // namespace
}  // namespace sorvin
