// Where keepers' sockets live, the checks on the short folder under /tmp, and
// the page-start commands that find a window's live keepers and end those
// whose blocks are gone.
//
// A block's socket is "<settings>/pty/<session id, ':' as '_'>.sock", or, when
// that path would pass the 103 bytes a socket path may have, the same name in
// "/tmp/sorvin-<euid>/<16 hex digits of the settings path's digest>".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace sorvin {

// The longest socket path the system takes.
inline constexpr std::size_t keeper_socket_path_max = 103;

// The socket path of a block's keeper.
std::filesystem::path keeper_socket_path(const std::filesystem::path& settings, std::string_view session_id);

// The short keepers' folder for a settings folder (nothing is made).
std::filesystem::path keepers_folder(const std::filesystem::path& settings);

struct ListedKeeper {
    std::uint32_t number;
    std::filesystem::path path;
};

// The sockets "<label>_<n>.sock" in one folder (n an unsigned 32-bit decimal,
// "+" allowed first). A folder that cannot be read lists nothing.
std::vector<ListedKeeper> keepers_listed(const std::filesystem::path& folder, std::string_view label);

// Makes one level of the short folder (0700) and accepts it only as a real
// folder of this user's, closing it to 0700 when it is open to others.
Status keepers_folder_check(const std::filesystem::path& folder);

// The window's block numbers whose keepers answer, ascending, no repeats, from
// "<settings>/pty" and the short folder. Sockets that do not answer are removed.
std::vector<std::uint32_t> keepers_alive_run(const std::filesystem::path& settings, std::string_view label);

// Tells every keeper of the window whose number is not kept to end, removes
// its socket, and answers how many keepers were told.
std::uint32_t keepers_sweep_run(const std::filesystem::path& settings, std::string_view label,
                                const std::vector<std::uint32_t>& keep);

}  // namespace sorvin
