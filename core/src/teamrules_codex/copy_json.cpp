/*
 * Builds the JSON object for a Copy, with its paths converted lossily to UTF-8.
 */
#include "base/utf8_decode.hpp"
#include "teamrules_codex/managed_codex.hpp"
#include "teamrules_policy/bring_back.hpp"

namespace sorvin {

Json write_copy_json(const Copy& copy) {
    Json out = {{"path", utf8_lossy(copy.path.native())},
                {"branch", copy.branch},
                {"root", utf8_lossy(copy.root.native())},
                {"trusted", copy.trusted}};
    // When host is unset the key is left out, not written as null.
    if (copy.host) out["host"] = *copy.host;
    return out;
}

}  // namespace sorvin
