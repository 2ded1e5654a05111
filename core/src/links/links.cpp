#include "links/links.hpp"

namespace sorvin {

void links_wire() {
    // The agents' hook files and the command-line tool are not built yet;
    // with nothing to install there is nothing to wire or record.
}

}  // namespace sorvin
