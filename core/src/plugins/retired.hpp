// The plug-ins folder and the clean-up of retired plug-ins that every start
// runs on a thread of its own.
#pragma once

#include <filesystem>

namespace sorvin {

// The settings folder's "plugins".
std::filesystem::path plugins_dir();

// Deletes the retired plug-ins found in `folder` and logs what it did; never
// fails its caller. No plug-in has been retired yet, so there is nothing to do.
void remove_retired_plugins(const std::filesystem::path& folder);

}  // namespace sorvin
