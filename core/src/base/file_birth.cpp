/*
 * Asks statx for the birth time alone and converts it to nanoseconds, keeping a file that cannot
 * be examined (nothing) apart from one whose birth time is unknown or before 1970 (0).
 */
#include "base/file_birth.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace sorvin {

std::optional<std::uint64_t> file_birth_ns(const std::filesystem::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) != 0) return std::nullopt;
    if ((sx.stx_mask & STATX_BTIME) == 0 || sx.stx_btime.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(sx.stx_btime.tv_sec) * 1'000'000'000ull + sx.stx_btime.tv_nsec;
}

}  // namespace sorvin
