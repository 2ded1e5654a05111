#include "keeper/keeper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "keeper/frame.hpp"
#include "keeper/kept_output.hpp"
#include "base/pseudo_terminal.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"

namespace sorvin {

namespace fs = std::filesystem;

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

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
};

// Removes the socket file only while it is still ours: once it has been
// removed from outside, a new keeper may have bound the same path.
bool socket_ours(const std::string& path, FileId ours) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && st.st_dev == ours.dev && st.st_ino == ours.ino;
}

void socket_remove(const std::string& path, FileId ours) {
    if (socket_ours(path, ours)) ::unlink(path.c_str());
}

// One window connection. The output thread may still hold it for a moment
// after the main thread is done with it; the descriptor closes with the last
// holder, so its number is never reused under a writer.
struct Connection {
    explicit Connection(OwnedFd f) : fd(std::move(f)) {}
    OwnedFd fd;
    bool dead = false;  // under KeeperState::send_lock
};

struct KeeperState {
    KeeperState(std::uint16_t cols, std::uint16_t rows) : back(cols, rows, keeper_scrollback_limit) {
        back.set_helper(true);
    }

    int master = -1;
    PtyChild child;
    OwnedFd wake_write;

    // The scroll-back, the attached connection and the exit record change
    // together: a connection is attached in the same step that snapshots the
    // scroll-back, so every byte of output goes either into that snapshot or
    // into an O frame to it, never both and never neither.
    std::mutex back_lock;
    KeptOutput back;
    // Wakes the state thread when dropped output waits for it, and those
    // waiting for its work to come back.
    std::condition_variable_any back_work;
    std::shared_ptr<Connection> attached;
    bool exited = false;
    int code = 0;
    // The socket's path and identity: the shell's end removes the file at
    // once, so that a window coming back after it starts a fresh shell
    // instead of reaching a keeper on its way out.
    std::string socket_path;
    FileId socket_id;
    // Whether a window ever had its opening frames (under back_lock): a
    // shell that ends before that keeps the socket for the window that is
    // on its way, which must hear what the shell said and its code.
    bool ever_opened = false;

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

// Takes the output that leaves the kept bytes into the terminal state at the
// cut. It runs beside the output thread, outside the lock, so the relay of
// output never waits for the terminal's interpretation of it.
void keeper_state_pump(std::shared_ptr<KeeperState> st, std::stop_token stop) {
    while (true) {
        KeptOutput::Work work;
        {
            std::unique_lock back(st->back_lock);
            if (!st->back_work.wait(back, stop, [&] { return st->back.work_wanted(); })) return;
            work = st->back.work_take();
        }
        const std::uint64_t cut = st->back.work_do(work);
        {
            std::lock_guard back(st->back_lock);
            st->back.work_done(work, cut);
        }
        st->back_work.notify_all();
    }
}

// The shell's end: its code is kept for the windows and sent to the attached one.
void keeper_output_end(KeeperState* st) {
    auto waited = st->child.wait();
    int code = waited ? *waited : 0;
    std::shared_ptr<Connection> to;
    {
        std::lock_guard back(st->back_lock);
        st->exited = true;
        st->code = code;
        to = st->attached;
        // Removed before the window can hear of the end: a spawn that follows
        // the exit event never reaches this keeper.
        if (st->ever_opened) socket_remove(st->socket_path, st->socket_id);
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

void keeper_output_pump(std::shared_ptr<KeeperState> st, std::stop_token stop) {
    // The keeper's end wakes the wait for output below at once.
    // Without a wake-up descriptor the wait looks at the stop request often.
    OwnedFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    std::stop_callback on_stop(stop, [&wake] {
        const std::uint64_t one = 1;
        if (wake) (void)!::write(wake.get(), &one, sizeof one);
    });
    // Room for the frame head before the bytes, so each read goes out as one
    // write without a copy.
    char buffer[keeper_frame_head + 8192];
    while (true) {
        pollfd ready[2] = {{st->master, POLLIN, 0}, {wake ? wake.get() : -1, POLLIN, 0}};
        const int polled = ::poll(ready, 2, wake ? -1 : 100);
        // Ended by the keeper (a kill): nobody waits for the shell's code.
        if (stop.stop_requested()) return;
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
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
        bool work = false;
        {
            std::lock_guard back(st->back_lock);
            st->back.append(std::string_view(buffer + keeper_frame_head, n));
            work = st->back.work_wanted();
            to = st->attached;
        }
        if (work) st->back_work.notify_all();
        if (!to) continue;
        std::lock_guard send(st->send_lock);
        if (to->dead) continue;
        keeper_frame_head_put(buffer, 'O', static_cast<std::uint32_t>(n));
        if (!socket_write_all(to->fd.get(), std::string_view(buffer, keeper_frame_head + n))) connection_drop(*st, to);
    }
    keeper_output_end(st.get());
}

// The keeper's two pumps. Their end asks both to stop and lets go of the
// attached window first, so an output write stuck on a window that stopped
// reading comes loose before the wait.
struct Pumps {
    std::shared_ptr<KeeperState> st;
    std::vector<std::jthread> threads;

    ~Pumps() {
        for (auto& t : threads) t.request_stop();
        std::shared_ptr<Connection> attached;
        {
            std::lock_guard back(st->back_lock);
            attached = st->attached;
        }
        if (attached) ::shutdown(attached->fd.get(), SHUT_RDWR);
        threads.clear();
    }
};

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

// How long a keeper whose shell ended before any window attached waits for
// one: the window that started it connects within milliseconds and must be
// told what the shell said and its code; a keeper nobody comes to ends.
constexpr int first_window_wait_ms = 10'000;

// A frame begun but not finished for this long ends its connection, so a
// client that stalls mid-frame cannot hold the keeper's main thread.
constexpr int frame_timeout_s = 5;

enum class Served { more, ended, kill };

// Reads one of the window's frames and acts on it.
Served frame_serve(KeeperState& st, int fd, bool& start_line) {
    auto frame = keeper_frame_read(fd);
    if (!frame) return Served::ended;
    switch (frame->tag) {
        case 'W':
            if (!fd_write_all(st.master, frame->payload)) return Served::ended;
            break;
        case 'R':
            if (auto size = keeper_resize_parse(frame->payload)) {
                // The kept output notes the resize where it falls among the
                // bytes before the shell hears of it and draws anew.
                {
                    std::lock_guard back(st.back_lock);
                    st.back.resize(size->cols, size->rows);
                }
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
    return Served::more;
}

// Lets go of the attached connection: no more output goes to it, and a
// write stuck on a window that stopped reading comes loose.
void connection_end(KeeperState& st, const std::shared_ptr<Connection>& conn) {
    ::shutdown(conn->fd.get(), SHUT_RDWR);
    {
        std::lock_guard send(st.send_lock);
        conn->dead = true;
    }
    std::lock_guard back(st.back_lock);
    if (st.attached == conn) st.attached.reset();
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
    // The shell first, the socket after: a window that reaches the socket
    // knows the shell runs, and one that never reaches it hears why from
    // the keeper's standard error.
    auto pty = Pty::open(PtySize{cols, rows});
    if (!pty) return fail(pty.error());
    PtyCommand command(shell);
    for (const auto& a : shell_args) command.arg(a);
    if (cwd && !cwd->empty()) command.set_cwd(*cwd);
    command.env_remove("SORVIN_KEEPER_LINES");
    auto child = pty->spawn(command);
    if (!child) return fail(child.error());

    ::unlink(socket_path.c_str());
    auto listener = socket_listen(socket_path);
    if (!listener) {
        (void)child->hang_up();
        return fail(listener.error());
    }
    auto give_up = [&](std::string why) {
        socket_remove(socket_path, listener->id);
        return fail(std::move(why));
    };

    auto st = std::make_shared<KeeperState>(cols, rows);
    st->socket_path = socket_path;
    st->socket_id = listener->id;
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

    // Held here: every way out of this function stops and joins them.
    Pumps pumps{st};
    for (auto [name, pump] : {std::pair{"keeper-output", &keeper_output_pump}, std::pair{"keeper-state", &keeper_state_pump}}) {
        auto started = loop_start(name, [pump, st](std::stop_token stop) { pump(st, std::move(stop)); });
        if (!started) {
            (void)st->child.hang_up();
            return give_up(fmt::format("the output thread could not start: {}", started.error()));
        }
        pumps.threads.push_back(std::move(*started));
    }

    const std::string pid_text = std::to_string(pid > 0 ? pid : 0);
    bool start_line = false;
    bool attached_before = false;
    bool shell_ended = false;
    std::optional<std::chrono::steady_clock::time_point> ended_at;
    std::shared_ptr<Connection> conn;  // the connection this thread serves

    // The opening frames of a connection, and the connection made the one
    // that receives output, in one step with the snapshot of the kept
    // output: every byte goes into the snapshot or into an O frame to it.
    // A connection that comes after the shell's end gets the end as well.
    auto open = [&](const std::shared_ptr<Connection>& c) {
        std::lock_guard send(st->send_lock);
        std::string opening;
        bool ended;
        int code;
        {
            std::unique_lock back(st->back_lock);
            st->back_work.wait(back, [&] { return !st->back.work_out(); });
            const std::string kept = st->back.replay();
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
            if (!ended) st->attached = c;
            st->ever_opened = true;
            if (ended) socket_remove(socket_path, listener->id);
        }
        if (ended) keeper_frame_append(opening, 'X', exit_code_text(code));
        // A window that does not take its opening frames must not hold this
        // thread, or no newer window could take over.
        timeval limit{frame_timeout_s, 0};
        (void)::setsockopt(c->fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        const bool opened = socket_write_all(c->fd.get(), opening).has_value();
        timeval none{0, 0};
        (void)::setsockopt(c->fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
        if (!opened) {
            c->dead = true;
            std::lock_guard back(st->back_lock);
            if (st->attached == c) st->attached.reset();
        }
        if (opened) attached_before = true;
        return opened;
    };

    // Connections already queued when the keeper ends are told the end
    // rather than dropped without a word.
    auto drain_and_end = [&] {
        socket_remove(socket_path, listener->id);
        while (true) {
            pollfd p{listener->fd.get(), POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
            OwnedFd accepted(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!accepted) break;
            auto late = std::make_shared<Connection>(std::move(accepted));
            (void)open(late);
        }
        return ok();
    };

    while (true) {
        if (shell_ended && !conn) {
            const bool waited_enough =
                ended_at && std::chrono::steady_clock::now() - *ended_at >= std::chrono::milliseconds(first_window_wait_ms);
            // With its socket gone, no window can come.
            if (attached_before || waited_enough || !socket_ours(socket_path, listener->id)) return drain_and_end();
        }
        pollfd fds[3] = {{listener->fd.get(), POLLIN, 0},
                         {shell_ended ? -1 : wake_read.get(), POLLIN, 0},
                         {conn ? conn->fd.get() : -1, POLLIN, 0}};
        int timeout = -1;
        if (shell_ended && !conn) {
            const auto left = std::chrono::milliseconds(first_window_wait_ms) -
                              std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - *ended_at);
            timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
        }
        if (::poll(fds, 3, timeout) < 0) continue;

        if (fds[1].revents != 0) {
            shell_ended = true;
            ended_at = std::chrono::steady_clock::now();
        }

        if (conn && fds[2].revents != 0) {
            Served how = frame_serve(*st, conn->fd.get(), start_line);
            if (how == Served::kill) {
                (void)st->child.hang_up();
                socket_remove(socket_path, listener->id);
                return ok();
            }
            if (how == Served::ended) {
                connection_end(*st, conn);
                conn.reset();
            }
        }

        if ((fds[0].revents & POLLIN) != 0) {
            OwnedFd accepted(::accept4(listener->fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!accepted) continue;
            timeval limit{frame_timeout_s, 0};
            (void)::setsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            auto fresh = std::make_shared<Connection>(std::move(accepted));
            // The newest window wins: a reload must not wait behind a
            // connection that neither reads nor closes.
            if (conn) {
                connection_end(*st, conn);
                conn.reset();
            }
            (void)open(fresh);
            // Even a connection that could not take the opening frames is
            // read: a sweep writes its K and closes at once.
            conn = fresh;
        }
    }
}

}  // namespace sorvin
