/*
 * Joins strerror's sentence with the number, so 2 gives "No such file or directory (os error 2)".
 */
#include "base/os_error.hpp"

#include <cstring>

namespace sorvin {

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

}  // namespace sorvin
