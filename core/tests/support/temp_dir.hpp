// A fresh folder under the system's temporary folder, removed with its contents.
#pragma once

#include <filesystem>
#include <string>

namespace sorvin::test {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Whole file as bytes ("" when missing).
std::string read_file(const std::filesystem::path& p);
// Writes bytes plainly (for fixtures; not the atomic writer under test).
void write_file(const std::filesystem::path& p, const std::string& bytes);

}  // namespace sorvin::test
