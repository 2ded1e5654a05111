/*
 * Tests the background writer. write_later queues a text for a path, and a writer thread later
 * writes it with the given routine. later_wait and later_drain block until one file or every
 * queued file is written, and later_stop writes what is waiting and ends the thread. Recorder and
 * recording wrap write_unflushed, so a test can hold the writer inside a write, learn when it has
 * entered, and list every text that reached the routine. Holding the writer lets new saves pile up
 * behind a write in progress.
 */
#include "config/later.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "support/app_log.hpp"
#include "support/temp_dir.hpp"
#include "support/threads.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace sorvin {
namespace {

// A write routine that records every text it writes, can be held shut until
// the test opens it, and tells when the writer thread has entered it.
struct Recorder {
    // Guards texts and entered, which the writer thread and the test touch at the same time.
    std::mutex m;
    std::vector<std::string> texts;
    // Each call of the routine waits on this gate's shared future. It is set once, by make when
    // not held or by open, because a promise cannot be set twice.
    std::promise<void> open_gate;
    std::shared_future<void> gate = open_gate.get_future().share();
    // Fulfilled the first time the routine is entered; the entered flag keeps it from being set
    // again.
    std::promise<void> entered_once;
    bool entered = false;
    bool held = false;

    static std::shared_ptr<Recorder> make(bool held) {
        auto r = std::make_shared<Recorder>();
        r->held = held;
        if (!held) r->open_gate.set_value();
        return r;
    }
    void open() { open_gate.set_value(); }
    // Returns a copy taken under the lock, so the test never reads while the writer appends.
    std::vector<std::string> seen() {
        std::lock_guard lk(m);
        return texts;
    }
};

// The routine marks its first entry, waits at the gate, records the bytes, then writes them.
// Recording after the wait means texts lists, in order, only the writes that were let through.
WriteRoutine recording(std::shared_ptr<Recorder> r) {
    return [r](const fs::path& p, std::string_view bytes) -> Status {
        {
            std::lock_guard lk(r->m);
            if (!r->entered) {
                r->entered = true;
                r->entered_once.set_value();
            }
        }
        r->gate.wait();
        {
            std::lock_guard lk(r->m);
            r->texts.emplace_back(bytes);
        }
        return write_unflushed(p, bytes);
    };
}

// Queues a first write and returns once the writer thread is inside it.
void hold_writer_on(const fs::path& file, const std::shared_ptr<Recorder>& r, std::string text) {
    // No value means no earlier failure is being reported for this file.
    ASSERT_FALSE(write_later(file, std::move(text), recording(r)).has_value());
    // After this, the first text is inside the routine, and later saves of that file must queue
    // behind it.
    ASSERT_EQ(r->entered_once.get_future().wait_for(5s), std::future_status::ready);
}

// While t0 is held, 999 further saves replace one another in the queue, so only t0 and t999 are
// written.
TEST(Later, SavesWhileTheFileIsBeingWrittenCollapseIntoOneWriteOfTheNewest) {
    test::TempDir dir;
    const fs::path file = dir / "state.json";
    auto r = Recorder::make(true);
    hold_writer_on(file, r, "t0");
    for (int i = 1; i < 1000; ++i) {
        EXPECT_FALSE(write_later(file, "t" + std::to_string(i), recording(r)).has_value());
    }
    r->open();
    later_wait(file);
    EXPECT_EQ(r->seen(), (std::vector<std::string>{"t0", "t999"}));
    EXPECT_EQ(test::read_file(file), "t999");
}

// Even unheld, 1000 quick saves are gathered into at most ten writes, and the last text wins. The
// bound is loose because the gathering depends on timing.
TEST(Later, AThousandSavesInARowCostFarFewerWritesAndTheLastTextWins) {
    test::TempDir dir;
    const fs::path file = dir / "session.json";
    auto r = Recorder::make(false);
    for (int i = 0; i < 1000; ++i) {
        (void)write_later(file, "{\"n\": " + std::to_string(i) + "}\n", recording(r));
    }
    later_wait(file);
    const auto seen = r->seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.size(), 10u) << "the saves were not gathered into a few writes";
    EXPECT_EQ(seen.back(), "{\"n\": 999}\n");
    EXPECT_EQ(test::read_file(file), "{\"n\": 999}\n");
}

