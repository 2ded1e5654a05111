// The guarded git runner's costs beside plain git, on real repositories made
// here (folder names with spaces and Cyrillic letters):
//   guarded     the checks of one guarded call in a member's copy, and a whole
//               guarded `git rev-parse HEAD`, beside the same git started bare
//               through the same child runner;
//   git_bench guarded [rounds]
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "teamrules_policy/guarded_git.hpp"

namespace fs = std::filesystem;
using namespace sorvin;
using Clock = std::chrono::steady_clock;

namespace {

std::string git(const fs::path& folder, std::vector<std::string> args) {
    ProcessCall call;
    call.argv = {"/usr/bin/git"};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.cwd = folder;
    call.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_AUTHOR_NAME", "b"},
                    {"GIT_AUTHOR_EMAIL", "b@example.org"}, {"GIT_COMMITTER_NAME", "b"},
                    {"GIT_COMMITTER_EMAIL", "b@example.org"}};
    auto ran = run_process(call);
    if (!ran || !ran->succeeded()) {
        fmt::print(stderr, "git {} failed: {}\n", args.empty() ? "" : args[0], ran ? ran->err : ran.error());
        std::exit(1);
    }
    std::string out = ran->out;
    if (out.ends_with('\n')) out.pop_back();
    return out;
}

void put(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

struct Project {
    fs::path tmp;
    fs::path root;
    fs::path copy;
    Project() {
        std::string tmpl = (fs::temp_directory_path() / "sorvin-bench-XXXXXX").string();
        tmp = ::mkdtemp(tmpl.data());
        root = tmp / "мой проект" / "P";
        fs::create_directories(root);
        git(root, {"init", "-q", "-b", "main"});
        git(root, {"config", "user.name", "b"});
        git(root, {"config", "user.email", "b@example.org"});
        put(root / "README.md", "hello\n");
        git(root, {"add", "."});
        git(root, {"commit", "-q", "-m", "first"});
        copy = root / "копии" / "a";
        git(root, {"worktree", "add", "-q", "-b", "sorvin/a", copy.string()});
    }
    ~Project() {
        std::error_code ec;
        fs::remove_all(tmp, ec);
    }
};

double micros_per(Clock::duration d, int n) { return std::chrono::duration<double, std::micro>(d).count() / n; }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void guarded(int rounds) {
    Project p;
    fs::path sub = p.copy / "папка с пробелом";
    fs::create_directories(sub);
    const int calls = 200;
    std::vector<double> checks, guarded_run, bare_run;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            if (!guarded_git_command(sub)) std::exit(1);
        }
        checks.push_back(micros_per(Clock::now() - t0, calls));

        t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            if (!git_run(sub, {"rev-parse", "HEAD"})) std::exit(1);
        }
        guarded_run.push_back(micros_per(Clock::now() - t0, calls));

        ProcessCall bare{.argv = {"git", "rev-parse", "HEAD"}, .cwd = sub};
        t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            auto ran = run_process(bare);
            if (!ran || !ran->succeeded()) std::exit(1);
        }
        bare_run.push_back(micros_per(Clock::now() - t0, calls));
    }
    double c = median(checks), g = median(guarded_run), b = median(bare_run);
    fmt::print("guarded checks alone:         {:8.1f} µs per call\n", c);
    fmt::print("guarded git rev-parse HEAD:   {:8.1f} µs per call\n", g);
    fmt::print("bare git rev-parse HEAD:      {:8.1f} µs per call\n", b);
    fmt::print("guarded / bare:               {:8.2f}×  (medians of {} rounds of {} calls)\n", g / b, rounds, calls);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "guarded";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mode == "guarded") guarded(rounds);
    else {
        fmt::print(stderr, "usage: git_bench guarded [rounds]\n");
        return 2;
    }
}
