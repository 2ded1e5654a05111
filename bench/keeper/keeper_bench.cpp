// Keeper benchmarks, each beside a bare pseudo-terminal measured in the same run:
//   throughput   1 GB of text from `cat` through a keeper to an attached client,
//                beside `script -qc 'cat FILE' /dev/null > /dev/null`;
//   round trip   one typed byte (W frame) until its echo comes back (O frame),
//                beside the same byte through `script -qc cat` over pipes, and
//                beside a pty written and read directly (no relay at all);
//   start        from starting the keeper to the first prompt's bytes;
//   memory       the keeper's resident set with an idle shell.
// Usage: keeper_bench <sorvin executable> [megabytes, default 1024 | start]
// ("start" measures only the start and the memory.)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "keeper/frame.hpp"
#include "base/pseudo_terminal.hpp"

using namespace sorvin;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// Elapsed wall time in seconds on the steady clock, so a wall-clock change during a run cannot
// skew a sample.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Forks and runs argv[0] with execv, which searches no PATH, so the first element must be a path
// to the program. A descriptor left at -1 becomes /dev/null in the child, standard error always
// goes to /dev/null, and a failed exec ends the child with status 127.
pid_t spawn(const std::vector<std::string>& argv, int in_fd = -1, int out_fd = -1) {
    std::vector<char*> cargv;
    // The copy gives mutable char buffers for execv, and they stay alive in the forked child until
    // the exec replaces it.
    std::vector<std::string> copy = argv;
    for (auto& a : copy) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDWR);
        dup2(in_fd >= 0 ? in_fd : null_fd, 0);
        dup2(out_fd >= 0 ? out_fd : null_fd, 1);
        dup2(null_fd, 2);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    return pid;
}

