// The desk's hand-over of its waiting window store to the paired workshop.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace sorvin {

// One attempt to hand the folder's waiting files and lines to the workshop:
// success when nothing is left waiting, otherwise a failure.
Status desk_store_sync(const std::filesystem::path& folder);

}  // namespace sorvin
