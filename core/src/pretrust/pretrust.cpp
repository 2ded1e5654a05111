/*
 * Builds the slug for a member's copy from the member's name. The name is trimmed of white space
 * and lower-cased in full Unicode. Each run of characters that are not letters or digits becomes
 * one dash. The result is cut to 40 characters and falls back to "member".
 */
#include "pretrust/pretrust.hpp"

#include "base/text.hpp"
#include "base/unicode.hpp"

namespace sorvin {

namespace {

std::string_view trim_dashes(std::string_view s) {
    while (!s.empty() && s.front() == '-') s.remove_prefix(1);
    while (!s.empty() && s.back() == '-') s.remove_suffix(1);
    return s;
}

}  // namespace

// Example: "  Ana María & Co. " lowers to "ana maría & co.". The loop gives "ana-maría-co-", and
// the trim leaves "ana-maría-co".
std::string member_slug(std::string_view name) {
    const std::string lower = lower_full(trim_white_space(name));
    std::string out;
    bool dash = false;
    for (std::size_t i = 0; i < lower.size();) {
        const std::size_t start = i;
        // utf8_next advances i past one code point, so [start, i) is that character's bytes,
        // copied whole.
        const char32_t c = utf8_next(lower, i);
        if (is_alphanumeric(c)) {
            out.append(lower, start, i - start);
            dash = false;
        } else if (!dash) {
            out.push_back('-');
            dash = true;
        }
    }
    std::string slug(trim_dashes(out));
    // The cut counts characters, not bytes. It can end on a dash, for example after "…-x" is cut
    // just past the dash, hence the second strip below.
    slug = std::string(utf8_first_chars(slug, 40));
    while (!slug.empty() && slug.back() == '-') slug.pop_back();
    // A name of only separators, such as "!!!", leaves nothing, so the fixed word is returned.
    return slug.empty() ? "member" : slug;
}

}  // namespace sorvin
