// Fixtures for the settings archive, sync and restore tests: a folder's whole
// content as one comparable value, file times set to the nanosecond, and ZIP
// files made by hand (through the same library) to feed a restore anything.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace sorvin::test {

// Every entry below `root` by relative path: a file's bytes, "<folder>" for a
// folder, "<link>" for a link.
inline std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (it->is_symlink()) out[rel] = "<link>";
        else if (it->is_directory()) out[rel] = "<folder>";
        else out[rel] = read_file(it->path());
    }
    return out;
}

inline void mtime_set(const std::filesystem::path& p, std::time_t sec, long nsec = 0) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

inline struct timespec mtime_of(const std::filesystem::path& p) {
    struct stat st{};
    ::stat(p.c_str(), &st);
    return st.st_mtim;
}

struct ZipItem {
    std::string name;
    std::string content;
    std::optional<mode_t> unix_mode{};  // e.g. S_IFLNK | 0777 for a link
};

// A ZIP file holding exactly `items`, whatever their names.
inline void zip_make(const std::filesystem::path& target, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* za = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!za) return;
    for (const auto& item : items) {
        zip_source_t* src = zip_source_buffer(za, item.content.data(), item.content.size(), 0);
        const zip_int64_t i = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
        if (i >= 0 && item.unix_mode)
            zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(*item.unix_mode) << 16);
    }
    zip_close(za);
}

}  // namespace sorvin::test
