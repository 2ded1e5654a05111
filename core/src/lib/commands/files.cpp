// The commands of files, editor support and pictures.
#include "lib/commands/rows.hpp"

#include "clipboard/clipboard.hpp"
#include "files/files.hpp"
#include "shots/shots.hpp"

namespace sorvin {

// Each row pairs a command name with its Kind and a wrapped handler. The strings given to wrap
// name the fields the handler takes from the call, so block_snapshot reads left, top, width,
// height, toClipboard and toAgent.
std::vector<Command> file_commands() {
    // Only the home folder and the two clipboard rows are Kind::sync. The filesystem lookups, the
    // snapshot and the system open are Kind::async.
    return {
        {"block_snapshot", Kind::async,
         wrap<block_snapshot>("left", "top", "width", "height", "toClipboard", "toAgent")},
        {"clipboard_count", Kind::sync, wrap<clipboard_count>()},
        {"clipboard_write", Kind::sync, wrap<clipboard_write>("text")},
        {"fs_exists", Kind::async, wrap<fs_exists>("paths")},
        {"fs_find", Kind::async, wrap<fs_find>("path", "query", "limit", "showHidden")},
        {"fs_find_below", Kind::async, wrap<fs_find_below>("bases", "rels")},
        {"fs_home", Kind::sync, wrap<fs_home>()},
        {"fs_is_dir", Kind::async, wrap<fs_is_dir>("path")},
        {"fs_list", Kind::async, wrap<fs_list>("path", "showHidden")},
        {"open_in_system", Kind::async, wrap<open_in_system>("path")},
    };
}

}  // namespace sorvin
