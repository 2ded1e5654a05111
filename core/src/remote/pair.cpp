#include "remote/pair.hpp"

#include "config/folder.hpp"
#include "ipc/shell.hpp"
#include "base/text.hpp"

namespace sorvin {

RemotePaths remote_paths() {
    RemotePaths p;
    p.settings = settings_folder();
    if (auto home = env_utf8("HOME")) p.home = *home;
    p.host_key = "/etc/ssh/ssh_host_ed25519_key.pub";
    if (!p.home.empty()) p.authorized_keys = p.home / ".ssh" / "authorized_keys";
    return p;
}

void once_lines_sweep(const RemotePaths& paths) {
    // Only a pairing made by this program leaves one-time lines, and no
    // pairing is made yet: there is nothing of ours in the file to remove.
    (void)paths;
}

void pairing_worker_start(const std::filesystem::path& settings) {
    // The worker answers pairing requests, which nothing can send yet.
    (void)settings;
}

void remote_set_app_handle() {
    // Remote work reaches the windows through shell(), which is process-wide;
    // there is no handle to keep.
}

void emit_remote_state(const Json& status) { shell().emit_all("remote://state", status); }

}  // namespace sorvin
