/*
 * Tests two readers of a child process's output pipe. jsonl_answer_reader fulfils a promise with
 * the first JSON object line whose id is the integer 1, or with the whole output when JSON lines
 * are off. It reads at most answer_read_max bytes, and invalid UTF-8 yields an empty answer.
 * progress_line_reader passes each nonempty piece, split at CR or LF, to a callback and returns
 * the last piece. feed supplies each pipe from a writer thread in small chunks, so lines arrive
 * split across reads.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "lib/window_helpers.hpp"

namespace sorvin {
namespace {

// A pipe whose writing end a thread fills with `bytes` (in pieces of `chunk`
// bytes, so lines arrive split across reads) and then closes.
struct Fed {
    OwnedFd read_end;
    std::thread writer;
    // Joining before destruction is required, because destroying a still-joinable std::thread
    // terminates the process.
    ~Fed() {
        if (writer.joinable()) writer.join();
    }
};

std::unique_ptr<Fed> feed(std::string bytes, std::size_t chunk = 3) {
    // A reader stops early on purpose; the writer must then see EPIPE, not die.
    static const bool pipe_signal_ignored = (std::signal(SIGPIPE, SIG_IGN), true);
    (void)pipe_signal_ignored;
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    auto fed = std::make_unique<Fed>();
    fed->read_end = OwnedFd(fds[0]);
    // The thread owns the write end and the bytes. A failed write, such as EPIPE after the reader
    // closes, stops the loop, and closing the write end gives the reader end-of-file.
    fed->writer = std::thread([w = fds[1], bytes = std::move(bytes), chunk] {
        for (std::size_t at = 0; at < bytes.size(); at += chunk) {
            const std::string_view piece = std::string_view(bytes).substr(at, chunk);
            if (::write(w, piece.data(), piece.size()) < 0) break;
        }
        ::close(w);
    });
    return fed;
}

std::string answer_of(std::string output, bool jsonl) {
    // Outputs above 4096 bytes go in 4096-byte pieces, so a 2 MiB output needs about 512 writes
    // rather than about 700,000 three-byte ones.
    const std::size_t chunk = output.size() > 4096 ? 4096 : 3;
    auto fed = feed(std::move(output), chunk);
    std::promise<std::string> answer;
    auto got = answer.get_future();
    // The reader takes ownership of both the promise and the pipe; get() blocks until it sets a
    // value.
    jsonl_answer_reader(std::move(answer), std::move(fed->read_end), jsonl);
    return got.get();
}

TEST(AnswerReader, TakesTheFirstObjectLineWhoseIdIsTheIntegerOne) {
    struct Row {
        const char* what;
        std::string output;
        std::string answer;
    };
    // Lines with id 0 and notices are skipped, CRLF endings are accepted, and only the first id-1
    // line counts. The answer is returned without its line end. Ids such as 1.0 or "1", arrays and
    // non-JSON lines never match.
    const Row rows[] = {
        {"an answer after an initialisation answer and a notice",
         "{\"id\":0,\"result\":{}}\n{\"method\":\"note\"}\r\n{\"id\":1,\"result\":\"yes\"}\r\n{\"id\":1,\"result\":\"later\"}\n",
         "{\"id\":1,\"result\":\"yes\"}"},
        {"no such line", "{\"id\":0}\n{\"id\":2}\n", ""},
        {"a float one does not count", "{\"id\":1.0}\n{\"id\":\"1\"}\n[1]\nnot json\n{\"id\":1}\n", "{\"id\":1}"},
        {"a last line without its line feed", "{\"id\":0}\n{\"id\":1}", "{\"id\":1}"},
        {"a line that is not UTF-8 ends the search", "{\"id\":0,\"x\":\"\xff\"}\n{\"id\":1}\n", ""},
        {"no output", "", ""},
    };
    for (const auto& r : rows) EXPECT_EQ(answer_of(r.output, true), r.answer) << r.what;
}

TEST(AnswerReader, WithoutJsonLinesTheWholeOutputIsTheAnswer) {
    EXPECT_EQ(answer_of("first\nsecond\n", false), "first\nsecond\n");
    // Invalid UTF-8 anywhere in the whole output gives an empty answer.
    EXPECT_EQ(answer_of("bad \xc3\x28 bytes", false), "");
}

TEST(AnswerReader, NeverReadsMoreThanTwoMebibytes) {
    // The answer line stands just past the limit: it is never seen.
    std::string big(answer_read_max - 2, 'x');
    big += "\n{\"id\":1}\n";
    EXPECT_EQ(answer_of(big, true), "");
    std::string whole(answer_read_max + 100, 'y');
    // Without JSON lines, an over-long output is cut to exactly answer_read_max bytes.
    EXPECT_EQ(answer_of(whole, false).size(), answer_read_max);
}

TEST(ProgressReader, SendsEachPieceAndReturnsTheLast) {
    struct Row {
        const char* what;
        std::string output;
        std::vector<std::string> pieces;
    };
    // CR and LF both end a piece. Empty pieces are skipped, bytes after the last line end are
    // dropped, and invalid bytes become U+FFFD (EF BF BD).
    const Row rows[] = {
        {"carriage returns and a line feed", "10%\r20%\rdone\n", {"10%", "20%", "done"}},
        {"empty pieces are dropped", "\r\n\na\r\r\nb\n", {"a", "b"}},
        {"bytes after the last line end are dropped", "one\ntwo", {"one"}},
        {"bad UTF-8 becomes the replacement character", "a\xffz\n", {"a\xEF\xBF\xBDz"}},
        {"nothing", "", {}},
    };
    for (const auto& r : rows) {
        auto fed = feed(r.output);
        std::vector<std::string> got;
        std::string last = progress_line_reader([&](std::string p) { got.push_back(std::move(p)); },
                                                std::move(fed->read_end));
        EXPECT_EQ(got, r.pieces) << r.what;
        EXPECT_EQ(last, r.pieces.empty() ? "" : r.pieces.back()) << r.what;
    }
}

TEST(ProgressReader, NoPipeReturnsTheEmptyText) {
    int sent = 0;
    // With no pipe there is nothing to read: the callback never runs and the result is empty.
    EXPECT_EQ(progress_line_reader([&](std::string) { ++sent; }, std::nullopt), "");
    EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace sorvin
