// The guarded git runner's costs beside plain git, on real repositories made
// here (folder names with spaces and Cyrillic letters):
//   guarded     the checks of one guarded call in a member's copy, and a whole
//               guarded `git rev-parse HEAD`, beside the same git started bare
//               through the same child runner;
//   bring-back  a bring-back of a copy with 200 commits touching 2,000 files,
//               beside a shell script that runs the same git steps.
//   git_bench guarded|bring-back [rounds]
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
#include "teamrules_policy/bring_back.hpp"
#include "teamrules_policy/guarded_git.hpp"

namespace fs = std::filesystem;
using namespace sorvin;
using Clock = std::chrono::steady_clock;

namespace {

// Runs /usr/bin/git in folder with system and global configuration off and a fixed identity, so
// the user's setup cannot change the result. Any failure prints the first argument and ends the
// program with 1. One trailing newline is stripped: "abc\n" becomes "abc".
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

// Builds a temporary repository at "мой проект/P" with one commit on main, plus a worktree copy at
// P/копии/a on branch sorvin/a. The destructor removes everything; it passes an error_code, so
// cleanup never throws.
struct Project {
    fs::path tmp;
    fs::path root;
    fs::path copy;
    Project() {
        std::string tmpl = (fs::temp_directory_path() / "sorvin-bench-XXXXXX").string();
        tmp = ::mkdtemp(tmpl.data());
        root = tmp / "мой проект" / "P";
        fs::create_directories(root);
        // -b main fixes the branch name that the bring-back and the script both merge into.
        git(root, {"init", "-q", "-b", "main"});
        // The identity is also stored in the repository's own configuration. Calls without git()'s
        // environment, such as the bare runs and the plain script's merge, can then still commit.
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

// Turns a total duration into microseconds per call: 50 ms over 200 calls is 250 µs.
double micros_per(Clock::duration d, int n) { return std::chrono::duration<double, std::micro>(d).count() / n; }

// Takes a copy, sorts it and returns the upper middle element: index 2 of 5 rounds.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// For each round it times 200 calls three ways from a subfolder with a space in its name. Each
// figure is microseconds per call, and medians are taken over rounds.
void guarded(int rounds) {
    Project p;
    fs::path sub = p.copy / "папка с пробелом";
    fs::create_directories(sub);
    const int calls = 200;
    std::vector<double> checks, guarded_run, bare_run;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            // Only the guarded checks run here, not git itself. Any failure ends the program.
            if (!guarded_git_command(sub)) std::exit(1);
        }
        checks.push_back(micros_per(Clock::now() - t0, calls));

        t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            if (!git_run(sub, {"rev-parse", "HEAD"})) std::exit(1);
        }
        guarded_run.push_back(micros_per(Clock::now() - t0, calls));

        // Started as plain "git" through the same runner, with no extra environment.
        ProcessCall bare{.argv = {"git", "rev-parse", "HEAD"}, .cwd = sub};
        t0 = Clock::now();
        for (int i = 0; i < calls; ++i) {
            auto ran = run_process(bare);
            if (!ran || !ran->succeeded()) std::exit(1);
        }
        bare_run.push_back(micros_per(Clock::now() - t0, calls));
    }
    // The ratio guarded / bare shows the guard's overhead on a whole call.
    double c = median(checks), g = median(guarded_run), b = median(bare_run);
    fmt::print("guarded checks alone:         {:8.1f} µs per call\n", c);
    fmt::print("guarded git rev-parse HEAD:   {:8.1f} µs per call\n", g);
    fmt::print("bare git rev-parse HEAD:      {:8.1f} µs per call\n", b);
    fmt::print("guarded / bare:               {:8.2f}×  (medians of {} rounds of {} calls)\n", g / b, rounds, calls);
}

