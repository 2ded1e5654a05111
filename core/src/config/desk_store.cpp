#include "config/desk_store.hpp"

namespace sorvin {

bool desk_store_line_append(const std::filesystem::path&, const std::string&,
                            const std::vector<std::string>&) {
    // No workshop pair can exist yet: the window's store always lives here.
    return false;
}

}  // namespace sorvin
