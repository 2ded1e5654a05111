#include "pty/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "config/folder.hpp"
#include "config/log.hpp"
#include "keeper/frame.hpp"
#include "keeper/keepers_folder.hpp"
#include "pty/block_output.hpp"
#include "pty/shell_command.hpp"
#include "remote/blocks.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "base/thread.hpp"

extern char** environ;

namespace sorvin {
namespace {

namespace fs = std::filesystem;

// The keeper gets 3 seconds (60 times 50 ms) to answer; it is looked at every
// 10 ms, so a keeper that is up, or one that could not start, is answered at once.
constexpr int keeper_polls = 60;
constexpr auto keeper_poll_gap = std::chrono::milliseconds(50);
constexpr auto keeper_poll_step = std::chrono::milliseconds(10);

std::atomic<bool> long_path_logged{false};

// Replays a window-held block to a page that comes back to it. Called with
// the session lock held; takes the backlog's lock inside it.
void reattach_window_held(const std::string& id, BlockSession& s) {
    std::lock_guard lock(s.backlog->mutex);
    if (s.backlog->attached) return;
    s.backlog->attached = true;
    Utf8Split text = utf8_split(s.backlog->bytes);
    if (!text.text.empty()) pty_event_emit(id, "pty://replay/" + id, text.text);
    if (s.backlog->exited) pty_exit_emit(id, "pty://exit/" + id, s.backlog->code);
    write_log_line(fmt::format("[pty] reattached {}: the window's own shell", id));
}

Result<Json> host_spawn(const PtySpawnArgs& a) {
    const std::string& pair = *a.host;
    const std::string name = pair_load(pair);
    const auto enabled = settings_remote_read(settings_folder(), "enabled");
    if (!remote_plugin_sealed() || !enabled || *enabled != Json(true)) {
        return fail(remote_error_value(remote_error_new("off", name, {})));
    }
    auto refused = [](std::string part) { return fail(remote_error_value(remote_error_new("refused", "", {std::move(part)}))); };
    if (!pair_id_valid(pair)) return refused("not a pair of this Mac");
    if (auto reg = remote_block_register(a.id, pair); !reg) return fail(reg.error());

    // Checks before a block leaves for another machine; each refusal removes
    // the registration again.
    auto refuse = [&](std::string part) {
        remote_block_forget(a.id);
        return refused(std::move(part));
    };
    const std::string& id = a.id;
    if (id.empty()) return refuse("the block was refused: it is empty");
    if (id.front() == '-') return refuse("the block was refused: it starts with a dash, which ssh and git read as an option");
    if (id == "." || id == "..") return refuse("the block was refused: it is a dot or two, which a path reads as a folder");
    const bool plain = id.size() <= 64 && std::ranges::all_of(id, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':' ||
               c == '_' || c == '-';
    });
    if (!plain) {
        return refuse("the block was refused: a block is at most 64 characters of A-Z, a-z, 0-9, dot, colon, underscore and dash");
    }
    if (!a.cwd || a.cwd->empty()) return refuse("a block on a host needs its folder on the host");
    // Carrying a block to another machine needs the remote link, which this
    // program does not have yet.
    return refuse("remote work is not built into this program yet");
}

// The environment of a new keeper: the window's own without the agents'
// variables, with what the block's command sets itself, and the lines flag.
std::vector<std::string> keeper_environment(const PtyCommand& cmd) {
    std::vector<std::string> env;
    std::vector<std::string> set_names;
    for (const auto& e : cmd.env()) {
        if (!e.set_here || !is_utf8(e.name) || !is_utf8(e.value) || e.name.empty()) continue;
        set_names.push_back(e.name);
    }
    set_names.push_back("SORVIN_KEEPER_LINES");
    for (char** p = environ; *p != nullptr; ++p) {
        std::string_view entry(*p);
        auto eq = entry.find('=');
        std::string_view name = entry.substr(0, eq);
        if (std::ranges::find(agent_variables, name) != agent_variables.end()) continue;
        if (std::ranges::find(set_names, name) != set_names.end()) continue;
        env.emplace_back(entry);
    }
    for (const auto& e : cmd.env()) {
        if (!e.set_here || !is_utf8(e.name) || !is_utf8(e.value) || e.name.empty()) continue;
        env.push_back(e.name + "=" + e.value);
    }
    env.push_back("SORVIN_KEEPER_LINES=1");
    return env;
}

// A keeper on its way up: its pid, and the read end of its standard error,
// where a keeper that cannot start says why before it exits.
struct KeeperStarting {
    pid_t pid = 0;
    OwnedFd said;
};

Result<KeeperStarting> keeper_start(const fs::path& socket, const PtySpawnArgs& a, const PtyCommand& cmd) {
    fs::path exe = keeper_executable();
    if (exe.empty()) {
        std::error_code ec;
        exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(ec.message());
    }
    std::vector<std::string> argv{exe.string(), "--keeper", socket.string(), std::to_string(a.cols), std::to_string(a.rows)};
    if (cmd.cwd() && !cmd.cwd()->empty()) argv.push_back(*cmd.cwd());
    argv.push_back("--");
    argv.push_back(cmd.program());
    for (const auto& arg : cmd.args()) argv.push_back(arg);
    std::vector<std::string> env = keeper_environment(cmd);

    std::vector<char*> argv_p, env_p;
    for (auto& s : argv) argv_p.push_back(s.data());
    argv_p.push_back(nullptr);
    for (auto& s : env) env_p.push_back(s.data());
    env_p.push_back(nullptr);

    int err_pipe[2];
    if (::pipe2(err_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return fail(fmt::format("the keeper did not start: {}", errno_text(errno)));
    OwnedFd said(err_pipe[0]);
    OwnedFd said_write(err_pipe[1]);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    // Standard error is a pipe to the window while the keeper starts, so a
    // shell that cannot be started is answered with its reason.
    posix_spawn_file_actions_adddup2(&fa, said_write.get(), 2);
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    // A session of its own: the keeper must outlive the window and never get
    // the signals meant for the window's terminal or process group.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&at, &none);
    posix_spawnattr_setsigdefault(&at, &all);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv_p[0], &fa, &at, argv_p.data(), env_p.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (rc != 0) return fail(fmt::format("the keeper did not start: {}", errno_text(rc)));
    return KeeperStarting{pid, std::move(said)};
}

// Reaps the keeper once it ends, so it leaves no zombie behind; when the
// window ends first, the keeper goes on alone.
void keeper_reap(pid_t pid) {
    auto started = thread_start("keeper-reap", [pid] {
        int st;
        while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    });
    if (!started) write_log_line(fmt::format("[pty] keeper {} is not reaped: {}", pid, started.error()));
}

// What the waiting thread does once the new keeper answers or gives up.
void keeper_joined(PtyState& state, const std::string& id, Result<OwnedFd> connected, PtyAnswer answer) {
    PendingSpawn pending;
    {
        auto lock = pty_sessions_lock(state);
        auto it = state.pending.find(id);
        if (it != state.pending.end()) {
            pending = std::move(it->second);
            state.pending.erase(it);
        }
    }
    Result<Json> result = Json(nullptr);
    if (!connected) {
        result = fail(connected.error());
    } else if (pending.kill) {
        // Killed while it came up: end it as pty_kill would have.
        (void)keeper_frame_write(connected->get(), 'K', "");
    } else if (pending.detach) {
        // Let go of while it came up: the keeper keeps the shell for a later page.
    } else {
        auto started = block_output_start(state, id, std::move(*connected), true);
        if (!started) {
            result = fail(started.error());
        } else if (pending.resize) {
            auto lock = pty_sessions_lock(state);
            auto s = state.sessions.find(id);
            if (s != state.sessions.end()) {
                (void)s->second.writer->frame('R', fmt::format("{},{}", pending.resize->cols, pending.resize->rows));
            }
        }
    }
    answer(result);
    for (auto& also : pending.also_answer) also(result);
}

// What a keeper that ended before it answered said, as the person's
// sentence: its own reason after "keeper: ", or its exit status.
std::string keeper_failure(std::string said, int status) {
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    if (auto at = said.rfind("keeper: "); at != std::string::npos) said = said.substr(at + 8);
    said = utf8_lossy(said);
    if (!said.empty()) return fmt::format("the keeper did not start: {}", said);
    if (WIFEXITED(status)) return fmt::format("the keeper did not start: it exited with status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("the keeper did not start: it was ended by signal {}", WTERMSIG(status));
    return "the keeper did not answer";
}

// Connects as soon as the keeper listens (it listens once its shell runs),
// and answers at once when it ends first, with what it said.
void keeper_wait(PtyState& state, std::string id, fs::path socket, PtyAnswer answer, KeeperStarting keeper) {
    const auto until = std::chrono::steady_clock::now() + keeper_polls * keeper_poll_gap;
    std::string said;
    bool said_all = false;
    while (std::chrono::steady_clock::now() < until) {
        if (auto fd = keeper_socket_connect(socket)) {
            keeper_reap(keeper.pid);
            keeper_joined(state, id, std::move(*fd), std::move(answer));
            return;
        }
        if (!said_all) {
            pollfd p{keeper.said.get(), POLLIN, 0};
            (void)::poll(&p, 1, static_cast<int>(keeper_poll_step.count()));
            char buf[4096];
            ssize_t n;
            while ((n = ::read(keeper.said.get(), buf, sizeof buf)) > 0) {
                if (said.size() < 16384) said.append(buf, static_cast<std::size_t>(n));
            }
            said_all = n == 0;
        } else {
            std::this_thread::sleep_for(keeper_poll_step);
        }
        int status = 0;
        if (said_all && ::waitpid(keeper.pid, &status, WNOHANG) == keeper.pid) {
            // Its socket may have answered in the moment before it ended.
            if (auto fd = keeper_socket_connect(socket)) {
                keeper_joined(state, id, std::move(*fd), std::move(answer));
                return;
            }
            keeper_joined(state, id, fail(keeper_failure(said, status)), std::move(answer));
            return;
        }
    }
    keeper_reap(keeper.pid);
    keeper_joined(state, id, fail(std::string("the keeper did not answer")), std::move(answer));
}

Result<Json> window_held_spawn(PtyState& state, const PtySpawnArgs& a, const PtyCommand& cmd) {
    auto pty = Pty::open(PtySize{a.cols, a.rows});
    if (!pty) return fail(pty.error());
    write_log_line(fmt::format("[pty] start {}: {}", a.id, cmd.program()));
    auto child = pty->spawn(cmd);
    if (!child) return fail(child.error());
    auto master = std::make_shared<OwnedFd>(pty->take_master());
    auto killer = std::make_shared<PtyChild>(std::move(*child));

    auto backlog = std::make_shared<Backlog>();
    auto shared = std::make_shared<BlockShared>();
    shared->pid.store(killer->pid() > 0 ? static_cast<std::uint32_t>(killer->pid()) : 0);
    shared->started.store(start_not_typed);
    auto gatherer = OutputGatherer::make(a.id, gather_ms_read());

    BlockSession session;
    session.writer = BlockWriter::over_pty(master, a.id);
    session.shared = shared;
    session.master = master;
    session.killer = killer;
    session.backlog = backlog;
    session.gatherer = gatherer;

    if (auto reading = own_pty_reader_start(OwnPtyReader{a.id, master, killer, backlog, shared, gatherer, block_record_file(a.id)});
        !reading) {
        // A shell nobody reads would fill its terminal and stop: end it.
        (void)killer->hang_up();
        return fail(reading.error());
    }

    BlockSession replaced;
    {
        auto lock = pty_sessions_lock(state);
        auto& slot = state.sessions[a.id];
        replaced = std::move(slot);
        slot = std::move(session);
    }
    return Json(nullptr);
}

}  // namespace

namespace {
std::mutex keeper_exe_mutex;
fs::path& keeper_exe() {
    static fs::path exe;
    return exe;
}
}  // namespace

void keeper_executable_set(fs::path exe) {
    std::lock_guard lock(keeper_exe_mutex);
    keeper_exe() = std::move(exe);
}

fs::path keeper_executable() {
    std::lock_guard lock(keeper_exe_mutex);
    return keeper_exe();
}

OwnedFd block_record_file(const std::string& id) {
    auto folder = env_utf8("SORVIN_RECORD");
    if (!folder) return OwnedFd();
    std::error_code ec;
    fs::create_directories(*folder, ec);
    if (ec) return OwnedFd();
    std::string name = id;
    std::ranges::replace(name, ':', '-');
    const fs::path file = fs::path(*folder) / (name + ".raw");
    return OwnedFd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
}

void pty_spawn(PtyState& state, PtySpawnArgs a, PtyAnswer answer) {
    {
        auto lock = pty_sessions_lock(state);
        if (auto it = state.sessions.find(a.id); it != state.sessions.end()) {
            if (it->second.window_held()) reattach_window_held(a.id, it->second);
            lock.unlock();
            answer(Json(nullptr));
            return;
        }
        if (auto p = state.pending.find(a.id); p != state.pending.end()) {
            // A keeper for the block is coming up: this spawn wants it joined,
            // whatever a kill or detach asked meanwhile.
            p->second.kill = false;
            p->second.detach = false;
            p->second.also_answer.push_back(std::move(answer));
            return;
        }
    }

    if (a.host && !a.host->empty()) {
        answer(host_spawn(a));
        return;
    }

    remote_block_forget(a.id);
    const fs::path& settings = settings_folder();
    ShellSettings shell_settings = block_shell_settings(settings);
    const std::string program = block_shell_program(shell_settings.program, env_utf8("SHELL"));
    PtyCommand cmd = block_command_build(a.id, settings, shell_settings, program, a.cwd, BinFilesInstall{});

    if (!shell_settings.keep) {
        answer(window_held_spawn(state, a, cmd));
        return;
    }

    const fs::path socket = keeper_socket_path(settings, a.id);
    const fs::path own_folder = settings / "pty";
    if (socket.parent_path() != own_folder && !long_path_logged.exchange(true)) {
        write_log_line(fmt::format("[pty] the settings folder's path is too long for a keeper's socket: keeper sockets go in {}",
                                   socket.parent_path().string()));
    }

    if (auto fd = keeper_socket_connect(socket)) {
        write_log_line(fmt::format("[pty] reattached {}", a.id));
        auto started = block_output_start(state, a.id, std::move(*fd), false);
        answer(started ? Result<Json>(Json(nullptr)) : Result<Json>(fail(started.error())));
        return;
    }

    if (socket.native().size() > keeper_socket_path_max) {
        answer(fail(fmt::format("the keeper's socket path is {} bytes, longer than this system takes (103): {}",
                                socket.native().size(), socket.string())));
        return;
    }
    if (!socket.has_parent_path() || socket.parent_path().empty()) {
        answer(fail("the keeper's socket has no folder"));
        return;
    }
    const fs::path folder = socket.parent_path();
    if (folder == own_folder) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            answer(fail(fmt::format("the keepers' folder could not be made: {}", ec.message())));
            return;
        }
    } else {
        if (auto checked = keepers_folder_check(folder.parent_path()); !checked) {
            answer(fail(checked.error()));
            return;
        }
        if (auto checked = keepers_folder_check(folder); !checked) {
            answer(fail(checked.error()));
            return;
        }
    }
    ::unlink(socket.c_str());

    auto started = keeper_start(socket, a, cmd);
    if (!started) {
        answer(fail(started.error()));
        return;
    }
    write_log_line(fmt::format("[pty] keeper started for {}: {}", a.id, socket.string()));
    {
        auto lock = pty_sessions_lock(state);
        state.pending.emplace(a.id, PendingSpawn{});
    }
    auto waiting = thread_start("keeper-wait", [&state, id = a.id, socket, answer = std::move(answer),
                                                starting = std::move(*started)]() mutable {
        keeper_wait(state, id, socket, std::move(answer), std::move(starting));
    });
    if (!waiting) {
        // The keeper runs on alone; the next spawn of this block joins it.
        auto lock = pty_sessions_lock(state);
        state.pending.erase(a.id);
    }
}

void pty_spawn_command(std::string id, std::uint16_t cols, std::uint16_t rows, std::optional<std::string> cwd,
                       std::optional<std::string> host, std::optional<bool> fresh, Later later) {
    PtySpawnArgs a;
    a.id = std::move(id);
    a.cols = cols;
    a.rows = rows;
    a.cwd = std::move(cwd);
    a.host = std::move(host);
    a.fresh = fresh;
    pty_spawn(pty_state(), std::move(a), std::move(later.answer));
}

Result<std::string> shell_program() {
    ShellSettings s = block_shell_settings(settings_folder());
    const std::string program = block_shell_program(s.program, env_utf8("SHELL"));
    const fs::path p(program);
    const fs::path name = p.filename();
    if (!name.empty() && name != "." && name != "..") return name.string();
    return program;
}

}  // namespace sorvin
