// Every failure of remote work is one value: a class out of a fixed list, the
// host it concerns and the few texts its sentence needs. The sentence is made
// here, once, so every layer shows the same words for the same trouble.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvin {

// A class word ("off", "refused", "full", "unreachable", "timeout", ...), the
// host it concerns (may be empty) and its parts.
struct RemoteError {
    std::string cls;
    std::string host;
    std::vector<std::string> parts;
};

RemoteError remote_error_new(std::string cls, std::string host, std::vector<std::string> parts);

// The sentence for the person. Never fails: an unknown class reads as "refused".
std::string remote_error_words(const RemoteError& e);

// The failure text of a command: compact JSON with exactly host, parts, remote
// and words, in that order.
std::string remote_error_value(const RemoteError& e);

// Whether `cls` is one of the seventeen class words.
bool remote_error_class_known(std::string_view cls);

}  // namespace sorvin
