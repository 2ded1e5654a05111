// The questions, guard and last-tool records that hooks leave in the asks
// folder: which window each belongs to, and the hand-over of an answer.
#include "asking/asking.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "config/folder.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

namespace {

// The asks folder of this test process, empty at the start and removed after.
struct AsksFolder {
    // Whatever an earlier run left is removed first, with its errors ignored through ec, so each
    // test starts with an empty folder. create_directories throws if the folder cannot be made.
    AsksFolder() {
        std::error_code ec;
        fs::remove_all(asks_dir(), ec);
        fs::create_directories(asks_dir());
    }
    // The error_code overload keeps the destructor from throwing, even when a test has already
    // removed the folder.
    ~AsksFolder() {
        std::error_code ec;
        fs::remove_all(asks_dir(), ec);
    }
    fs::path operator/(const std::string& name) const { return asks_dir() / name; }
    // When sec is nonzero, both the access and modification times are set to sec and nsec, so
    // tests can order records by age. With sec at 0 the file keeps the time it was written.
    void put(const std::string& name, const std::string& text, long sec = 0, long nsec = 0) const {
        test::write_file(asks_dir() / name, text);
        if (sec) {
            timespec times[2] = {{sec, nsec}, {sec, nsec}};
            ::utimensat(AT_FDCWD, (asks_dir() / name).c_str(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    // Sorted, so comparisons with expected lists do not depend on the order the directory is read
    // in.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(asks_dir())) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// A question in object form with all four members. Its id is the file name that the tests store it
// under, without the extension.
std::string question(const std::string& id) {
    return Json{{"id", id}, {"command", "open https://example.org"}, {"agent", "claude"}, {"from", "main:3"}}.dump();
}

}  // namespace

// ---- answering -------------------------------------------------------------------

TEST(Asking, AnsweringClaimsTheQuestionAndLeavesTheAnswer) {
    AsksFolder asks;
    asks.put("ask-1700000000-42.json", question("ask-1700000000-42"));
    // On success the answer is null. The question's .json becomes .taken and the choice is written
    // alone into a .answer file, so nothing is left that looks like a waiting question.
    auto r = test::invoke("asks_answer", {{"id", "ask-1700000000-42"}, {"choice", "tab"}});
    ASSERT_TRUE(r.answer) << r.answer.error();
    EXPECT_EQ(*r.answer, Json(nullptr));
    EXPECT_EQ(asks.names(), (std::vector<std::string>{"ask-1700000000-42.answer", "ask-1700000000-42.taken"}));
    EXPECT_EQ(test::read_file(asks / "ask-1700000000-42.answer"), "tab");

    // The second answer finds no .json left, so it is refused and the first answer stays as it
    // was.
    auto again = test::invoke("asks_answer", {{"id", "ask-1700000000-42"}, {"choice", "here"}});
    ASSERT_FALSE(again.answer);
    EXPECT_EQ(again.answer.error(), "that question is no longer waiting");
    EXPECT_EQ(test::read_file(asks / "ask-1700000000-42.answer"), "tab");
}

TEST(Asking, RefusalsTouchNothing) {
    AsksFolder asks;
    asks.put("q.json", question("q"));
    struct Case {
        const char* id;
        const char* choice;
        const char* error;
    };
    // A slash, dot, underscore or space makes an id bad. The "a b" case, with a bad choice as
    // well, still reports bad id, so the id is checked before the choice. Choices must match
    // exactly: a capital letter or a trailing space makes them unknown. An id with no file is no
    // longer waiting.
    const Case cases[] = {
        {"a/b", "tab", "bad id"},         {"a.b", "tab", "bad id"},      {"a_b", "tab", "bad id"},
        {"a b", "nonsense", "bad id"},    {"q", "Tab", "no such choice: Tab"},
        {"q", "browser ", "no such choice: browser "}, {"gone", "tab", "that question is no longer waiting"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto r = asks_answer(c.id, c.choice);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
        // After every refusal the folder still holds only the question, so no check leaves a
        // partial claim or answer behind.
        EXPECT_EQ(asks.names(), std::vector<std::string>{"q.json"});
    }
}

TEST(Asking, AQuestionItsAskerTookBackIsNotAnswered) {
    AsksFolder asks;
    asks.put("ask-9.json", question("ask-9"));
    // The rename to .gone plays an asker taking its question back: only a .json file counts as
    // waiting.
    ASSERT_EQ(std::rename((asks / "ask-9.json").c_str(), (asks / "ask-9.gone").c_str()), 0);
    auto r = asks_answer("ask-9", "window");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "that question is no longer waiting");
    EXPECT_EQ(asks.names(), std::vector<std::string>{"ask-9.gone"});
}

TEST(Asking, WithoutTheFolderNothingWaits) {
    std::error_code ec;
    fs::remove_all(asks_dir(), ec);
    // With no asks folder at all, answering gives the same refusal as an answered question, not a
    // file-system error.
    auto r = asks_answer("ask-1", "tab");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "that question is no longer waiting");
}

TEST(Asking, AnEmptyIdIsAValidId) {
    AsksFolder asks;
    // An empty id passes the id check, and the files are then named by their extensions alone.
    asks.put(".json", question(""));
    EXPECT_TRUE(asks_answer("", "browser"));
    EXPECT_EQ(asks.names(), (std::vector<std::string>{".answer", ".taken"}));
}

TEST(Asking, WhenTheAnswerCannotBeWrittenTheQuestionWaitsAgain) {
    AsksFolder asks;
    asks.put("ask-5.json", question("ask-5"));
    // A folder in the answer's place: no rename can put a file there, not even root's.
    fs::create_directories(asks / "ask-5.answer/inside");
    // The folder in the way makes writing the answer fail. The claim must then be undone: the
    // .json is back and no .taken remains.
    auto r = asks_answer("ask-5", "here");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_TRUE(fs::exists(asks / "ask-5.json"));
    EXPECT_FALSE(fs::exists(asks / "ask-5.taken"));
}

TEST(Asking, OfTwoRacingAnswersOneWins) {
    // Fifty rounds give the race chances to show. Both threads spin on go, so their calls start as
    // close together as the scheduler allows.
    for (int round = 0; round < 50; ++round) {
        AsksFolder asks;
        const std::string id = "ask-race-" + std::to_string(round);
        asks.put(id + ".json", question(id));
        std::atomic<bool> go{false};
        Status results[2];
        std::thread a([&] {
            while (!go) {}
            results[0] = asks_answer(id, "tab");
        });
        std::thread b([&] {
            while (!go) {}
            results[1] = asks_answer(id, "window");
        });
        go = true;
        a.join();
        b.join();
        // Exactly one call wins. The .answer holds the winner's choice, and the loser gets the
        // no-longer-waiting refusal.
        ASSERT_NE(results[0].has_value(), results[1].has_value()) << round;
        const Status& lost = results[0] ? results[1] : results[0];
        EXPECT_EQ(lost.error(), "that question is no longer waiting");
        EXPECT_EQ(test::read_file(asks / (id + ".answer")), results[0] ? "tab" : "window");
    }
}

// ---- reading the questions ---------------------------------------------------------

TEST(Asking, WhatCountsAsAQuestion) {
    struct Case {
        const char* what;
        const char* text;
        bool question;
    };
    // The object form needs string id, command and agent. from may be missing, null or a string,
    // and extra members are allowed. A repeated member name or text after the value is refused.
    // The array form takes three or four elements, not five.
    const Case cases[] = {
        {"all members", R"({"id":"a","command":"c","agent":"g","from":"main:1"})", true},
        {"from null and other members", R"({"id":"a","command":"c","agent":"g","from":null,"x":[1]})", true},
        {"no from", R"({"id":"a","command":"c","agent":"g"})", true},
        {"an array of three", R"(["a","c","g"])", true},
        {"an array of four", R"(["a","c","g","ws-1:2"])", true},
        {"an id that is a number", R"({"id":1,"command":"c","agent":"g"})", false},
        {"no agent", R"({"id":"a","command":"c"})", false},
        {"from of another type", R"({"id":"a","command":"c","agent":"g","from":3})", false},
        {"a member named twice", R"({"id":"a","id":"b","command":"c","agent":"g"})", false},
        {"something after the object", R"({"id":"a","command":"c","agent":"g"} x)", false},
        {"an array of five", R"(["a","c","g",null,"x"])", false},
        {"not JSON", "open", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ask_parse(c.text).has_value(), c.question);
    }
}

TEST(Asking, PendingQuestionsOldestFirstWithoutAnsweredOnes) {
    AsksFolder asks;
    // Times: c at 1.6e9 seconds, a and b at 1.7e9 seconds plus 100 and 500 nanoseconds. The order
    // c, a, b shows nanoseconds break the tie.
    asks.put("b.json", R"({"id":"b","command":"open b","agent":"codex"})", 1'700'000'000, 500);
    asks.put("a.json", R"({"id":"a","command":"open a","agent":"claude","from":null})", 1'700'000'000, 100);
    asks.put("c.json", R"({"id":"c","command":"open c","agent":"claude"})", 1'600'000'000);
    // answered.json has a .answer beside it, so it no longer counts as pending. The .taken,
    // .json.tmp, guard and project records are not questions either, and none of them may appear.
    asks.put("answered.json", R"({"id":"answered","command":"x","agent":"claude"})");
    asks.put("answered.answer", "tab");
    asks.put("taken.taken", R"({"id":"taken","command":"x","agent":"claude"})");
    asks.put("guard.json", R"({"from":"main:1","at":3})");
    asks.put("project-7.json", R"({"project":"/p"})");
    asks.put("x.json.tmp", R"({"id":"x","command":"x","agent":"claude"})");
    // The filter accepts every from, so only the file rules decide what is listed here.
    auto pending = asks_pending_in(asks_dir(), [](const std::optional<std::string>&) { return true; });
    std::vector<std::string> ids;
    for (const auto& a : pending) ids.push_back(a.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a", "b"}));
    // Keys come out sorted, and a null from is left out of the record altogether.
    EXPECT_EQ(ask_json(pending[1]).dump(), R"({"agent":"claude","command":"open a","id":"a"})");
}

TEST(Asking, EachRecordBelongsToOneWindow) {
    struct Case {
        const char* what;
        std::optional<std::string> from;
        std::optional<std::string> fallback;
        std::vector<std::string> open;
        std::string owner;
    };
    const std::vector<std::string> both{"main", "ws-12"};
    // A from of the form label:digits names its window while that window is open. A malformed
    // from, or a closed window, falls to the fallback, and main takes the record when there is
    // neither a from nor a fallback. For example "ws-12:3a" has a letter after the colon, so it
    // falls to main. "a:b:7" splits at the last colon, so it names "a:b".
    const Case cases[] = {
        {"the block's window while it is open", "ws-12:3", "main", both, "ws-12"},
        {"the focused window once it has closed", "ws-12:3", "main", {"main"}, "main"},
        {"no colon", "main", "ws-12", both, "ws-12"},
        {"nothing after the colon", "ws-12:", "main", both, "main"},
        {"an empty label part", ":3", "ws-12", both, "ws-12"},
        {"a letter after the colon", "ws-12:3a", "main", both, "main"},
        {"the last colon splits", "a:b:7", "main", {"main", "a:b"}, "a:b"},
        {"no from and no focus ever: main", std::nullopt, std::nullopt, both, "main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every open window is asked, and only the owner may say yes, so no record belongs to two
        // windows or to none.
        for (const auto& window : c.open) {
            EXPECT_EQ(record_belongs(c.from, window, c.fallback, c.open), window == c.owner) << window;
        }
    }
}

TEST(Asking, TheCommandsAnswerTheCallingWindowOnly) {
    AsksFolder asks;
    asks.put("q1.json", R"({"id":"q1","command":"open x","agent":"claude","from":"ws-12:3"})");
    asks.put("guard.json", R"({"from":"ws-12:3","at":1,"why":"fence"})");
    asks.put("last-tool.json", R"([1,2])");

    // Options that make the call come from the given window label, with main and ws-12 both open.
    auto as = [](const char* window) {
        test::InvokeOptions o;
        o.label = window;
        o.windows = {"main", "ws-12"};
        return o;
    };
    // ws-12 sees its one question, while main gets an empty list rather than an error.
    auto ws = test::invoke("asks_pending", Json::object(), as("ws-12"));
    ASSERT_TRUE(ws.answer) << ws.answer.error();
    EXPECT_EQ(ws.answer->size(), 1u);
    auto main = test::invoke("asks_pending", Json::object(), as("main"));
    ASSERT_TRUE(main.answer);
    EXPECT_EQ(*main.answer, Json::array());

    // The guard's whole record goes to the window its from names, and main reads null.
    EXPECT_EQ(*test::invoke("guard_read", Json::object(), as("ws-12")).answer,
              Json::parse(R"({"from":"ws-12:3","at":1,"why":"fence"})"));
    EXPECT_EQ(*test::invoke("guard_read", Json::object(), as("main")).answer, Json(nullptr));
    // A record without a from goes to the focused window, or main when none has been.
    EXPECT_EQ(*test::invoke("last_tool_read", Json::object(), as("main")).answer, Json::parse("[1,2]"));
}

TEST(Asking, NoRecordsNoAnswers) {
    std::error_code ec;
    fs::remove_all(asks_dir(), ec);
    // With no folder, the list is empty and both reads give null, not errors.
    EXPECT_EQ(*test::invoke("asks_pending", Json::object()).answer, Json::array());
    EXPECT_EQ(*test::invoke("guard_read", Json::object()).answer, Json(nullptr));
    EXPECT_EQ(*test::invoke("last_tool_read", Json::object()).answer, Json(nullptr));
}
