/*
 * Checks a plug-in id against the rule its header gives. When the id fails, the error carries the
 * id as an escaped JSON string, followed by the message.
 */
#include "plugins/plugin_id.hpp"

#include "base/json.hpp"
#include "base/utf8_decode.hpp"

namespace sorvin {

Status plugin_id_valid(std::string_view id) {
    auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // Only the first byte is barred from "_" and "-". The loop below checks every byte, the first
    // included.
    bool ok = !id.empty() && id.size() <= 64 && lower_or_digit(id.front()) && !id.ends_with("-work-kept");
    for (char c : id) ok = ok && (lower_or_digit(c) || c == '_' || c == '-');
    if (ok) return {};
    // utf8_lossy keeps invalid bytes from breaking the JSON text of the message.
    return std::unexpected(json_compact(Json(utf8_lossy(id))) + " is not a plugin id");
}

}  // namespace sorvin
