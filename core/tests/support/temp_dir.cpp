/*
 * Gives each TempDir a new, uniquely named folder under the system temporary folder and removes it
 * with everything in it when the object is destroyed. It also holds the plain whole-file read and
 * write helpers that the fixtures use.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sorvin::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "sorvin-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the buffer must be writable, and path_ is
    // set only once the call has succeeded.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Adding owner_all to every entry lets remove_all delete children of folders a test made
        // read-only; errors go into ec, and the iteration stops at the first one.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    // When the file cannot be opened, nothing is copied into the stream and the result is empty.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace sorvin::test
