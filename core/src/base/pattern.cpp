/*
 * Compiles each std::regex once into an immutable object shared by every copy of a Pattern. make
 * turns a regex_error into a failed Result, and both searches run regex_search directly over the
 * string_view's iterators.
 */
#include "base/pattern.hpp"

#include <regex>

namespace sorvin {

struct Pattern::Compiled {
    std::regex re;
};

Result<Pattern> Pattern::make(std::string_view source, bool ignore_case) {
    auto flags = std::regex::ECMAScript;
    if (ignore_case) flags |= std::regex::icase;
    try {
        return Pattern(std::make_shared<const Compiled>(Compiled{std::regex(source.begin(), source.end(), flags)}));
    } catch (const std::regex_error& e) {
        return fail("the pattern " + std::string(source) + " is not valid: " + e.what());
    }
}

bool Pattern::found_in(std::string_view text) const {
    return std::regex_search(text.begin(), text.end(), compiled_->re);
}

// Element 0 is the whole match, and a group that did not take part becomes "": (a)|(b) searched in
// "b" gives ["b", "", "b"].
std::optional<std::vector<std::string>> Pattern::first_match(std::string_view text) const {
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_search(text.begin(), text.end(), m, compiled_->re)) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(m.size());
    for (const auto& group : m) out.push_back(group.matched ? group.str() : std::string());
    return out;
}

}  // namespace sorvin
