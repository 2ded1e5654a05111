// The block output pipeline under a flood: `head -c 200M /dev/urandom | base64`
// in a keeper block, measured as text handed out as "pty://output" events.
//   block_output_bench headless <gatherMs>   the core alone: events counted by
//                                            a window shell that drops them
//   block_output_bench pipeline <gatherMs>   the core alone, fed by a stand-in
//                                            keeper at memory speed
//   block_output_bench page <gatherMs>       the real window: bytes counted by
//                                            the program's own page
//   block_output_bench xterm                 xterm.js parsing the same kind of
//                                            text in the same web view
// Each mode prints its rate and the process's peak resident set. Needs the
// built sorvin (SORVIN_KEEPER_EXE) as the keeper, a SORVIN_CONFIG folder, and
// for page and xterm a display; bench/blocks/run.sh sets them up.
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "config/folder.hpp"
#include "ipc/shell.hpp"
#include "platform/shell/window_shell.hpp"
#include "platform/shell_driver.hpp"
#include "keeper/frame.hpp"
#include "pty/block_output.hpp"
#include "pty/control.hpp"
#include "pty/spawn.hpp"
#include "pty/typing.hpp"

using namespace sorvin;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string block_id = "main:1";
// The marker is typed as __E''ND__, so the echoed command line never contains __END__. Bash joins
// the quoted pieces, and __END__ appears only when echo runs after the flood. The \r acts as
// Enter.
const std::string flood = "head -c 200M /dev/urandom | base64; echo __E''ND__\r";

// VmHWM is the peak resident set in kB. substr(6) drops the label, and stod skips the spaces and
// stops at " kB": "VmHWM:   204800 kB" gives 200 MB. It returns 0 if the line is absent.
double peak_rss_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// Settings for a bare bash block with no profile or rc, integration off and keep on. Only
// term.gatherMs varies between runs.
void write_settings(unsigned gather_ms) {
    std::ofstream out(settings_folder() / "settings.json");
    out << R"({"shell": {"program": "/bin/bash", "args": ["--noprofile", "--norc"], "integration": false, "keep": true},)"
        << R"( "term": {"gatherMs": )" << gather_ms << "}}";
}

// Blocks the caller until pty_spawn's callback delivers its result through the promise. The block
// is 120 by 40.
bool spawn_block() {
    std::promise<Result<Json>> done;
    pty_spawn(pty_state(), PtySpawnArgs{block_id, 120, 40, std::nullopt, std::nullopt, std::nullopt},
              [&done](Result<Json> r) { done.set_value(std::move(r)); });
    auto r = done.get_future().get();
    if (!r) std::printf("the block did not start: %s\n", r.error().c_str());
    return r.has_value();
}

// Counts output text and notes when the end marker has gone by.
class CountingShell final : public Shell {
public:
    bool emit_to(std::string_view, std::string_view event, const Json& payload) override {
        if (!event.starts_with("pty://output/")) return true;
        const auto& text = payload.get_ref<const std::string&>();
        std::lock_guard lock(mutex_);
        bytes_ += text.size();
        // The marker may straddle two events.
        const bool seen = text.find("__END__") != std::string::npos ||
                          (tail_ + text.substr(0, 16)).find("__END__") != std::string::npos;
        // Only the first sighting sets end_at_, so later events cannot move the end time.
        if (seen && !ended_) {
            ended_ = true;
            end_at_ = Clock::now();
        }
        // A long event leaves its last 16 bytes as the tail. A shorter one is appended to what was
        // kept.
        tail_ = text.size() >= 16 ? text.substr(text.size() - 16) : tail_ + text;
        ++events_;
        return true;
    }
    void emit_all(std::string_view, const Json&) override {}
    // Runs the function at once on the calling thread.
    void run_on_main(std::function<void()> fn) override { fn(); }
    std::vector<std::string> window_labels() const override { return {"main"}; }

    // Copies the counters and end time under the lock and returns whether the marker has gone by.
    bool ended(std::size_t* bytes, std::size_t* events, Clock::time_point* at) {
        std::lock_guard lock(mutex_);
        *bytes = bytes_;
        *events = events_;
        *at = end_at_;
        return ended_;
    }

private:
    // Guards the counters, tail and end state shared by emit_to and ended.
    std::mutex mutex_;
    std::size_t bytes_ = 0, events_ = 0;
    std::string tail_;
    bool ended_ = false;
    Clock::time_point end_at_;
};

