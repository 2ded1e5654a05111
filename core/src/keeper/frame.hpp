// The keeper socket's one message: a tag byte, a 32-bit big-endian payload
// length, the payload. No greeting, no version, nothing between frames. This
// is the only reader and the only writer of frames; the length limit lives
// here and nowhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/owned_fd.hpp"
#include "base/result.hpp"

namespace sorvin {

struct KeeperFrame {
    char tag = 0;
    std::string payload;
};

// The longest payload a reader accepts. The largest frame a keeper sends is
// its scroll-back (262,144 bytes); a window's typing is a paste at most. A
// longer announcement is taken as garbage: the reader gives up instead of
// making room for up to 4 GiB. Writers of larger typing split it into
// several frames.
inline constexpr std::uint32_t keeper_frame_max = 16u * 1024 * 1024;

// The five bytes before a payload.
inline constexpr std::size_t keeper_frame_head = 5;

// Reads one whole frame from a stream socket. Nothing when the stream ends or
// a read fails before the frame is complete, or when the length passes
// keeper_frame_max. Interrupted reads are retried.
std::optional<KeeperFrame> keeper_frame_read(int fd);

// Writes a frame's head (tag and big-endian length) into five bytes.
void keeper_frame_head_put(char* out, char tag, std::uint32_t length);

// Appends one frame's bytes to `out`.
void keeper_frame_append(std::string& out, char tag, std::string_view payload);

// Writes one frame whole (head and payload in one go, partial writes
// continued). A peer that has gone away is an error, never a SIGPIPE.
Status keeper_frame_write(int fd, char tag, std::string_view payload);

// Writes bytes whole to a socket, without SIGPIPE.
Status socket_write_all(int fd, std::string_view bytes);

// Connects a Unix stream socket to the path; the descriptor, or the system's
// error text (the socket is closed again on failure).
Result<OwnedFd> keeper_socket_connect(const std::filesystem::path& path);

}  // namespace sorvin
