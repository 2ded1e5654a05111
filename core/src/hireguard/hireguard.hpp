// Home-folder paths: a folder a person typed ("~/work") or one that came from
// another account or machine ("/home/other/work") made usable on this one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvin {

// The text without leading and trailing white space: ASCII controls 9-13, the
// blank, no-break and the other Unicode spaces, line and paragraph separators
// and the byte-order mark (but not U+0085).
std::string space_trim(std::string_view text);

// A trimmed path whose start is "~" or "~/" gets the home folder in its place;
// an empty path is the home folder. "~name/..." stays as it is.
std::string expand_tilde(std::string_view path, std::string_view home);

// A path that is missing here but lies in another user's home folder
// (/home/<name>/..., /Users/<name>/..., /root/...) is moved into `home` when the
// same folder exists there; every other path comes back unchanged.
std::filesystem::path home_folder_checked(const std::filesystem::path& path,
                                          const std::optional<std::filesystem::path>& home);

}  // namespace sorvin
