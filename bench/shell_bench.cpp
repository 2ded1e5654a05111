// The window shell's two hot paths, measured on the real shell and the
// program's own page: a page's call to the core and back, and events from the
// core to the page (8 KiB payloads, the size of terminal output chunks).
// Needs a display; bench/shell_bench.sh runs it on Xvfb.
#include <chrono>
#include <cstdio>
#include <thread>

#include "ipc/shell.hpp"
#include "platform/shell/window_shell.hpp"
#include "platform/shell_driver.hpp"

using namespace sorvin;
using namespace std::chrono_literals;

namespace {

// The benchmarks talk to the main window's page; a big script may take long.
Result<std::string> eval(const std::string& script) { return test::page_eval("main", script, 120s); }

// Waits until the expression is true in the main page, within the limit. bench returns early
// whenever this yields false.
bool page_until(const std::string& expr, std::chrono::seconds limit = 120s) { return test::page_until("main", expr, limit); }

Json page_value(const std::string& expr) { return test::page_value("main", expr); }

// Runs three stages in order. Stage 3 reuses the event handler registered in stage 2, which counts
// "bench" events into window.__count; it resets that count but registers nothing new.
void bench() {
    if (!page_until("typeof window.__SORVIN_IPC__ === 'object'")) {
        std::puts("the page did not get its bridge");
        return;
    }
    // 1. Round trips, one after another, timed in the page.
    (void)eval(R"JS(
        window.__rt = null;
        (async () => {
          const ipc = window.__SORVIN_IPC__;
          // The page's clock ticks in whole milliseconds, so only the mean over
          // many calls in a row says anything.
          const time = async (cmd, n) => {
            const t = performance.now();
            for (let i = 0; i < n; i++) await ipc.invoke(cmd, { n: i });
            return { mean: (performance.now() - t) / n };
          };
          await time("bench_ping", 200);  // warm up
          window.__rt = { core: await time("bench_ping", 3000), shell: await time("plugin:app|version", 3000) };
        })();
        true)JS");
    // The script only starts an async function and returns true at once, so the results are polled
    // until they are set.
    if (!page_until("window.__rt !== null")) return;
    Json rt = page_value("window.__rt");
    // The page measures means in milliseconds; × 1000 gives microseconds, so 0.25 ms prints as 250
    // us.
    std::printf("round trip, page -> core command -> page: %.0f us (mean of 3000 in a row)\n",
                rt["core"]["mean"].get<double>() * 1000);
    std::printf("round trip, page -> shell command -> page: %.0f us (mean of 3000 in a row)\n",
                rt["shell"]["mean"].get<double>() * 1000);

    // 2. Event throughput: as fast as the core can send.
    (void)eval(R"JS(
        window.__count = 0; window.__bytes = 0; window.__listening = false;
        window.__SORVIN_IPC__.onEvent((name, payload) => { if (name === "bench") { window.__count++; window.__bytes += payload.length; } });
        window.__SORVIN_IPC__.invoke("plugin:event|listen", { event: "bench" }).then(() => { window.__listening = true; });
        true)JS");
    // Emitting starts only after the listen call has resolved, so no event is sent before the page
    // asked for them.
    if (!page_until("window.__listening")) return;
    const std::string chunk(8192, 'x');
    // The 8192-byte text is made into a Json value once and reused for every emit.
    const Json payload = chunk;
    constexpr int n = 50000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) shell().emit_to("main", "bench", payload);
    // `sent` marks when the emit loop returned; t1 marks when the page had counted every event.
    auto sent = std::chrono::steady_clock::now();
    if (!page_until("window.__count >= " + std::to_string(n), 300s)) return;
    auto t1 = std::chrono::steady_clock::now();
    // The rate spans sending and delivery. For example, 50000 × 8192 = 409.6 MB in 2 s prints
    // 204.8 MB/s.
    double secs = std::chrono::duration<double>(t1 - t0).count();
    std::printf("events core -> page, 8 KiB each, unpaced: %d events in %.2f s = %.0f events/s, %.1f MB/s "
                "(queued by the sender in %.2f s)\n",
                n, secs, n / secs, n * 8192.0 / secs / 1e6, std::chrono::duration<double>(sent - t0).count());

    // 3. 10,000 events/s paced over 3 s: does the page keep its timers?
    (void)eval(R"JS(
        window.__count = 0; window.__gaps = []; window.__ticking = true;
        let last = performance.now();
        const tick = () => { const now = performance.now(); window.__gaps.push(now - last); last = now; if (window.__ticking) setTimeout(tick, 10); };
        setTimeout(tick, 10);
        true)JS");
    auto start = std::chrono::steady_clock::now();
    int emitted = 0;
    // Sends 300 batches of 100 events, 30000 in all over 3 s. Each batch waits for a fixed offset
    // from start, so lateness in one step does not add up.
    for (int ms = 0; ms < 3000; ms += 10) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(ms));
        for (int i = 0; i < 100; ++i, ++emitted) shell().emit_to("main", "bench", payload);
    }
    if (!page_until("window.__count >= " + std::to_string(emitted), 60s)) return;
    // The time past the nominal 3 s of sending that the page took to count every event.
    auto lag = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - 3.0;
    (void)eval("window.__ticking = false; true");
    // The first gap is dropped because it runs from the script's setup to the first tick, not
    // between ticks. p50 takes index length >> 1.
    Json gaps = page_value("(() => { const g = window.__gaps.slice(1).sort((a, b) => a - b); return { n: g.length, p50: g[g.length >> 1], p99: g[Math.floor(g.length * 0.99)], max: g[g.length - 1] }; })()");
    std::printf("10,000 events/s of 8 KiB for 3 s: all %d delivered %.0f ms after the last was sent; "
                "a 10 ms page timer ran %d times, gap p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                emitted, lag * 1000, gaps["n"].get<int>(), gaps["p50"].get<double>(), gaps["p99"].get<double>(),
                gaps["max"].get<double>());
}

}  // namespace

// Answers only "bench_ping", echoing its n (0 when absent). Any other command returns false,
// leaving it to the shell, as with stage 1's version command.
int main() {
    WindowAppSpec spec;
    spec.invoke = [](InvokeCall& call) {
        if (call.command != "bench_ping") return false;
        call.answer(Json{{"n", call.args.value("n", 0)}});
        return true;
    };
    // The spec and bench are handed to test::run_driven, and its result is the exit status.
    return test::run_driven(std::move(spec), bench);
}