int headless(unsigned gather_ms) {
    CountingShell counter;
    // The counting shell is installed before the block starts, so all of its output events reach
    // the counter.
    set_shell(&counter);
    write_settings(gather_ms);
    if (!spawn_block()) return 1;
    // A pause so the shell is up before the command is typed.
    std::this_thread::sleep_for(300ms);
    const auto t0 = Clock::now();
    (void)pty_write_block(pty_state(), block_id, flood, false);
    std::size_t bytes = 0, events = 0;
    Clock::time_point end;
    while (!counter.ended(&bytes, &events, &end)) std::this_thread::sleep_for(5ms);
    const double secs = std::chrono::duration<double>(end - t0).count();
    std::printf("core alone, term.gatherMs %u: %.1f MB of output in %zu events in %.2f s = %.1f MB/s; peak RSS %.1f MB\n",
                gather_ms, bytes / 1e6, events, secs, bytes / 1e6 / secs, peak_rss_mb());
    pty_kill_block(pty_state(), block_id);
    // The block is killed before the shell is removed.
    set_shell(nullptr);
    return 0;
}

// The same text fed straight into a block's link as a keeper would send it
// (one O frame per 8 KiB read), with no shell or terminal in the way: how
// fast the core itself can take a block's output.
int pipeline(unsigned gather_ms) {
    CountingShell counter;
    set_shell(&counter);
    write_settings(gather_ms);
    int sv[2];
    // sv[0] becomes the block's link, and sv[1], held by far, is the end the keeper thread writes
    // to.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 1;
    OwnedFd far(sv[1]);
    if (!block_output_start(pty_state(), block_id, OwnedFd(sv[0]), true)) return 1;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    unsigned seed = 1;
    // Builds at least 1 MiB of 76-character lines plus CRLF, 78 bytes each. It stops at 13444
    // lines, 1048632 bytes.
    while (text.size() < (1u << 20)) {
        // Shifting the 32-bit unsigned seed right by 26 keeps its top 6 bits, an index from 0 to
        // 63 into the 64-character alphabet.
        for (int i = 0; i < 76; ++i) text.push_back(alphabet[(seed = seed * 1103515245 + 12345) >> 26]);
        text += "\r\n";
    }
    const std::size_t total = 287'000'000;
    const auto t0 = Clock::now();
    std::thread keeper([&] {
        std::size_t sent = 0, at = 0;
        std::string frame;
        while (sent < total) {
            // Each frame carries at most 8192 bytes, shortened at the end of text. at then wraps
            // modulo text.size(), so the same megabyte is sent over and over until total is
            // reached.
            std::size_t n = std::min<std::size_t>(8192, text.size() - at);
            frame.clear();
            keeper_frame_append(frame, 'O', std::string_view(text).substr(at, n));
            (void)socket_write_all(far.get(), frame);
            sent += n;
            at = (at + n) % text.size();
        }
        (void)keeper_frame_write(far.get(), 'O', "__END__\r\n");
    });
    std::size_t bytes = 0, events = 0;
    Clock::time_point end;
    while (!counter.ended(&bytes, &events, &end)) std::this_thread::sleep_for(2ms);
    // The join comes after the end is seen, since the writer has finished by the time its last
    // frame arrives.
    keeper.join();
    const double secs = std::chrono::duration<double>(end - t0).count();
    std::printf("core alone, fed at memory speed, term.gatherMs %u: %.1f MB in %zu events in %.2f s = %.1f MB/s; "
                "peak RSS %.1f MB\n",
                gather_ms, bytes / 1e6, events, secs, bytes / 1e6 / secs, peak_rss_mb());
    pty_kill_block(pty_state(), block_id);
    set_shell(nullptr);
    return 0;
}

// The benchmarks talk to the main window's page; a big script may take long.
Result<std::string> eval(const std::string& script) { return test::page_eval("main", script, 120s); }

// Waits up to ten minutes by default.
bool page_until(const std::string& expr, std::chrono::seconds limit = 600s) { return test::page_until("main", expr, limit); }

Json page_value(const std::string& expr) { return test::page_value("main", expr); }

