// The frame reader and writer over real socket pairs.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "keeper/frame.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

// Two connected ends of one socket. Resetting an OwnedFd closes its end, which is how the tests
// signal the end of the stream.
struct Pair {
    OwnedFd a, b;
};

// EXPECT is used instead of ASSERT because ASSERT cannot be used in a function that returns a
// value.
Pair socket_pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {OwnedFd(fds[0]), OwnedFd(fds[1])};
}

// Builds only the fixed-size head, so tests can claim lengths that no payload follows.
std::string head(char tag, std::uint32_t length) {
    std::string h(keeper_frame_head, '\0');
    keeper_frame_head_put(h.data(), tag, length);
    return h;
}

// The head is one tag byte followed by a 4-byte big-endian length, so 0x01020304 shows as bytes 01
// 02 03 04. Appended frames simply concatenate: (5+3) + (5+0) = 13 bytes.
TEST(KeeperFrame, HeadIsTagThenBigEndianLength) {
    EXPECT_EQ(head('O', 0x01020304), std::string("O\x01\x02\x03\x04", 5));
    EXPECT_EQ(head('K', 0), std::string("K\0\0\0\0", 5));
    std::string out;
    keeper_frame_append(out, 'P', "123");
    keeper_frame_append(out, 'S', "");
    EXPECT_EQ(out, std::string("P\0\0\0\x03" "123" "S\0\0\0\0", 13));
}

// What the reader makes of a stream that ends after the given bytes.
TEST(KeeperFrame, ReaderAnswersWholeFramesOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::pair<char, std::string>> frame;
    };
    // A length above keeper_frame_max is refused even when payload bytes follow. So is 0xffffffff,
    // whose claimed payload is never sent.
    const Case cases[] = {
        {"an empty frame", head('S', 0), std::pair{'S', std::string()}},
        {"a frame with payload", head('W', 5) + "hello", std::pair{'W', std::string("hello")}},
        {"binary payload", head('O', 4) + std::string("\0\xff\n\x1b", 4), std::pair{'O', std::string("\0\xff\n\x1b", 4)}},
        {"nothing at all", "", std::nullopt},
        {"a head cut short", std::string("W\0\0", 3), std::nullopt},
        {"a payload cut short", head('W', 10) + "12345", std::nullopt},
        {"a length one past the cap", head('W', keeper_frame_max + 1) + "x", std::nullopt},
        {"a length of 4 GiB less one", head('W', 0xffffffffu), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = socket_pair();
        ASSERT_TRUE(socket_write_all(p.a.get(), c.bytes));
        // Closing the writing end gives the reader end-of-stream, so a short input ends the read
        // instead of blocking forever.
        p.a.reset();
        auto got = keeper_frame_read(p.b.get());
        ASSERT_EQ(got.has_value(), c.frame.has_value());
        if (got) {
            EXPECT_EQ(got->tag, c.frame->first);
            EXPECT_EQ(got->payload, c.frame->second);
        }
    }
}

// The writer runs on its own thread so the write can proceed while the reader drains the socket.
// The last byte is set to 'z' so a truncated payload cannot compare equal.
TEST(KeeperFrame, ALengthAtTheCapIsReadWhole) {
    auto p = socket_pair();
    std::string payload(keeper_frame_max, 'q');
    payload.back() = 'z';
    std::thread writer([&] { EXPECT_TRUE(keeper_frame_write(p.a.get(), 'W', payload)); });
    auto got = keeper_frame_read(p.b.get());
    writer.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->tag, 'W');
    EXPECT_EQ(got->payload.size(), keeper_frame_max);
    EXPECT_EQ(got->payload, payload);
}

// Writing one byte at a time forces the reader to assemble frames from partial reads. The fourth
// read meets the closed stream and must return nothing.
TEST(KeeperFrame, FramesDrippingInByteByByteComeOutWholeAndInOrder) {
    auto p = socket_pair();
    std::string stream;
    keeper_frame_append(stream, 'P', "4242");
    keeper_frame_append(stream, 'S', "");
    keeper_frame_append(stream, 'O', std::string(3000, 'x'));
    std::thread writer([&] {
        for (char ch : stream) ASSERT_TRUE(socket_write_all(p.a.get(), std::string(1, ch)));
        p.a.reset();
    });
    auto f1 = keeper_frame_read(p.b.get());
    auto f2 = keeper_frame_read(p.b.get());
    auto f3 = keeper_frame_read(p.b.get());
    auto end = keeper_frame_read(p.b.get());
    writer.join();
    ASSERT_TRUE(f1 && f2 && f3);
    EXPECT_EQ(f1->payload, "4242");
    EXPECT_EQ(f2->tag, 'S');
    EXPECT_EQ(f3->payload, std::string(3000, 'x'));
    EXPECT_FALSE(end);
}

// Both the framed writer and the raw writer report a closed peer as false.
TEST(KeeperFrame, WritingToAPeerThatIsGoneFailsWithoutEndingTheProcess) {
    auto p = socket_pair();
    p.b.reset();
    // Without MSG_NOSIGNAL this would raise SIGPIPE and end the test run.
    EXPECT_FALSE(keeper_frame_write(p.a.get(), 'O', "lost"));
    EXPECT_FALSE(socket_write_all(p.a.get(), "lost"));
}

// Errors carry the system's error text. A regular file at the socket path gives "Connection
// refused", not a file-type error.
TEST(KeeperFrame, ConnectAnswersTheSystemsErrorForNoListener) {
    test::TempDir dir;
    auto missing = keeper_socket_connect(dir / "none.sock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");

    test::write_file(dir / "plain", "");
    auto not_socket = keeper_socket_connect(dir / "plain");
    ASSERT_FALSE(not_socket);
    EXPECT_EQ(not_socket.error(), "Connection refused");
}

}  // namespace
}  // namespace sorvin
