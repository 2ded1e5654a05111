/*
 * Sends a block's typing and keeper frames to one descriptor without blocking. put writes straight
 * through while nothing waits and queues whatever the target does not take. A drainer thread,
 * started when needed, polls the descriptor and writes the queue in 64 KiB pieces until it is
 * empty or the writer stops. queue_, head_ and draining_ change only under mutex_, and the bytes
 * from head_ to the queue's end are exactly what waits.
 */
#include "pty/block_writer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "config/log.hpp"
#include "keeper/frame.hpp"
#include "base/pseudo_terminal.hpp"
#include "base/thread.hpp"

namespace sorvin {

std::shared_ptr<BlockWriter> BlockWriter::over_pty(std::shared_ptr<OwnedFd> master, std::string id) {
    // Non-blocking, so a write into a shell that does not read returns EAGAIN instead of holding
    // the caller; when the flags cannot be read they are left alone.
    if (master && master->valid()) {
        int flags = ::fcntl(master->get(), F_GETFL);
        if (flags >= 0) ::fcntl(master->get(), F_SETFL, flags | O_NONBLOCK);
    }
    return std::shared_ptr<BlockWriter>(new BlockWriter(std::move(master), false, std::move(id)));
}

std::shared_ptr<BlockWriter> BlockWriter::over_link(OwnedFd socket, std::string id) {
    return std::shared_ptr<BlockWriter>(
        new BlockWriter(std::make_shared<OwnedFd>(std::move(socket)), true, std::move(id)));
}

BlockWriter::BlockWriter(std::shared_ptr<OwnedFd> fd, bool link, std::string id)
    : fd_(std::move(fd)), link_(link), id_(std::move(id)) {}

BlockWriter::~BlockWriter() = default;

// Answers the bytes taken, 0 with `full` set when the target would block, or a negative count with
// errno set; an interrupted call is retried.
long BlockWriter::write_some(std::string_view bytes, bool& full) {
    full = false;
    for (;;) {
        // A socket send asks for no blocking on each call, and MSG_NOSIGNAL makes a closed peer an
        // error rather than a SIGPIPE.
        ssize_t n = link_ ? ::send(fd_->get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::write(fd_->get(), bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            full = true;
            return 0;
        }
        return n;
    }
}

Status BlockWriter::type(std::string_view bytes) {
    if (!link_) return put({bytes});
    // A keeper reads frames up to a ceiling; a longer paste goes as several.
    while (!bytes.empty()) {
        // Each piece is at most keeper_frame_max bytes: a paste of two and a half times that goes
        // as three W frames, and an empty text sends none.
        std::string_view piece = bytes.substr(0, keeper_frame_max);
        if (auto sent = frame('W', piece); !sent) return sent;
        bytes.remove_prefix(piece.size());
    }
    return ok();
}

Status BlockWriter::frame(char tag, std::string_view payload) {
    char head[keeper_frame_head];
    // The head carries the tag and payload length; head and payload are two parts of one put, so
    // no other write lands between them, and an empty payload (a K frame) sends the head alone.
    keeper_frame_head_put(head, tag, static_cast<std::uint32_t>(payload.size()));
    return put({std::string_view(head, sizeof head), payload});
}

std::size_t BlockWriter::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size() - head_;
}

Status BlockWriter::put(std::initializer_list<std::string_view> parts) {
    std::lock_guard lock(mutex_);
    if (!fd_ || !fd_->valid()) return fail("the block's terminal is closed");
    auto part = parts.begin();
    std::string_view rest;
    // Only with nothing waiting may parts go straight out; otherwise they would overtake queued
    // bytes, so they are all appended.
    if (head_ == queue_.size()) {
        queue_.clear();
        head_ = 0;
        // Straight to the target while it takes them; the first part it does
        // not take whole starts the queue.
        for (; part != parts.end(); ++part) {
            if (part->empty()) continue;
            bool full = false;
            long n = write_some(*part, full);
            if (n < 0) return fail(errno_text(errno));
            // Nothing taken while the target is not even full: it will take nothing.
            if (n == 0 && !full) return fail("failed to write whole buffer");
            if (static_cast<std::size_t>(n) < part->size()) {
                rest = part->substr(static_cast<std::size_t>(n));
                ++part;
                break;
            }
        }
        if (rest.empty() && part == parts.end()) return ok();
    }
    queue_.append(rest);
    for (; part != parts.end(); ++part) queue_.append(*part);
    if (!draining_) {
        draining_ = true;
        // The previous drainer left its loop when it cleared draining_.
        if (drainer_.joinable()) drainer_.join();
        auto started = loop_start("block-writer", [this](std::stop_token stop) { drain(std::move(stop)); });
        if (!started) {
            draining_ = false;
            return fail("the text could not be written to the shell: " + started.error());
        }
        drainer_ = std::move(*started);
    }
    return ok();
}

void BlockWriter::drain(std::stop_token stop) {
    constexpr std::size_t piece = 1 << 16;
    // The writer's end wakes the poll below at once.
    OwnedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::stop_callback on_stop(stop, [&wake] {
        const std::uint64_t one = 1;
        if (wake) (void)!::write(wake.get(), &one, sizeof one);
    });
    for (;;) {
        pollfd p[2] = {{fd_->get(), POLLOUT, 0}, {wake ? wake.get() : -1, POLLIN, 0}};
        int pr = ::poll(p, 2, 1000);
        if (stop.stop_requested()) {
            std::lock_guard lock(mutex_);
            if (head_ < queue_.size()) {
                write_log_line(fmt::format("[pty] typing into {} ended with the block: {} bytes not taken", id_,
                                           queue_.size() - head_));
            }
            queue_.clear();
            head_ = 0;
            draining_ = false;
            return;
        }
        if (pr < 0 && errno != EINTR) {
            // Nothing sensible to wait on: drop what waits.
            std::lock_guard lock(mutex_);
            queue_.clear();
            head_ = 0;
            draining_ = false;
            return;
        }
        std::lock_guard lock(mutex_);
        // The normal end: everything queued has been taken, so the next put writes straight
        // through again.
        if (head_ == queue_.size()) {
            queue_.clear();
            head_ = 0;
            draining_ = false;
            return;
        }
        // A timeout or interrupted poll loops back to the stop and empty checks; POLLERR or
        // POLLHUP still tries the write, whose failure ends the loop below.
        if (pr <= 0 || (p[0].revents == 0)) continue;
        std::string_view rest = std::string_view(queue_).substr(head_);
        bool full = false;
        long n = write_some(rest.substr(0, piece), full);
        if (n < 0 || (n == 0 && !full)) {
            write_log_line(fmt::format("[pty] typing into {} stopped: {}", id_,
                                       n < 0 ? errno_text(errno) : std::string("the terminal went away")));
            queue_.clear();
            head_ = 0;
            draining_ = false;
            return;
        }
        head_ += static_cast<std::size_t>(n);
        // Keep the buffer from growing without end while a slow shell reads.
        if (head_ > (1u << 20) && head_ * 2 > queue_.size()) {
            queue_.erase(0, head_);
            head_ = 0;
        }
    }
}

}  // namespace sorvin
