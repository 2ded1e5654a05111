/*
 * Moves keeper frames over a Unix stream socket: reading one frame whole with a bounded length,
 * encoding the five-byte head, building frames in memory, and writing them through sendmsg with
 * MSG_NOSIGNAL so a vanished peer gives an error rather than SIGPIPE. Reads loop until the
 * requested bytes have all arrived, writes loop over an iovec array advanced past whatever each
 * sendmsg took, and interrupted calls are retried.
 */
#include "keeper/frame.hpp"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/pseudo_terminal.hpp"

namespace sorvin {

namespace {

// Reads exactly `size` bytes; false on end of stream or an error.
bool read_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::read(fd, out, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero read is end of stream before all bytes came, so a partial frame is never handed
        // back.
        if (n == 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

Status send_all_iov(int fd, iovec* iov, int count) {
    while (count > 0) {
        msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        // A zero-byte send with bytes still left would otherwise loop forever.
        if (n == 0) return fail("failed to write whole buffer");
        auto left = static_cast<std::size_t>(n);
        // Skips the entries sent whole, then trims the first partly sent one; with lengths 5 and
        // 100 and 40 bytes sent, the head is dropped and the payload entry starts 35 bytes in with
        // 65 left. The caller's iovec array is changed in place.
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return ok();
}

}  // namespace

void keeper_frame_head_put(char* out, char tag, std::uint32_t length) {
    out[0] = tag;
    // Big-endian: a length of 300 becomes the bytes 0, 0, 1, 44 after the tag.
    out[1] = static_cast<char>((length >> 24) & 0xff);
    out[2] = static_cast<char>((length >> 16) & 0xff);
    out[3] = static_cast<char>((length >> 8) & 0xff);
    out[4] = static_cast<char>(length & 0xff);
}

std::optional<KeeperFrame> keeper_frame_read(int fd) {
    unsigned char head[keeper_frame_head];
    if (!read_exact(fd, reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    std::uint32_t length = (std::uint32_t{head[1]} << 24) | (std::uint32_t{head[2]} << 16) |
                           (std::uint32_t{head[3]} << 8) | std::uint32_t{head[4]};
    // Checked before the resize, so a bad head never makes the reader allocate.
    if (length > keeper_frame_max) return std::nullopt;
    KeeperFrame frame;
    frame.tag = static_cast<char>(head[0]);
    frame.payload.resize(length);
    // A zero length skips the read and yields an empty payload.
    if (length > 0 && !read_exact(fd, frame.payload.data(), length)) return std::nullopt;
    return frame;
}

void keeper_frame_append(std::string& out, char tag, std::string_view payload) {
    char head[keeper_frame_head];
    // No check against keeper_frame_max here; keeper_frame_read refuses any longer frame built
    // this way.
    keeper_frame_head_put(head, tag, static_cast<std::uint32_t>(payload.size()));
    out.append(head, sizeof head);
    out.append(payload);
}

Status keeper_frame_write(int fd, char tag, std::string_view payload) {
    if (payload.size() > keeper_frame_max) return fail("the frame is longer than a keeper reads");
    char head[keeper_frame_head];
    keeper_frame_head_put(head, tag, static_cast<std::uint32_t>(payload.size()));
    iovec iov[2];
    iov[0] = {head, sizeof head};
    iov[1] = {const_cast<char*>(payload.data()), payload.size()};
    // An empty payload sends the head alone as one entry.
    return send_all_iov(fd, iov, payload.empty() ? 1 : 2);
}

Status socket_write_all(int fd, std::string_view bytes) {
    if (bytes.empty()) return ok();
    iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
    return send_all_iov(fd, &iov, 1);
}

Result<OwnedFd> keeper_socket_connect(const std::filesystem::path& path) {
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The address needs room for a terminating zero, which the memset supplies, so a path filling
    // sun_path exactly is refused.
    if (text.size() >= sizeof addr.sun_path) return fail(errno_text(ENAMETOOLONG));
    std::memcpy(addr.sun_path, text.data(), text.size());
    OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(errno_text(errno));
    bool interrupted = false;
    while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno == EINTR) {
            interrupted = true;
            continue;
        }
        // A connect that a signal interrupted goes on by itself.
        if (interrupted && errno == EISCONN) break;
        return fail(errno_text(errno));
    }
    return fd;
}

}  // namespace sorvin
