// What the input monitors keep of each click and key: a proof of the person
// only for their own recent input, and the last gesture inside a page.
#include "lib/input_monitors.hpp"

#include <gtest/gtest.h>

#include "web/web.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;
using Kind = InputFacts::Kind;

InputFacts facts(Kind kind, std::string window, std::string webview, bool posted = false) {
    InputFacts f;
    f.kind = kind;
    f.window = std::move(window);
    f.webview = std::move(webview);
    f.posted = posted;
    f.x = 12.5;
    f.y = 40;
    f.key_code = 38;
    return f;
}

void note(const InputFacts& f, InputClock::time_point at) {
    page_gesture_note(f, at);
    hardware_input_note(f, at);
}

class InputMonitors : public ::testing::Test {
protected:
    void SetUp() override {
        input_monitors_reset();
        page_webview_add("web-3");
    }
    void TearDown() override { page_webview_remove("web-3"); }
    InputClock::time_point t0 = InputClock::now();
};

TEST_F(InputMonitors, AKeyOfThePersonIsAProofTakenOnce) {
    note(facts(Kind::key, "main", "main"), t0);
    auto got = hardware_input_take();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->kind, 1);
    EXPECT_EQ(got->key_code, 38);
    EXPECT_EQ(got->window, "main");
    EXPECT_EQ(got->at, t0);
    EXPECT_FALSE(hardware_input_take());
    // The main window's view is not a page: no gesture.
    EXPECT_FALSE(page_gesture_take_if([](const PageGesture&) { return true; }));
}

TEST_F(InputMonitors, EachEventReplacesTheProofAndOnlyTheRightOnesProve) {
    struct Case {
        const char* what;
        InputFacts event;
        std::optional<std::chrono::milliseconds> release_before;  // a release this long before the event
        bool proof;
    } cases[] = {
        {"a posted key", facts(Kind::key, "main", "main", true), std::nullopt, false},
        {"a key outside our windows", facts(Kind::key, "", ""), std::nullopt, false},
        {"a key with the focus on no web view", facts(Kind::key, "main", ""), std::nullopt, true},
        {"a click right after a release", facts(Kind::click, "main", "web-3"), 300ms, true},
        {"the first click after a pause", facts(Kind::click, "main", "web-3"), 2500ms, false},
        {"a click with no release ever", facts(Kind::click, "main", "web-3"), std::nullopt, false},
        {"a click outside every web view", facts(Kind::click, "main", ""), 100ms, false},
        {"a posted click", facts(Kind::click, "main", "web-3", true), 100ms, false},
    };
    for (const auto& c : cases) {
        input_monitors_reset();
        // A proof left by the event before must not survive this one.
        note(facts(Kind::key, "main", "main"), t0);
        const auto at = t0 + 5s;
        if (c.release_before) note(facts(Kind::release, "main", ""), at - *c.release_before);
        note(c.event, at);
        auto got = hardware_input_take();
        EXPECT_EQ(got.has_value(), c.proof) << c.what;
        if (got && c.event.kind == Kind::click) {
            EXPECT_EQ(got->kind, 0) << c.what;
            EXPECT_EQ(got->x, 12.5) << c.what;
            EXPECT_EQ(got->y, 40) << c.what;
        }
    }
}

TEST_F(InputMonitors, AClickOrKeyInAPageIsItsGestureEvenWhenPosted) {
    note(facts(Kind::click, "main", "web-3", true), t0);
    EXPECT_FALSE(hardware_input_take());
    // A reader that does not use the gesture leaves it.
    EXPECT_FALSE(page_gesture_take_if([](const PageGesture& g) { return g.label == "web-9"; }));
    auto got = page_gesture_take_if([](const PageGesture& g) { return g.label == "web-3"; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->at, t0);
    EXPECT_FALSE(page_gesture_take_if([](const PageGesture&) { return true; }));

    // Input elsewhere leaves the page's gesture as it is.
    note(facts(Kind::key, "main", "web-3"), t0 + 1s);
    note(facts(Kind::click, "main", ""), t0 + 2s);
    note(facts(Kind::click, "main", "web-unknown"), t0 + 3s);
    got = page_gesture_take_if([](const PageGesture&) { return true; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->label, "web-3");
    EXPECT_EQ(got->at, t0 + 1s);
}

}  // namespace
}  // namespace sorvin
