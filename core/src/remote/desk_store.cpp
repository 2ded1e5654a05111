#include "remote/desk_store.hpp"

#include "config/desk_store.hpp"

namespace sorvin {

Status desk_store_sync(const std::filesystem::path& folder) {
    bool empty = false;
    desk_store_visit(folder, [&](DeskStoreState& state) { empty = state.files.empty() && state.lines.empty(); });
    if (empty) return ok();
    // The link to the workshop is not built yet, so what waits cannot go.
    return fail("the workshop cannot be reached: the remote link is not built");
}

}  // namespace sorvin
