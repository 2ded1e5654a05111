#include "base/json.hpp"
#include "base/json_read.hpp"

#include <fmt/format.h>

namespace sorvin {

std::string json_pretty(const Json& value) {
    // Invalid UTF-8 inside a string is replaced rather than thrown on: a person's
    // odd bytes must not make a save fail.
    std::string text = value.dump(2, ' ', false, Json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

std::string json_compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> json_parse(std::string_view text) {
    Json parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded()) {
        // Parse again with exceptions only to learn where it failed; the cost
        // is paid on the error path alone.
        try {
            Json again = Json::parse(text);
            (void)again;
        } catch (const Json::parse_error& e) {
            std::string what = e.what();
            // Drop the library's "[json.exception.parse_error.101] " tag.
            auto tag_end = what.find("] ");
            return fail(tag_end == std::string::npos ? what : what.substr(tag_end + 2));
        }
        return fail("the text is not JSON");
    }
    return parsed;
}

const Json* json_at(const Json& value, std::initializer_list<std::string_view> keys) {
    const Json* at = &value;
    for (auto key : keys) {
        if (!at->is_object()) return nullptr;
        auto it = at->find(key);
        if (it == at->end()) return nullptr;
        at = &*it;
    }
    return at;
}

const Json& json_member(const Json& value, std::string_view key) {
    static const Json null;
    if (!value.is_object()) return null;
    auto it = value.find(key);
    return it == value.end() ? null : *it;
}

std::string_view json_string_text(const Json& value) {
    return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

const std::string* json_text_member(const Json& value, std::string_view key) {
    const Json& member = json_member(value, key);
    return member.is_string() ? &member.get_ref<const std::string&>() : nullptr;
}

bool json_true(const Json& value) { return value.is_boolean() && value.get<bool>(); }

void json_merge_patch(Json& target, const Json& patch) {
    if (!target.is_object() || !patch.is_object()) {
        target = patch;
        return;
    }
    for (const auto& [key, value] : patch.items()) {
        auto it = target.find(key);
        if (it == target.end()) target[key] = value;
        else json_merge_patch(*it, value);
    }
}

}  // namespace sorvin
