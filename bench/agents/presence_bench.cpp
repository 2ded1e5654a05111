// What the window's start costs to learn whether each agent is installed and
// signed in: every agent's two questions asked at once from runtime workers,
// as the page asks them, with the login shell counted, beside one bare
// `bash -lc true` of the same shell.
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "agent_where/agent_where.hpp"
#include "base/process.hpp"
#include "ipc/runtime.hpp"

namespace fs = std::filesystem;
using namespace sorvin;
using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int main() {
    std::string tmpl = (fs::temp_directory_path() / "presence-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    ::setenv("SORVIN_CONFIG", (dir / "settings").c_str(), 1);
    const std::string shell = login_shell_program();

    // The same login shell, counting its starts.
    const fs::path counting = dir / "shell";
    {
        std::ofstream s(counting);
        s << "#!/bin/sh\necho run >> " << (dir / "runs").string() << "\nexec " << shell << " \"$@\"\n";
    }
    fs::permissions(counting, fs::perms::owner_all);

    ProcessCall bare;
    bare.argv = {shell, "-lc", "true"};
    auto t0 = Clock::now();
    (void)run_process(bare);
    const double bare_ms = ms_since(t0);

    ::setenv("SHELL", counting.c_str(), 1);
    const std::vector<std::string> agents = {"claude", "codex", "ollama"};
    struct Asked {
        std::string id;
        std::string question;
        std::future<Json> answer;
    };
    std::vector<Asked> asked;
    auto t1 = Clock::now();
    for (const auto& id : agents) {
        for (std::string question : {"installed", "signed in"}) {
            auto p = std::make_shared<std::promise<Json>>();
            asked.push_back({id, question, p->get_future()});
            spawn([p, id, question] { p->set_value(question == "installed" ? agent_installed(id) : agent_signed_in(id)); });
        }
    }
    for (auto& a : asked) {
        Json answer = a.answer.get();
        fmt::print("{:>7} {:<9} {}\n", a.id, a.question, answer.dump());
    }
    const double all_ms = ms_since(t1);
    std::ifstream runs(dir / "runs");
    int count = 0;
    for (std::string line; std::getline(runs, line);) ++count;
    fmt::print("shell {}; cores {}; load {}\n", shell, ::sysconf(_SC_NPROCESSORS_ONLN), [] {
        std::ifstream l("/proc/loadavg");
        std::string a;
        l >> a;
        return a;
    }());
    fmt::print("bare `{} -lc true`: {:.0f} ms\n", shell, bare_ms);
    fmt::print("all agents' presence and sign-in, in parallel: {:.0f} ms, {} login-shell runs for {} agents\n", all_ms,
               count, agents.size());
    fs::remove_all(dir);
    return 0;
}
