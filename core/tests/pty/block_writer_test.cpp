// The writer's own thread for what a target has not taken yet: it lives no
// longer than the writer.
#include "pty/block_writer.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include "support/app_log.hpp"
#include "support/threads.hpp"

namespace sorvin {
namespace {

// Writes 4 MiB into a socket pair whose far end never reads. The kernel buffer fills, and the rest
// waits on the writer's block-writer thread. Destroying the writer must end that thread and log
// how many bytes were dropped.
TEST(BlockWriter, ItsEndStopsTheThreadWaitingOnATargetThatDoesNotRead) {
    (void)test::app_log_path();
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    OwnedFd far(sv[1]);  // never read
    const std::string id = "main:writer-" + std::to_string(::getpid());
    // Counts taken first, so threads and log lines left by other tests do not skew the checks.
    const std::size_t before = test::threads_named("block-writer");
    const std::string dropped = "[pty] typing into " + id + " ended with the block: ";
    const std::size_t logged = test::log_lines_with(dropped).size();

    auto writer = BlockWriter::over_link(OwnedFd(sv[0]), id);
    // 4u << 20 is 4,194,304 bytes, more than a socket buffer takes at once, so some must be left
    // waiting.
    ASSERT_TRUE(writer->type(std::string(4u << 20, 'p')));
    const std::size_t left = writer->waiting();
    ASSERT_GT(left, 0u);
    EXPECT_TRUE(test::threads_named_at_least("block-writer", before + 1));

    writer.reset();
    EXPECT_TRUE(test::threads_named_at_most("block-writer", before));
    const auto lines = test::log_lines_with(dropped);
    ASSERT_EQ(lines.size(), logged + 1);
    EXPECT_TRUE(lines.back().ends_with(" bytes not taken")) << lines.back();
}

}  // namespace
}  // namespace sorvin
