// A director's request for a hire on a workshop, as the desk checks it before
// anything is sent.
#pragma once

#include <optional>
#include <string>

#include "remote/blocks.hpp"
#include "base/json.hpp"

namespace sorvin {

// Checks the request's fields (agent, name, mode, project, block) for the pair
// `key`; nothing when it may go on, else the remote error to fail with.
// Hosted directors are not built yet: every request is answered "notbuilt".
std::optional<RemoteError> director_args_check(const std::string& key, const Json& ask);

}  // namespace sorvin
