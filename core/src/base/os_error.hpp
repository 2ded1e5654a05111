// The system's sentence for an error number, as the person reads it.
#pragma once

#include <string>

namespace sorvin {

// "<description> (os error <n>)".
std::string os_error_text(int err);

}  // namespace sorvin
