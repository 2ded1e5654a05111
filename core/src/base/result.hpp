// Failures are values: a function that can fail returns Result<T>, whose error
// is the sentence a person will read. Nothing throws across a module boundary.
#pragma once

#include <expected>
#include <string>

namespace sorvin {

template <class T>
using Result = std::expected<T, std::string>;

// Success or a sentence, for functions with nothing else to return.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string sentence) {
    return std::unexpected<std::string>(std::move(sentence));
}

inline Status ok() { return {}; }

}  // namespace sorvin