// Doubled separators and '.' components are normalised away, so all three spellings name one file,
// and 'third' replaces 'second' in the queue.
TEST(Later, PathsThatDifferOnlyInDoubledSeparatorsOrDotsAreOneFile) {
    test::TempDir dir;
    const fs::path plain = dir / "w" / "a.json";
    auto r = Recorder::make(true);
    hold_writer_on(plain, r, "first");
    (void)write_later(dir.path().string() + "/w//a.json", "second", recording(r));
    (void)write_later(dir.path().string() + "/w/./a.json", "third", recording(r));
    r->open();
    later_wait(plain);
    EXPECT_EQ(r->seen(), (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(test::read_file(plain), "third");
}

// The writer knows nothing yet of this file's text, so the first save is written even though the
// disk already holds it.
TEST(Later, TheFirstWriteOfARunHappensEvenWhenTheFileAlreadyHoldsTheText) {
    test::TempDir dir;
    const fs::path file = dir / "history.json";
    test::write_file(file, "same");
    auto r = Recorder::make(false);
    (void)write_later(file, "same", recording(r));
    later_wait(file);
    EXPECT_EQ(r->seen().size(), 1u);
}

// Once written, the same text is skipped. If a different text B is still queued when an unchanged
// A arrives, B is dropped, so nothing is written and the file keeps A.
TEST(Later, AnUnchangedTextIsSkippedAndDropsAnOlderOneStillWaiting) {
    test::TempDir dir;
    const fs::path file = dir / "state.json";
    auto r = Recorder::make(false);
    (void)write_later(file, "A", recording(r));
    later_wait(file);
    ASSERT_EQ(r->seen().size(), 1u);

    (void)write_later(file, "A", recording(r));
    later_wait(file);
    EXPECT_EQ(r->seen().size(), 1u) << "the same text was written again";

    // Keep the thread busy elsewhere so that B is still waiting when A comes.
    auto other = Recorder::make(true);
    hold_writer_on(dir / "other.json", other, "x");
    (void)write_later(file, "B", recording(r));
    (void)write_later(file, "A", recording(r));
    other->open();
    later_drain();
    EXPECT_EQ(r->seen().size(), 1u);
    EXPECT_EQ(test::read_file(file), "A");
}

// After the file is changed on disk, the same text is no longer skipped.
TEST(Later, TheSameTextIsWrittenAgainAfterTheFileChangedOnDisk) {
    test::TempDir dir;
    const fs::path file = dir / "state.json";
    auto r = Recorder::make(false);
    (void)write_later(file, "A", recording(r));
    later_wait(file);
    test::write_file(file, "changed by someone else");
    (void)write_later(file, "A", recording(r));
    later_wait(file);
    EXPECT_EQ(r->seen().size(), 2u);
    EXPECT_EQ(test::read_file(file), "A");
}

// A save arriving while the same text is still being written is written again afterwards.
TEST(Later, ATextForTheFileBeingWrittenIsWrittenAfterItEvenWhenEqual) {
    test::TempDir dir;
    const fs::path file = dir / "state.json";
    auto r = Recorder::make(true);
    hold_writer_on(file, r, "A");
    (void)write_later(file, "A", recording(r));
    r->open();
    later_wait(file);
    EXPECT_EQ(r->seen(), (std::vector<std::string>{"A", "A"}));
}

// Each failed write is logged once. Its reason is then answered by the next write_later for that
// file, and that save is queued anyway.
TEST(Later, AFailedWriteIsLoggedOnceAndAnsweredToTheNextSaveOfThatFile) {
    test::TempDir dir;
    // A file where the folder should be: every write below it fails.
    test::write_file(dir / "blocker", "not a folder");
    const fs::path file = dir / "blocker" / "session.json";

    EXPECT_FALSE(write_later(file, "one", write_flushed).has_value());
    later_wait(file);
    auto lines = test::log_lines_with(file.string());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[config] " + file.string() + " was not written: ", 0), 0u) << lines[0];

    // The next save hears of it and is queued all the same; it fails again.
    auto first = write_later(file, "two", write_flushed);
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->empty());
    // The reason answered is the one in the logged line.
    EXPECT_NE(lines[0].find(*first), std::string::npos);
    later_wait(file);
    EXPECT_EQ(test::log_lines_with(file.string()).size(), 2u);

    // That second failure is reported once; the save that hears it succeeds,
    // and the one after it hears nothing.
    fs::remove(dir / "blocker");
    // This save still hears of the second failure, although its own write succeeds.
    EXPECT_TRUE(write_later(file, "three", write_flushed).has_value());
    later_wait(file);
    EXPECT_EQ(test::read_file(file), "three");
    EXPECT_FALSE(write_later(file, "four", write_flushed).has_value());
    later_wait(file);
    EXPECT_EQ(test::read_file(file), "four");
    EXPECT_EQ(test::log_lines_with(file.string()).size(), 2u);
}

TEST(Later, WaitingForAFileNobodyWritesReturnsAtOnce) {
    test::TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    later_wait(dir / "never.json");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

// With the writer held, each wait gives up after about three seconds; the range allows for timing.
TEST(Later, WaitAndDrainGiveUpAfterThreeSecondsWhenTheDiskIsStuck) {
    test::TempDir dir;
    const fs::path file = dir / "stuck.json";
    auto r = Recorder::make(true);
    hold_writer_on(file, r, "never finishes");

    for (auto wait : {std::function<void()>([&] { later_wait(file); }), std::function<void()>(later_drain)}) {
        const auto start = std::chrono::steady_clock::now();
        wait();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_GE(took, 2900ms);
        EXPECT_LT(took, 4500ms);
    }

    // Once the disk answers, drain returns as soon as the write is done.
    r->open();
    const auto start = std::chrono::steady_clock::now();
    later_drain();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(test::read_file(file), "never finishes");
}

// The stop runs on another thread because it blocks. It writes the held a.json and the queued
// b.json, then ends the thread, and a second stop returns true at once.
TEST(Later, AStopWritesEverythingWaitingThenEndsItsThread) {
    test::TempDir dir;
    auto r = Recorder::make(true);
    hold_writer_on(dir / "a.json", r, "a");
    (void)write_later(dir / "b.json", "b", recording(r));
    auto stopped = std::async(std::launch::async, [] { return later_stop(5s); });
    r->open();
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(test::read_file(dir / "a.json"), "a");
    EXPECT_EQ(test::read_file(dir / "b.json"), "b");
    EXPECT_TRUE(test::threads_named_at_most("files-later", 0));
    EXPECT_TRUE(later_stop(5s)) << "a second stop has nothing to wait for";

    // The next save starts the writer again.
    EXPECT_FALSE(write_later(dir / "c.json", "c", write_unflushed).has_value());
    later_wait(dir / "c.json");
    EXPECT_EQ(test::read_file(dir / "c.json"), "c");
    EXPECT_TRUE(later_stop(5s));
}

// A stop that runs out of time returns false but abandons nothing: once released, the writer
// writes both files and its thread ends.
TEST(Later, AStopThatRunsOutOfTimeLetsTheWriterFinishOnItsOwn) {
    test::TempDir dir;
    auto r = Recorder::make(true);
    hold_writer_on(dir / "a.json", r, "a");
    (void)write_later(dir / "b.json", "b", recording(r));
    EXPECT_FALSE(later_stop(20ms));
    r->open();
    later_drain();
    EXPECT_EQ(test::read_file(dir / "a.json"), "a");
    EXPECT_EQ(test::read_file(dir / "b.json"), "b");
    EXPECT_TRUE(test::threads_named_at_most("files-later", 0));
}

}  // namespace
}  // namespace sorvin
