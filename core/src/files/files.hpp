// Small questions about files that the pages ask: whether paths exist and
// where the person's home folder is.
#pragma once

#include <string>
#include <vector>

namespace sorvin {

// One answer per path, in order: true when an absolute path names something
// that exists (links followed). A relative path is never taken as existing,
// since the core's own working folder means nothing to the page.
std::vector<bool> fs_exists(const std::vector<std::string>& paths);

// The person's home folder: HOME, else the password database, else "".
std::string fs_home();

}  // namespace sorvin
