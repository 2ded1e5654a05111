#include "plugin_panels/open_panels.hpp"

namespace sorvin {

OpenPanels& open_panels() {
    static OpenPanels panels;
    return panels;
}

}  // namespace sorvin
