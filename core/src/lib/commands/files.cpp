// The commands of files, editor support and pictures.
#include "lib/commands/rows.hpp"

#include "clipboard/clipboard.hpp"
#include "files/files.hpp"

namespace sorvin {

std::vector<Command> file_commands() {
    return {
        {"clipboard_count", Kind::sync, wrap<clipboard_count>()},
        {"clipboard_write", Kind::sync, wrap<clipboard_write>("text")},
        {"fs_exists", Kind::async, wrap<fs_exists>("paths")},
        {"fs_find_below", Kind::async, wrap<fs_find_below>("bases", "rels")},
        {"fs_home", Kind::sync, wrap<fs_home>()},
        {"fs_is_dir", Kind::async, wrap<fs_is_dir>("path")},
        {"fs_list", Kind::async, wrap<fs_list>("path", "showHidden")},
        {"open_in_system", Kind::async, wrap<open_in_system>("path")},
    };
}

}  // namespace sorvin
