// Pairing, as far as the rest of the program needs it before pairing itself
// is built: the fixed places of remote work on this machine, and the start-up
// steps of the pairing side. Pairing is not built yet: no pair is ever made
// here, so the start-up steps have nothing to do.
#pragma once

#include <filesystem>

#include "base/json.hpp"

namespace sorvin {

// The fixed places of remote work on this machine.
struct RemotePaths {
    std::filesystem::path settings;         // the settings folder
    std::filesystem::path home;             // HOME; empty when unset or not UTF-8
    std::filesystem::path host_key;         // this machine's SSH host public key
    std::filesystem::path authorized_keys;  // ~/.ssh/authorized_keys
};

// Built from the environment and the settings folder; never fails.
RemotePaths remote_paths();

// Removes the one-time lines an earlier pairing left in the authorized-keys
// file that `paths` names.
void once_lines_sweep(const RemotePaths& paths);

// Starts the pairing worker of the settings folder.
void pairing_worker_start(const std::filesystem::path& settings);

// Keeps the window shell for the events of remote work.
void remote_set_app_handle();

// Sends "remote://state" with the status to every page.
void emit_remote_state(const Json& status);

}  // namespace sorvin
