// Regular expressions behind one door: <regex> is slow to compile into every
// file that includes it, so the core reaches it only through here.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace sorvin {

class Pattern {
public:
    // An ECMAScript pattern; fails with "the pattern <source> is not valid: <why>".
    static Result<Pattern> make(std::string_view source, bool ignore_case = false);

    // Whether the pattern matches somewhere in `text`.
    bool found_in(std::string_view text) const;

    // The first match in `text`: the whole match, then every group in order
    // ("" for a group that took no part); nothing when there is no match.
    std::optional<std::vector<std::string>> first_match(std::string_view text) const;

private:
    struct Compiled;
    explicit Pattern(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;  // shared read-only: a Pattern is cheap to copy and thread-safe
};

}  // namespace sorvin
