// The hand-over of log and team-history lines to a paired workshop's store.
// Until remote work exists there is never a pair, so every line stays local.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sorvin {

// Files the lines for the folder's workshop and answers true, or answers false
// when the folder has no workshop store (the caller then writes locally).
bool desk_store_line_append(const std::filesystem::path& folder, const std::string& file_name,
                            const std::vector<std::string>& lines);

}  // namespace sorvin
