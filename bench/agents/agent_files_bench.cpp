// The agents' files as the window polls them.
//  1. The last turn of a 64 MiB Claude Code transcript, beside
//     `tail -c 1M FILE | grep -c ''` of the same file in the same run (goal ≤ 2×),
//     and beside reading and parsing the whole 4 MiB tail forward.
//  2. 20 live fake agents (python3) polled every 4 s as the window polls them:
//     agent_status and agent_turn for each; the CPU time this process and its
//     children (lsof) spend, as a share of one core (goal < 2 %).
// Run: build/bench/agent_files_bench [rounds]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/process.hpp"
#include "status/status.hpp"
#include "transcript/fake_agent.hpp"
#include "transcript/transcript.hpp"

namespace fs = std::filesystem;
using namespace sorvin;
using Clock = std::chrono::steady_clock;

namespace {

// Takes v by value, so sorting never reorders the caller's samples. For an even count it returns
// the upper of the two middle values: for 30 samples that is index 15, the 16th smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times one call of f between two steady-clock readings, so changes to the wall clock cannot skew
// the result. The time comes back in milliseconds as a double.
template <class F>
double time_ms(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Sums user and system time for this process and for its children that have ended and been waited
// for. Only the difference between two readings is meaningful. Children that are still running,
// such as the fake agents during polling, are not counted here.
double cpu_seconds() {
    rusage self{}, kids{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &kids);
    // Turns a timeval into seconds, for example 2 s and 500000 µs into 2.5.
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime) + s(kids.ru_utime) + s(kids.ru_stime);
}

// Builds one user request line, with uuid "u<n>", ending in a newline. The doubled braces are fmt
// escapes for literal braces.
std::string user(int n) {
    return fmt::format(R"({{"type":"user","uuid":"u{}","message":{{"role":"user","content":"request number {} please"}}}})", n, n) + "\n";
}
// Builds an answer line with 900 copies of one letter, cycling a to z by n % 26. stop_reason is
// the string "end_turn" only when end is set, and JSON null otherwise.
std::string assistant(int n, bool end) {
    return fmt::format(R"({{"type":"assistant","message":{{"stop_reason":{},"content":[{{"type":"text","text":"{}"}}]}}}})",
                       end ? "\"end_turn\"" : "null", std::string(900, static_cast<char>('a' + n % 26))) + "\n";
}

// A transcript of about `bytes`: turns of one request and twenty answers.
void write_transcript(const fs::path& p, std::size_t bytes) {
    std::string body;
    // One turn is a user line plus twenty answers of about 990 bytes each, roughly 20 KB. The loop
    // can overshoot by at most one turn, which stays under the extra 64 KiB, so the string never
    // grows its buffer.
    body.reserve(bytes + 64 * 1024);
    int n = 0;
    // Only whole turns are added, so the file always ends with the twentieth answer, which carries
    // end_turn.
    while (body.size() < bytes) {
        body += user(n);
        for (int i = 0; i < 20; ++i) body += assistant(n + i, i == 19);
        ++n;
    }
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
}

// A Codex session log of about `bytes`: turns of a request, twenty messages and an end.
void write_rollout(const fs::path& p, std::size_t bytes) {
    // Each turn holds a user_message, a task_started and a task_complete that share turn_id t<n>,
    // with twenty 900-byte agent messages in between. The file therefore always ends with a
    // task_complete.
    std::string body;
    int n = 0;
    while (body.size() < bytes) {
        body += fmt::format(R"({{"type":"event_msg","payload":{{"type":"user_message","message":"request {}"}}}})", n) + "\n";
        body += fmt::format(R"({{"type":"event_msg","payload":{{"type":"task_started","turn_id":"t{}"}}}})", n) + "\n";
        for (int i = 0; i < 20; ++i)
            body += fmt::format(R"({{"type":"event_msg","payload":{{"type":"agent_message","message":"{}"}}}})", std::string(900, 'm')) + "\n";
        body += fmt::format(R"({{"type":"event_msg","payload":{{"type":"task_complete","turn_id":"t{}","last_agent_message":"done","error":null}}}})", n) + "\n";
        ++n;
    }
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
}

// Writes a 64 MiB transcript and times three readers 30 times. The three are interleaved within
// each pass, so any change in machine load touches all of them alike.
void last_turn(const fs::path& dir) {
    const auto file = dir / "big.jsonl";
    // 64u << 20 is 67108864 bytes. The writer stops at the first whole turn past that size.
    write_transcript(file, 64u << 20);
    fmt::print("transcript: {:.1f} MiB\n", static_cast<double>(fs::file_size(file)) / (1 << 20));
    ProcessCall tail;
    // The file path goes in as $1, with "sh" as $0, rather than being spliced into the script
    // text. A path with spaces or quotes therefore needs no escaping.
    tail.argv = {"sh", "-c", "tail -c 1M \"$1\" | grep -c ''", "sh", file.string()};
    std::vector<double> ours, baseline, forward;
    for (int i = 0; i < 30; ++i) {
        Json got;
        // The answer is stored inside the timed lambda but checked outside it, so the check is not
        // part of the time.
        ours.push_back(time_ms([&] { got = claude_turn_read(file); }));
        if (got["state"] != "done") fmt::print("unexpected answer: {}\n", got.dump());
        baseline.push_back(time_ms([&] { (void)run_process(tail); }));
        forward.push_back(time_ms([&] {
            // Reads the same tail claude_turn_read may use and parses every line in it, as the
            // comparison for reading from the end.
            auto text = file_tail_read(file, turn_tail_limit);
            std::size_t parsed = 0;
            std::string_view v = *text;
            while (!v.empty()) {
                // substr(0, npos) takes the rest of the text when no newline is left. A line cut
                // off by the tail's start fails to parse and is not counted.
                auto nl = v.find('\n');
                // Parsing with no callback and exceptions off returns a discarded value instead of
                // throwing on bad JSON.
                if (!Json::parse(v.substr(0, nl), nullptr, false).is_discarded()) ++parsed;
                if (nl == std::string_view::npos) break;
                v.remove_prefix(nl + 1);
            }
        }));
    }
    const double o = median(ours), b = median(baseline), f = median(forward);
    fmt::print("last turn (median of 30): {:.3f} ms; tail -c 1M | grep -c '': {:.3f} ms; ratio {:.2f} (goal <= 2)\n", o, b, o / b);
    fmt::print("the whole 4 MiB tail parsed forward: {:.3f} ms\n", f);
}

// Starts twenty fake agents, each with an 8 MiB log, then polls them for the given number of
// rounds. The CPU used is reported as a share of the wall time that passed.
void polling(const fs::path& dir, int rounds, bool codex) {
    std::vector<std::unique_ptr<test::FakeAgent>> agents;
    for (int i = 0; i < 20; ++i) {
        // When codex is set, the log goes under sessions/ and i is printed as twelve hex digits,
        // so i = 10 gives 00000000000a. Otherwise the log is t<i>.jsonl.
        const auto log = codex ? dir / fmt::format("sessions/2025/03/07/rollout-x-0195f1a2-7c3b-7d51-9a2e-{:012x}.jsonl", i)
                               : dir / fmt::format("t{}.jsonl", i);
        fs::create_directories(log.parent_path());
        if (codex) write_rollout(log, 8u << 20);
        else write_transcript(log, 8u << 20);
        auto args = codex ? test::FakeAgent::codex_args(log) : test::FakeAgent::claude_args(status_dir(), log, fmt::format("S{}", i));
        agents.push_back(std::make_unique<test::FakeAgent>(args));
        // If any agent fails to start, the function returns early, and the unique_ptrs dispose of
        // the agents already made.
        if (!agents.back()->ready()) {
            fmt::print("a fake agent did not start\n");
            return;
        }
    }
    // Both baselines are taken after the setup, so writing the files and starting the agents are
    // not counted.
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    double busy = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto round_start = Clock::now();
        // busy adds up only the time spent in the calls, not the sleeps. It gives the per-round
        // figure.
        busy += time_ms([&] {
            for (auto& a : agents) {
                std::vector<std::uint32_t> pids = {a->pid()};
                (void)agent_status(pids);
                Json turn = agent_turn(pids, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
                if (turn["state"] == "none") fmt::print("no turn for {}\n", a->pid());
            }
        });
        // Sleeping until a fixed offset from the round's start keeps the period at 4 s however
        // long the calls took. If a round takes more than 4 s, the next one starts at once.
        std::this_thread::sleep_until(round_start + std::chrono::seconds(4));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // Wall time includes the sleeps. For example, 0.4 s of CPU over 20 s is 2 % of one core.
    const double cpu = cpu_seconds() - cpu0;
    fmt::print("{} agents, 20, polled every 4 s for {} rounds: {:.2f} % of one core (cpu {:.3f} s in {:.1f} s; {:.1f} ms per round)\n",
               codex ? "Codex" : "Claude Code", rounds, 100.0 * cpu / wall, cpu, wall, busy / rounds);
}

}  // namespace

int main(int argc, char** argv) {
    // atoi yields 0 for a non-number.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/agent-files-bench-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    ::setenv("SORVIN_CONFIG", (dir / "settings").c_str(), 1);
    // The settings folder and its status subfolder are created under the temporary folder named by
    // SORVIN_CONFIG.
    fs::create_directories(dir / "settings/status");
    fmt::print("cores: {}\n", std::thread::hardware_concurrency());
    double load[3] = {};
    // getloadavg returns how many samples it filled, or -1, so the line is printed only on
    // success.
    if (::getloadavg(load, 3) > 0) fmt::print("load average: {:.2f} {:.2f} {:.2f}\n", load[0], load[1], load[2]);
    last_turn(dir);
    polling(dir, rounds, false);
    polling(dir, rounds, true);
    fs::remove_all(dir);
}
