/*
 * Runs the keeper alive check and sweep on the settings folder, for the calling window.
 */
#include "keeper/keeper_commands.hpp"

#include "config/folder.hpp"
#include "keeper/keepers_folder.hpp"

namespace sorvin {

std::vector<std::uint32_t> keepers_alive(const Caller& caller) {
    return keepers_alive_run(settings_folder(), caller.window);
}

std::uint32_t keepers_sweep(std::vector<std::uint32_t> keep, const Caller& caller) {
    return keepers_sweep_run(settings_folder(), caller.window, keep);
}

}  // namespace sorvin
