// TCP ports on which processes listen, read from the kernel's own tables:
// a process's descriptors under /proc/<pid>/fd and the listening sockets of
// /proc/net/tcp and /proc/net/tcp6. No outside program is run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sorvin {

// Every listening port of the first pid (in the order of its descriptors),
// then those of the next, and so on. Repeats stay: an IPv4 and an IPv6
// socket on one port give it twice. A pid that is gone or may not be
// examined gives nothing; port 0 is never given.
std::vector<std::uint16_t> listening_ports_of(std::span<const std::uint32_t> pids);

// The same ports sorted ascending, without repeats.
std::vector<std::uint16_t> pids_listening_ports(std::span<const std::uint32_t> pids);

}  // namespace sorvin