void page_flood(unsigned gather_ms) {
    // The event bridge must exist before the listener script can register.
    if (!page_until("typeof window.__SORVIN_IPC__ === 'object'")) {
        std::puts("the page did not get its bridge");
        return;
    }
    write_settings(gather_ms);
    (void)eval(R"JS(
        window.__flood = { bytes: 0, events: 0, tail: "", end: 0, listening: false };
        window.__SORVIN_IPC__.onEvent((name, payload) => {
          if (name !== "pty://output/main:1") return;
          const f = window.__flood;
          f.bytes += payload.length; f.events++;
          if (!f.end && (f.tail + payload).includes("__END__")) f.end = performance.now();
          f.tail = payload.slice(-16);
        });
        window.__SORVIN_IPC__.invoke("plugin:event|listen", { event: "pty://output/main:1" }).then(() => { window.__flood.listening = true; });
        true)JS");
    // The flood starts only after the page's listen call has resolved and the block is running, so
    // no early output is missed.
    if (!page_until("window.__flood.listening") || !spawn_block()) return;
    std::this_thread::sleep_for(300ms);
    const double rss_before = peak_rss_mb();
    (void)eval("window.__flood.start = performance.now(); true");
    (void)pty_write_block(pty_state(), block_id, flood, false);
    // While waiting, the loop keeps the highest peak-RSS reading.
    double rss_during = 0;
    auto poll_until_end = [&] {
        auto last_report = Clock::now();
        for (;;) {
            rss_during = std::max(rss_during, peak_rss_mb());
            // With BENCH_TRACE set, every 2 s it prints the current VmRSS line and the byte count
            // the page has seen so far.
            if (std::getenv("BENCH_TRACE") && Clock::now() - last_report > 2s) {
                last_report = Clock::now();
                std::ifstream st("/proc/self/status");
                std::string l, rss;
                while (std::getline(st, l)) if (l.rfind("VmRSS:", 0) == 0) rss = l;
                std::printf("  %s page bytes %s\n", rss.c_str(), eval("window.__flood.bytes").value_or("?").c_str());
            }
            // The page returns the result as text, so a finished flood reads as the string "true".
            auto r = eval("window.__flood.end > 0");
            if (r && *r == "true") return;
            std::this_thread::sleep_for(50ms);
        }
    };
    poll_until_end();
    Json f = page_value("window.__flood");
    // Start and end are both performance.now() readings taken in the page, in milliseconds. The
    // rate is therefore measured on the page's own clock.
    const double secs = (f["end"].get<double>() - f["start"].get<double>()) / 1000.0;
    const double mb = f["bytes"].get<double>() / 1e6;
    std::printf("to the page, term.gatherMs %u: %.1f MB of output in %d events in %.2f s = %.1f MB/s; "
                "peak RSS %.1f MB (%.1f MB before the flood)\n",
                gather_ms, mb, f["events"].get<int>(), secs, mb / secs, peak_rss_mb(), rss_before);
    pty_kill_block(pty_state(), block_id);
}

void xterm_parse() {
    if (!page_until("typeof window.__SORVIN_IPC__ === 'object'")) return;
    // The XTERM_JS variable overrides the default path, which is relative to the working folder.
    std::ifstream in(std::getenv("XTERM_JS") ? std::getenv("XTERM_JS") : "web/node_modules/@xterm/xterm/lib/xterm.js");
    std::stringstream script;
    script << in.rdbuf();
    // A missing file reads as empty text, which is caught here.
    if (script.str().empty()) {
        std::puts("xterm.js was not found (set XTERM_JS)");
        return;
    }
    // The UMD build defines window.Terminal when there is no module loader.
    auto loaded = eval("(function(){ const module = undefined, exports = undefined, define = undefined;\n" + script.str() +
                       "\n}).call(window); true");
    if (!loaded) {
        std::printf("xterm.js did not load: %s\n", loaded.error().c_str());
        return;
    }
    auto started = eval(R"JS(
        (() => {
          const T = window.Terminal || (window.exports && window.exports.Terminal);
          const div = document.createElement("div");
          div.style.width = "960px"; div.style.height = "640px";
          document.body.appendChild(div);
          const term = new T({ cols: 120, rows: 40, scrollback: 1000 });
          term.open(div);
          const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
          let line = "", chunk = "";
          while (chunk.length < 1 << 20) {
            line = "";
            for (let i = 0; i < 76; i++) line += alphabet[(Math.random() * 64) | 0];
            chunk += line + "\r\n";
          }
          const rounds = 100;
          window.__xterm = { done: false };
          const start = performance.now();
          // One chunk at a time, as a terminal fed with flow control: xterm.js
          // drops what is written beyond its buffer's limit.
          let round = 0;
          const next = () => {
            if (++round > rounds) {
              window.__xterm = { done: true, bytes: chunk.length * rounds, ms: performance.now() - start };
              return;
            }
            term.write(chunk, next);
          };
          next();
        })();
        true)JS");
    if (!started) {
        std::printf("xterm.js did not start: %s\n", started.error().c_str());
        return;
    }
    // The wait uses page_until's ten-minute default.
    if (!page_until("window.__xterm && window.__xterm.done")) {
        std::puts("xterm.js did not finish in time");
        return;
    }
    Json x = page_value("window.__xterm");
    const double mb = x["bytes"].get<double>() / 1e6;
    const double secs = x["ms"].get<double>() / 1000.0;
    std::printf("xterm.js parsing in the web view: %.1f MB in %.2f s = %.1f MB/s\n", mb, secs, mb / secs);
}

// Runs body inside the real window with default options and returns run_driven's result.
int windowed(std::function<void()> body) { return test::run_driven({}, std::move(body)); }

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    // atoi gives 0 for a missing or non-numeric value.
    const unsigned gather = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
    // The keeper program is set before any mode runs, so every block started later uses it.
    if (const char* exe = std::getenv("SORVIN_KEEPER_EXE")) keeper_executable_set(exe);
    if (mode == "headless") return headless(gather);
    if (mode == "pipeline") return pipeline(gather);
    if (mode == "page") return windowed([gather] { page_flood(gather); });
    if (mode == "xterm") return windowed(xterm_parse);
    // Any other mode prints usage and exits with 2.
    std::puts("block_output_bench headless|pipeline|page <gatherMs> | xterm");
    return 2;
}
