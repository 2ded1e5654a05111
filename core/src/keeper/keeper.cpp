#include "keeper/keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "keeper/frame.hpp"
#include "base/pseudo_terminal.hpp"
#include "base/text.hpp"

namespace sorvin {

namespace fs = std::filesystem;

void ScrollBack::append(std::string_view bytes) {
    if (bytes.size() >= limit_) {
        data_.assign(bytes.substr(bytes.size() - limit_));
        return;
    }
    if (data_.capacity() < 2 * limit_) data_.reserve(2 * limit_);
    data_.append(bytes);
    if (data_.size() > 2 * limit_) data_.erase(0, data_.size() - limit_);
}

std::string_view ScrollBack::view() const {
    std::string_view all(data_);
    return all.size() > limit_ ? all.substr(all.size() - limit_) : all;
}

std::string exit_code_text(std::int32_t code) { return std::to_string(code); }

namespace {

std::optional<std::uint16_t> u16_parse(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    unsigned value = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (err != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<ResizeArgs> keeper_resize_parse(std::string_view payload) {
    if (!is_utf8(payload)) return std::nullopt;
    auto comma = payload.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    auto cols = u16_parse(payload.substr(0, comma));
    auto rows = u16_parse(payload.substr(comma + 1));
    if (!cols || !rows) return std::nullopt;
    return ResizeArgs{*cols, *rows};
}

namespace {

// One window connection. The output thread may still hold it for a moment
// after the main thread is done with it; the descriptor closes with the last
// holder, so its number is never reused under a writer.
struct Connection {
    explicit Connection(OwnedFd f) : fd(std::move(f)) {}
    OwnedFd fd;
    bool dead = false;  // under KeeperState::send_lock
};

struct KeeperState {
    int master = -1;
    PtyChild child;
    OwnedFd wake_write;

    // The scroll-back, the attached connection and the exit record change
    // together: a connection is attached in the same step that snapshots the
    // scroll-back, so every byte of output goes either into that snapshot or
    // into an O frame to it, never both and never neither.
    std::mutex back_lock;
    ScrollBack back;
    std::shared_ptr<Connection> attached;
    bool exited = false;
    int code = 0;

    // Orders the writes on a connection: the opening frames, then O frames,
    // then X.
    std::mutex send_lock;

    OwnedFd master_owner;
};

// Marks a connection whose write failed: no more output goes to it, and the
// main thread's read on it ends.
void connection_drop(KeeperState& st, const std::shared_ptr<Connection>& conn) {
    conn->dead = true;
    ::shutdown(conn->fd.get(), SHUT_RDWR);
    std::lock_guard back(st.back_lock);
    if (st.attached == conn) st.attached.reset();
}

void keeper_output_pump(std::shared_ptr<KeeperState> st) {
    // Room for the frame head before the bytes, so each read goes out as one
    // write without a copy.
    char buffer[keeper_frame_head + 8192];
    while (true) {
        auto got = pty_read(st->master, std::span<char>(buffer + keeper_frame_head, 8192));
        if (!got || *got == 0) break;
        std::size_t n = *got;
        // The terminal hands over at most a few KiB per read; what is already
        // waiting goes into the same frame, so a stream of output costs the
        // window half the wake-ups. Nothing here waits for more.
        int waiting = 0;
        while (n < 8192 && ::ioctl(st->master, FIONREAD, &waiting) == 0 && waiting > 0) {
            auto more = pty_read(st->master, std::span<char>(buffer + keeper_frame_head + n, 8192 - n));
            if (!more || *more == 0) break;
            n += *more;
        }
        std::shared_ptr<Connection> to;
        {
            std::lock_guard back(st->back_lock);
            st->back.append(std::string_view(buffer + keeper_frame_head, n));
            to = st->attached;
        }
        if (!to) continue;
        std::lock_guard send(st->send_lock);
        if (to->dead) continue;
        keeper_frame_head_put(buffer, 'O', static_cast<std::uint32_t>(n));
        if (!socket_write_all(to->fd.get(), std::string_view(buffer, keeper_frame_head + n))) connection_drop(*st, to);
    }

    auto waited = st->child.wait();
    int code = waited ? *waited : 0;
    std::shared_ptr<Connection> to;
    {
        std::lock_guard back(st->back_lock);
        st->exited = true;
        st->code = code;
        to = st->attached;
    }
    if (to) {
        std::lock_guard send(st->send_lock);
        if (!to->dead) (void)keeper_frame_write(to->fd.get(), 'X', exit_code_text(code));
    }
    // The accept loop waits on this pipe beside the socket, so it notices the
    // end even when the socket file has been removed from outside.
    char one = 1;
    while (::write(st->wake_write.get(), &one, 1) < 0 && errno == EINTR) {
    }
}

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

// Removes the socket file only while it is still ours: once it has been
// removed from outside, a new keeper may have bound the same path.
void socket_remove(const std::string& path, FileId ours) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (st.st_dev == ours.dev && st.st_ino == ours.ino) ::unlink(path.c_str());
}

struct Listener {
    OwnedFd fd;
    FileId id;
};

Result<Listener> socket_listen(const std::string& path) {
    sockaddr_un addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        return fail(fmt::format("the socket path {} is longer than the system takes", path));
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    Listener l;
    l.fd.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!l.fd) return fail(fmt::format("no socket could be made: {}", errno_text(errno)));
    if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        return fail(fmt::format("the socket {} could not be bound: {}", path, errno_text(errno)));
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) l.id = {st.st_dev, st.st_ino};
    if (::listen(l.fd.get(), SOMAXCONN) != 0) {
        socket_remove(path, l.id);
        return fail(fmt::format("the socket {} could not listen: {}", path, errno_text(errno)));
    }
    return l;
}

enum class Served { ended, kill };

// Reads the window's frames until its connection ends or it sends K.
Served connection_serve(KeeperState& st, int fd, bool& start_line) {
    while (auto frame = keeper_frame_read(fd)) {
        switch (frame->tag) {
            case 'W':
                if (!fd_write_all(st.master, frame->payload)) return Served::ended;
                break;
            case 'R':
                if (auto size = keeper_resize_parse(frame->payload)) {
                    (void)pty_resize(st.master, PtySize{size->cols, size->rows});
                }
                break;
            case 'L':
                start_line = true;
                break;
            case 'K':
                return Served::kill;
            default:
                break;
        }
    }
    return Served::ended;
}

}  // namespace

Status keeper_serve(const std::string& socket_path, const std::string& shell,
                    const std::vector<std::string>& shell_args, const std::optional<std::string>& cwd,
                    std::uint16_t cols, std::uint16_t rows, bool lines) {
    // A window that goes away while the keeper writes must cost a connection,
    // never the keeper.
    ::signal(SIGPIPE, SIG_IGN);
    // The keeper must outlive the window: out of its process group and
    // session, a Ctrl-C or a hang-up of the terminal the window was started
    // from does not reach the shells it keeps.
    (void)::setsid();

    fs::path sock(socket_path);
    if (sock.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(sock.parent_path(), ec);
        if (ec) {
            return fail(fmt::format("the socket's folder {} could not be made: {}", sock.parent_path().string(),
                                    ec.message()));
        }
    }
    ::unlink(socket_path.c_str());
    auto listener = socket_listen(socket_path);
    if (!listener) return fail(listener.error());
    auto give_up = [&](std::string why) {
        socket_remove(socket_path, listener->id);
        return fail(std::move(why));
    };

    auto pty = Pty::open(PtySize{cols, rows});
    if (!pty) return give_up(pty.error());
    PtyCommand command(shell);
    for (const auto& a : shell_args) command.arg(a);
    if (cwd && !cwd->empty()) command.set_cwd(*cwd);
    command.env_remove("SORVIN_KEEPER_LINES");
    auto child = pty->spawn(command);
    if (!child) return give_up(child.error());

    auto st = std::make_shared<KeeperState>();
    st->master_owner = pty->take_master();
    st->master = st->master_owner.get();
    const pid_t pid = child->pid();
    st->child = std::move(*child);
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) {
        (void)st->child.hang_up();
        return give_up(fmt::format("no wake-up pipe could be made: {}", errno_text(errno)));
    }
    OwnedFd wake_read(wake[0]);
    st->wake_write.reset(wake[1]);

