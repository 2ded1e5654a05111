#include "lib/input_monitors.hpp"

namespace sorvin {

void input_monitors_install() {
    // The monitors need the window shell's event hooks, which it does not
    // offer yet; until then no real input is recorded and the readers of the
    // last input see none.
}

}  // namespace sorvin