// The same git steps as the bring-back, written plainly: measure, a private
// repository that borrows the project's objects, the range's files and the
// configuration scan there, the project's state, the test merge, the merge.
const char* plain_script = R"SH(set -e
project="$1"; tip_ref="$2"
cd "$project"
base=$(git rev-parse --verify --end-of-options 'refs/heads/main^{commit}')
tip=$(git rev-parse --verify --end-of-options "$tip_ref^{commit}")
tmp=$(mktemp -d "$project/.git/plain-XXXXXX")
mkdir "$tmp/hooks"
git -C "$tmp" init -q --bare --template= repo
echo "$project/.git/objects" > "$tmp/repo/objects/info/alternates"
test "$(git --git-dir="$tmp/repo" cat-file -t "$tip")" = commit
git --git-dir="$tmp/repo" config -z --file "$project/.git/config" --includes --get-regexp '^core\.hookspath$' || true
git --git-dir="$tmp/repo" config -z --file "$project/.git/config" --get-regexp '^include(if\..+)?\.path$' || true
git --git-dir="$tmp/repo" log --format= --name-only -z --diff-merges=separate --no-renames "$base..$tip" -- > /dev/null
test "$(git branch --show-current)" = main
test -z "$(git status --porcelain --untracked-files=no)"
test "$(git rev-parse --verify HEAD)" = "$base"; git symbolic-ref --quiet HEAD > /dev/null
git merge-tree --write-tree --name-only --no-messages "$base" "$tip" > /dev/null
test "$(git rev-parse --verify HEAD)" = "$base"; git symbolic-ref --quiet HEAD > /dev/null
git merge --no-ff --no-edit -q -m "Bring back the member's work" -- "$tip"
git rev-parse --short HEAD
rm -rf "$tmp"
)SH";

// Makes 200 commits in the copy, then times the bring-back and the plain script each round. Both
// merge sorvin/a into main.
void bring_back(int rounds) {
    Project p;
    // 200 commits of 10 new files each: 2,000 files in the range.
    for (int c = 0; c < 200; ++c) {
        for (int f = 0; f < 10; ++f) {
            // The part folder uses three digits, so c = 7 gives "часть 007". Each file holds "c
            // f".
            put(p.copy / fmt::format("часть {:03}", c) / fmt::format("файл {}.txt", f), fmt::format("{} {}\n", c, f));
        }
        git(p.copy, {"add", "."});
        git(p.copy, {"commit", "-q", "-m", fmt::format("commit {}", c)});
    }
    // The starting tip of main, used to undo each round's merge.
    std::string base = git(p.root, {"rev-parse", "HEAD"});
    Work work;
    // Work gets 200 entries, "0" to "199", one per commit made above.
    for (int c = 0; c < 200; ++c) work.commits.push_back(std::to_string(c));
    Copy copy{.path = p.copy, .branch = "sorvin/a", .root = p.root};
    fs::path script = p.tmp / "plain.sh";
    put(script, plain_script);

    std::vector<double> ours, plain;
    for (int r = 0; r < rounds; ++r) {
        // Resetting before each run gives both the bring-back and the script the same clean main
        // at base. The script's status checks rely on this.
        git(p.root, {"reset", "-q", "--hard", base});
        auto t0 = Clock::now();
        auto merged = bring_back_merge(p.root, copy, work, "main", "b", "sorvin/a");
        ours.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // Either an error or a result with merged unset ends the program with the reason.
        if (!merged || !merged->merged) {
            fmt::print(stderr, "bring-back failed: {}\n", merged ? "not merged" : merged.error());
            std::exit(1);
        }
        git(p.root, {"reset", "-q", "--hard", base});
        // The script gets the project root as $1 and the tip ref sorvin/a as $2.
        ProcessCall sh{.argv = {"sh", script.string(), p.root.string(), "sorvin/a"}};
        t0 = Clock::now();
        auto ran = run_process(sh);
        plain.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ran || !ran->succeeded()) {
            fmt::print(stderr, "script failed: {}\n", ran ? ran->err : ran.error());
            std::exit(1);
        }
    }
    double o = median(ours), s = median(plain);
    fmt::print("bring-back (200 commits, 2,000 files): {:8.1f} ms\n", o);
    fmt::print("plain script, same git steps:          {:8.1f} ms\n", s);
    fmt::print("bring-back / script:                   {:8.2f}×  (medians of {} rounds)\n", o / s, rounds);
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "guarded";
    // atoi yields 0 for a non-number.
    int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (mode == "guarded") guarded(rounds);
    else if (mode == "bring-back") bring_back(rounds);
    else {
        // An unknown mode prints usage and exits with 2. The other paths fall off the end of main,
        // which returns 0.
        fmt::print(stderr, "usage: git_bench guarded|bring-back [rounds]\n");
        return 2;
    }
}
