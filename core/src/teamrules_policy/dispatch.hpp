// The table of running dispatches of the rules engine: each entry carries the
// window session text of the request that started it and a shared cancel
// flag, which the running dispatch watches.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace sorvin {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// Adds a running dispatch; answers its id and cancel flag.
std::pair<std::uint64_t, CancelFlag> running_dispatch_add(std::string session);
void running_dispatch_remove(std::uint64_t id);

// Sets the cancel flag of every running dispatch whose session `matches`.
void running_dispatches_cancel_where(const std::function<bool(const std::string& session)>& matches);

}  // namespace sorvin
