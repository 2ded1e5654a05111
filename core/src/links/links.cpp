#include "links/links.hpp"

#include "config/not_built.hpp"

namespace sorvin {

void links_wire() {
    // The agents' hook files and the command-line tool are not built yet;
    // with nothing to install there is nothing to wire or record.
    not_built("links", "the agents' hook files and the command-line tool");
}

}  // namespace sorvin
