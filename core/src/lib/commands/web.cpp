// The commands of web pages over blocks.
#include "lib/commands/rows.hpp"

#include "web/web.hpp"

namespace sorvin {

std::vector<Command> web_commands() {
    return {
        {"web_alive", Kind::sync, wrap<web_alive>("block")},
        {"web_close", Kind::sync, wrap<web_close>("block")},
        {"web_open", Kind::async, wrap<web_open>("block", "url", "rect", "home")},
        {"web_place", Kind::sync, wrap<web_place>("block", "rect", "shown")},
    };
}

}  // namespace sorvin
