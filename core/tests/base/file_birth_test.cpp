/*
 * Checks that file_birth_ns gives a new file a birth time in nanoseconds since the epoch that
 * falls between just before the write and just after it, that zero stands for a file system that
 * keeps no birth time, and that a missing file gives no value at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/file_birth.hpp"
#include "support/temp_dir.hpp"

using namespace sorvin;

TEST(FileBirth, AFreshFileIsBornNowOrTheFileSystemKeepsNoBirthTime) {
    test::TempDir dir;
    const auto ns = [] {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    const std::uint64_t before = ns() - 2'000'000'000ull;  // file system clocks may run a tick behind
    test::write_file(dir / "f", "x");
    const std::uint64_t after = ns();
    auto born = file_birth_ns(dir / "f");
    ASSERT_TRUE(born);
    // A zero birth time is the no-birth-time answer, so the bounds are checked only when a real
    // time came back.
    if (*born != 0) {
        EXPECT_GE(*born, before);
        EXPECT_LE(*born, after);
    }
    EXPECT_FALSE(file_birth_ns(dir / "missing"));
}