// Follows the shell convention: the exit code, or 128 plus the signal number, so a child killed by
// SIGTERM (15) yields 143. If waitpid fails, st stays 0, which reads as a normal exit with code 0.
int wait_for(pid_t pid) {
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// Polls every 200 µs until the keeper is listening on its socket; it never gives up, so a keeper
// that dies before listening leaves this looping forever.
OwnedFd connect_when_ready(const fs::path& socket) {
    while (true) {
        if (auto fd = keeper_socket_connect(socket)) return std::move(*fd);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Reads frames from a buffered stream (as a window's reader would, without a
// system call per frame head).
class FrameStream {
public:
    // Starts with a 1 MiB buffer. start_ and end_ bound the bytes read but not yet returned as
    // frames.
    explicit FrameStream(int fd) : fd_(fd), buf_(1 << 20) {}
    std::optional<KeeperFrame> next() {
        while (true) {
            // A head is a tag byte and then a four-byte big-endian payload length. For example,
            // the bytes 'O', 0, 0, 1, 0 announce a 256-byte output payload.
            if (end_ - start_ >= keeper_frame_head) {
                const auto* h = reinterpret_cast<const unsigned char*>(buf_.data() + start_);
                std::size_t len = (std::size_t{h[1]} << 24) | (std::size_t{h[2]} << 16) | (std::size_t{h[3]} << 8) | h[4];
                if (end_ - start_ >= keeper_frame_head + len) {
                    KeeperFrame f{static_cast<char>(h[0]), std::string(buf_.data() + start_ + 5, len)};
                    start_ += keeper_frame_head + len;
                    return f;
                }
                // A frame larger than the whole buffer grows it, so that after compaction the read
                // below has room for the rest of that frame.
                if (keeper_frame_head + len > buf_.size()) buf_.resize(keeper_frame_head + len);
            }
            // Unread bytes move to the front before each read, so the free space at the end is as
            // large as it can be.
            if (start_ > 0) {
                std::copy(buf_.begin() + static_cast<long>(start_), buf_.begin() + static_cast<long>(end_), buf_.begin());
                end_ -= start_;
                start_ = 0;
            }
            ssize_t n = read(fd_, buf_.data() + end_, buf_.size() - end_);
            // End of stream or a read error ends the frames; a partial frame still in the buffer
            // is dropped.
            if (n <= 0) return std::nullopt;
            end_ += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::vector<char> buf_;
    std::size_t start_ = 0, end_ = 0;
};

// Writes `megabytes` identical blocks of exactly 1 MiB. Each block is cut to size and its last
// byte is forced to a newline, so every block ends a line and the file holds megabytes × 2^20
// bytes.
void make_text(const fs::path& file, std::size_t megabytes) {
    std::string line = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
    std::string block;
    while (block.size() < (1 << 20)) block += line;
    block.resize(1 << 20);
    block.back() = '\n';
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < megabytes; ++i) out.write(block.data(), static_cast<long>(block.size()));
}

double bare_relay_seconds(const fs::path& file) {
    // Standard input is a pipe that stays open and silent, as a terminal
    // nobody types into; at the end of its input script goes a slower way.
    int idle[2];
    // Returns 0 seconds when the pipe cannot be made, and that value would then win the caller's
    // minimum.
    if (pipe(idle) != 0) return 0;
    auto t = Clock::now();
    // script's output goes to /dev/null through spawn's default, so only relaying into the pty and
    // reading out of it is timed.
    pid_t pid = spawn({"/usr/bin/script", "-qc", "cat " + file.string(), "/dev/null"}, idle[0]);
    wait_for(pid);
    double s = seconds_since(t);
    // Both ends are closed only after script has exited; closing the write end earlier would hand
    // script an end of input.
    close(idle[0]);
    close(idle[1]);
    return s;
}

// The seconds from the go-ahead W frame to the X frame, and the total O payload bytes seen in
// between.
struct KeeperRun {
    double seconds = 0;
    std::size_t bytes = 0;
};

KeeperRun keeper_throughput(const std::string& sorvin, const fs::path& dir, const fs::path& file) {
    fs::path socket = dir / "bench_1.sock";
    // The shell waits for a line, so the whole file flows to the attached client.
    pid_t keeper = spawn({sorvin, "--keeper", socket.string(), "200", "50", "--", "/bin/sh", "-c",
                          "read go; exec cat " + file.string()});
    OwnedFd conn = connect_when_ready(socket);
    FrameStream frames(conn.get());
    // Frames before the first 'S' frame are skipped, and the clock starts only after it, so the
    // keeper's start stays out of the measurement.
    while (auto f = frames.next()) {
        if (f->tag == 'S') break;
    }
    KeeperRun run;
    auto t = Clock::now();
    (void)keeper_frame_write(conn.get(), 'W', "\n");
    while (auto f = frames.next()) {
        // The pty turns each newline into a carriage return and a newline, so these bytes exceed
        // the file size. The report's "with line ends" figure comes from this count.
        if (f->tag == 'O') run.bytes += f->payload.size();
        if (f->tag == 'X') break;
    }
    run.seconds = seconds_since(t);
    conn.reset();
    wait_for(keeper);
    return run;
}

std::vector<double> sorted(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v;
}
double at(const std::vector<double>& s, double q) { return s[static_cast<std::size_t>(q * (s.size() - 1))]; }

constexpr int trips = 3000;

std::vector<double> keeper_round_trips(const std::string& sorvin, const fs::path& dir) {
    fs::path socket = dir / "bench_2.sock";
    // cat runs under the keeper's pty, so the pty's echo comes back as the first O bytes and cat's
    // copy of the line comes later.
    pid_t keeper = spawn({sorvin, "--keeper", socket.string(), "80", "24", "--", "/bin/cat"});
    OwnedFd conn = connect_when_ready(socket);
    FrameStream frames(conn.get());
    while (auto f = frames.next()) {
        if (f->tag == 'S') break;
    }
    std::vector<double> micros;
    for (int i = 0; i < trips; ++i) {
        // Canonical mode echoes each byte at once; a line end every 64 keeps
        // the line buffer from filling.
        const char* key = (i % 64 == 63) ? "\r" : "k";
        auto t = Clock::now();
        (void)keeper_frame_write(conn.get(), 'W', key);
        std::size_t want = key[0] == '\r' ? 2 : 1;  // "\r\n" comes back for a line end
        std::size_t got = 0;
        while (got < want) {
            auto f = frames.next();
            // If the stream ends early, only the samples gathered so far are returned.
            if (!f) return micros;
            if (f->tag == 'O') got += f->payload.size();
        }
        micros.push_back(seconds_since(t) * 1e6);
        // cat writes the line back too; let it through before the next key.
        if (key[0] == '\r') {
            // The count starts with any bytes read past the echo. The target of 65 is cat's copy
            // of a line: 63 'k' keys plus "\r\n" after the pty translates the newline.
            std::size_t line = got - want;
            while (line < 65) {
                auto f = frames.next();
                if (!f) return micros;
                if (f->tag == 'O') line += f->payload.size();
            }
        }
    }
    (void)keeper_frame_write(conn.get(), 'K', "");
    wait_for(keeper);
    return micros;
}

// Gives script 200 ms to start and set up its pty, so the first timed key does not include that
// start. Returns nothing if a pipe cannot be made.
std::vector<double> script_round_trips() {
    int to[2], from[2];
    if (pipe(to) != 0 || pipe(from) != 0) return {};
    pid_t pid = spawn({"/usr/bin/script", "-qc", "cat", "/dev/null"}, to[0], from[1]);
    // The parent closes the child's ends, so a read on from[0] sees end of stream once script and
    // its children exit.
    close(to[0]);
    close(from[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<double> micros;
    char buf[4096];
    for (int i = 0; i < trips; ++i) {
        const char* key = (i % 64 == 63) ? "\r" : "k";
        std::size_t want = key[0] == '\r' ? 2 : 1;
        auto t = Clock::now();
        if (write(to[1], key, 1) != 1) break;
        std::size_t got = 0;
        while (got < want) {
            // One read may return the echo together with more bytes; the surplus carries into the
            // line count below.
            ssize_t n = read(from[0], buf, sizeof buf);
            if (n <= 0) return micros;
            got += static_cast<std::size_t>(n);
        }
        micros.push_back(seconds_since(t) * 1e6);
        if (key[0] == '\r') {
            std::size_t line = got - want;
            while (line < 65) {
                ssize_t n = read(from[0], buf, sizeof buf);
                if (n <= 0) return micros;
                line += static_cast<std::size_t>(n);
            }
        }
    }
    // Script's input is closed and script is also sent SIGTERM before reaping, so the bench does
    // not wait on a script that stays alive.
    close(to[1]);
    kill(pid, SIGTERM);
    wait_for(pid);
    close(from[0]);
    return micros;
}

// The same key pattern written straight to a pty master, with cat on the other side and no relay
// process. Returns nothing if the pty or the child cannot be made.
std::vector<double> direct_round_trips() {
    auto pty = Pty::open({80, 24});
    if (!pty) return {};
    PtyCommand cmd("/bin/cat");
    auto child = pty->spawn(cmd);
    if (!child) return {};
    std::vector<double> micros;
    char buf[4096];
    for (int i = 0; i < trips; ++i) {
        const char* key = (i % 64 == 63) ? "\r" : "k";
        std::size_t want = key[0] == '\r' ? 2 : 1;
        auto t = Clock::now();
        (void)fd_write_all(pty->master(), key);
        std::size_t got = 0;
        while (got < want) {
            auto n = pty_read(pty->master(), buf);
            // A failed read or a read of zero bytes ends the samples.
            if (!n || *n == 0) return micros;
            got += *n;
        }
        micros.push_back(seconds_since(t) * 1e6);
        if (key[0] == '\r') {
            std::size_t line = got - want;
            while (line < 65) {
                auto n = pty_read(pty->master(), buf);
                if (!n || *n == 0) return micros;
                line += *n;
            }
        }
    }
    (void)child->hang_up();
    (void)child->wait();
    return micros;
}

// Milliseconds from spawning the keeper to its first accepted connection and to seeing the prompt,
// plus both processes' resident sets in KiB.
struct Start {
    double to_socket_ms = 0;
    double to_prompt_ms = 0;
    long keeper_rss_kb = 0;
    long shell_rss_kb = 0;
};

// Scans /proc/<pid>/status token by token and discards the rest of each line that is not VmRSS. It
// returns 0 when the file cannot be read or has no such line.
long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

Start keeper_start(const std::string& sorvin, const fs::path& dir, int round, const std::vector<std::string>& shell) {
    // Each round gets its own socket name, so no two rounds share a path.
    fs::path socket = dir / ("bench_start_" + std::to_string(round) + ".sock");
    std::vector<std::string> argv{sorvin, "--keeper", socket.string(), "80", "24", "--"};
    argv.insert(argv.end(), shell.begin(), shell.end());
    // The variable is set in this process and inherited through fork and execv by the keeper and
    // its shell. The loop below watches for this prompt text.
    setenv("PS1", "ready$ ", 1);
    auto t = Clock::now();
    pid_t keeper = spawn(argv);
    OwnedFd conn = connect_when_ready(socket);
    Start s;
    s.to_socket_ms = seconds_since(t) * 1e3;
    FrameStream frames(conn.get());
    std::string out;
    pid_t shell_pid = 0;
    while (auto f = frames.next()) {
        // The 'P' payload is read as the shell's pid in decimal; std::stoi throws if it is not a
        // number.
        if (f->tag == 'P') shell_pid = std::stoi(f->payload);
        if (f->tag == 'O') out += f->payload;
        // Searching all output gathered so far finds the prompt even when it arrives split across
        // frames. If the stream ends first, the times are recorded anyway.
        if (out.find("ready$ ") != std::string::npos) break;
    }
    s.to_prompt_ms = seconds_since(t) * 1e3;
    // Idle a moment, then read the resident sets.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    s.keeper_rss_kb = rss_kb(keeper);
    // A run without a 'P' frame reports 0 for the shell.
    s.shell_rss_kb = shell_pid > 0 ? rss_kb(shell_pid) : 0;
    (void)keeper_frame_write(conn.get(), 'K', "");
    wait_for(keeper);
    return s;
}

void throughput_and_round_trip(const std::string& sorvin, const fs::path& dir, const fs::path& file,
                               std::size_t megabytes) {
    make_text(file, megabytes);
    // Each measured five times, interleaved, best kept (the least disturbed).
    double bare_best = 1e9, keeper_best = 1e9;
    std::size_t keeper_bytes = 0;
    for (int i = 0; i < 5; ++i) {
        bare_best = std::min(bare_best, bare_relay_seconds(file));
        auto k = keeper_throughput(sorvin, dir, file);
        keeper_best = std::min(keeper_best, k.seconds);
        // The byte count comes from the last run, not the fastest one; each run relays the same
        // file.
        keeper_bytes = k.bytes;
    }
    double mb = static_cast<double>(megabytes);
    // Sizes are printed in MiB (2^20 bytes); the rates divide the requested megabytes by the best
    // seconds.
    std::printf("throughput, %zu MB of text (pty output %.0f MB with line ends):\n", megabytes,
                static_cast<double>(keeper_bytes) / (1 << 20));
    std::printf("  bare relay (script): %.2f s, %.0f MB/s\n", bare_best, mb / bare_best);
    std::printf("  keeper to a client:  %.2f s, %.0f MB/s\n", keeper_best, mb / keeper_best);
    // The time ratio is the keeper's rate over the bare rate. For example, bare 2.0 s and keeper
    // 2.5 s give 0.80, exactly the goal.
    std::printf("  keeper / bare rate:  %.2f (goal >= 0.80)\n", bare_best / keeper_best);

    auto k = sorted(keeper_round_trips(sorvin, dir));
    auto s = sorted(script_round_trips());
    auto d = sorted(direct_round_trips());
    std::printf("keystroke round trip, %d keys (median / p99, microseconds):\n", trips);
    if (!s.empty()) std::printf("  bare relay (script over pipes): %.1f / %.1f\n", at(s, 0.5), at(s, 0.99));
    if (!d.empty()) std::printf("  pty written and read directly:  %.1f / %.1f\n", at(d, 0.5), at(d, 0.99));
    if (!k.empty()) std::printf("  keeper, W frame to O frame:     %.1f / %.1f\n", at(k, 0.5), at(k, 0.99));
    // Compares medians; for example, 24 µs for the keeper against 20 µs for script gives 1.20, the
    // limit of the goal.
    if (!k.empty() && !s.empty()) std::printf("  keeper / bare relay median:     %.2f (goal <= 1.20)\n", at(k, 0.5) / at(s, 0.5));

}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: keeper_bench <sorvin executable> [megabytes]\n");
        return 2;
    }
    // Ignoring SIGPIPE makes a write to a closed pipe or socket fail with an error instead of
    // killing the bench.
    signal(SIGPIPE, SIG_IGN);
    // Line buffering prints each result as soon as its line ends, even when stdout is a pipe.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string sorvin = fs::absolute(argv[1]).string();
    const bool start_only = argc > 2 && std::string(argv[2]) == "start";
    // A non-numeric argument other than "start" makes std::stoul throw.
    std::size_t megabytes = argc > 2 && !start_only ? std::stoul(argv[2]) : 1024;
    char tmpl[] = "/tmp/sorvin-keeper-bench-XXXXXX";
    fs::path dir = mkdtemp(tmpl);
    fs::path file = dir / "text";
    std::printf("cores: %u, keeper: %s\n", std::thread::hardware_concurrency(), sorvin.c_str());
    if (!start_only) throughput_and_round_trip(sorvin, dir, file, megabytes);

    // Each shell is started 10 times; the memory figures come from the last round only.
    for (const auto& shell : std::vector<std::vector<std::string>>{{"/bin/sh"}, {"/bin/bash", "--norc", "--noprofile", "-i"}}) {
        std::vector<double> socket_ms, prompt_ms;
        Start last;
        for (int i = 0; i < 10; ++i) {
            last = keeper_start(sorvin, dir, i, shell);
            socket_ms.push_back(last.to_socket_ms);
            prompt_ms.push_back(last.to_prompt_ms);
        }
        socket_ms = sorted(socket_ms);
        prompt_ms = sorted(prompt_ms);
        // With 10 samples, at(…, 0.5) picks index floor(4.5) = 4, the lower of the two middle
        // values.
        std::printf("start of a keeper of %s (median of 10): socket answers after %.1f ms, first prompt after %.1f ms\n",
                    shell[0].c_str(), at(socket_ms, 0.5), at(prompt_ms, 0.5));
        std::printf("  resident memory with the idle shell: keeper %ld KiB, shell %ld KiB\n", last.keeper_rss_kb,
                    last.shell_rss_kb);
    }

    // Removes the text file and every socket made under the temporary folder.
    fs::remove_all(dir);
    return 0;
}
