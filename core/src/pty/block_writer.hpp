// Where a block's typing goes: the window's own pseudo-terminal or the socket
// to the block's keeper. A write never blocks its caller: what the terminal or
// socket takes at once is written there and then, and the rest waits in order
// on a thread the writer holds, so a large paste into a shell that does not
// read never holds up the window's main thread. Every later write queues
// behind what waits, so nothing overtakes. The thread ends once the target
// has taken everything, or when the writer ends: what the target had not
// taken by then is dropped with a line in the log.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <initializer_list>

#include "base/owned_fd.hpp"
#include "base/result.hpp"

namespace sorvin {

class BlockWriter : public std::enable_shared_from_this<BlockWriter> {
public:
    // Over a pseudo-terminal master (shared with the block's reader, which
    // must then poll before reading: the master is made non-blocking).
    static std::shared_ptr<BlockWriter> over_pty(std::shared_ptr<OwnedFd> master, std::string id);
    // Over a socket to a keeper; the writer owns this descriptor.
    static std::shared_ptr<BlockWriter> over_link(OwnedFd socket, std::string id);

    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // Typing: raw bytes to a pseudo-terminal, W frames to a keeper. The error
    // is the system's text of a write that failed at once; "failed to write
    // whole buffer" when the target took nothing and said no more.
    Status type(std::string_view bytes);

    // One keeper frame (R, K, L), in order with the typing. Link only.
    Status frame(char tag, std::string_view payload);

    bool is_link() const { return link_; }

    // Bytes waiting for the target to take them.
    std::size_t waiting() const;

private:
    BlockWriter(std::shared_ptr<OwnedFd> fd, bool link, std::string id);
    // Writes the parts as one run of bytes: nothing else comes between them.
    Status put(std::initializer_list<std::string_view> parts);
    void drain(std::stop_token stop);
    long write_some(std::string_view bytes, bool& full);

    std::shared_ptr<OwnedFd> fd_;
    bool link_;
    std::string id_;
    mutable std::mutex mutex_;
    std::string queue_;   // bytes not yet taken, in order
    std::size_t head_ = 0;
    bool draining_ = false;
    // Last, so it is stopped and joined before anything it uses goes.
    std::jthread drainer_;
};

}  // namespace sorvin
