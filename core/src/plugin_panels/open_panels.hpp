// The plug-in panels that are open now: each panel's web view label with the
// id of the plug-in it shows. The command gate reads it for every call of a
// panel; the panel code adds and removes entries as panels open and close.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace sorvin {

struct OpenPanels {
    std::mutex mutex;
    std::map<std::string, std::string> by_label;  // web view label -> plug-in id
};

// The process-wide map; lock its mutex for every read or change.
OpenPanels& open_panels();

}  // namespace sorvin