    try {
        std::thread(keeper_output_pump, st).detach();
    } catch (const std::system_error& e) {
        (void)st->child.hang_up();
        return give_up(fmt::format("the output thread could not start: {}", e.what()));
    }

    const std::string pid_text = std::to_string(pid > 0 ? pid : 0);
    bool start_line = false;
    bool attached_before = false;
    while (true) {
        pollfd fds[2] = {{listener->fd.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents != 0) break;
        if ((fds[0].revents & POLLIN) == 0) continue;
        OwnedFd accepted(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!accepted) continue;
        auto conn = std::make_shared<Connection>(std::move(accepted));

        bool ended = false;
        int code = 0;
        bool opened = false;
        {
            std::lock_guard send(st->send_lock);
            std::string opening;
            {
                std::lock_guard back(st->back_lock);
                std::string_view kept = st->back.view();
                opening.reserve(4 * keeper_frame_head + pid_text.size() + 2 + kept.size());
                keeper_frame_append(opening, 'P', pid_text);
                if (lines) keeper_frame_append(opening, 'L', start_line ? "1" : "0");
                if (attached_before) {
                    keeper_frame_append(opening, 'S', kept);
                } else {
                    keeper_frame_append(opening, 'S', "");
                    if (!kept.empty()) keeper_frame_append(opening, 'O', kept);
                }
                ended = st->exited;
                code = st->code;
                if (!ended) st->attached = conn;
            }
            opened = socket_write_all(conn->fd.get(), opening).has_value();
            if (!opened) {
                conn->dead = true;
                std::lock_guard back(st->back_lock);
                if (st->attached == conn) st->attached.reset();
            } else if (ended) {
                (void)keeper_frame_write(conn->fd.get(), 'X', exit_code_text(code));
                attached_before = true;
                continue;
            }
        }

        // A connection that could not take the opening frames may still have
        // sent frames before it went: a sweep writes its K and closes at once.
        Served how = connection_serve(*st, conn->fd.get(), start_line);
        if (how == Served::kill) {
            (void)st->child.hang_up();
            socket_remove(socket_path, listener->id);
            return ok();
        }
        // Unblocks an output write stuck on a window that stopped reading.
        ::shutdown(conn->fd.get(), SHUT_RDWR);
        {
            std::lock_guard send(st->send_lock);
            conn->dead = true;
        }
        {
            std::lock_guard back(st->back_lock);
            if (st->attached == conn) st->attached.reset();
        }
        if (opened) attached_before = true;
    }
    socket_remove(socket_path, listener->id);
    return ok();
}

}  // namespace sorvin
