// Real repositories for the git guards' tests: a project in a folder whose
// name holds spaces and Cyrillic letters, with one commit, and member copies
// as linked worktrees in its "копии" folder. Git itself makes everything.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "teamrules_policy/dispatch.hpp"
#include "support/process_state.hpp"
#include "support/temp_dir.hpp"

namespace sorvin::test {

// A cancel flag nobody raises.
inline CancelFlag no_cancel() { return std::make_shared<std::atomic<bool>>(false); }

// Runs git in `folder` with a plain environment (no git variables of the
// test's own process), failing the test when git fails; answers its output
// with the last line feed removed.
inline std::string git(const std::filesystem::path& folder, std::vector<std::string> args,
                       std::map<std::string, std::string> env = {}) {
    ProcessCall call;
    call.argv = {"/usr/bin/git"};
    call.argv.insert(call.argv.end(), args.begin(), args.end());
    call.cwd = folder;
    call.env_keep = {"PATH", "HOME", "LANG"};
    call.env_set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"},
                    {"GIT_AUTHOR_NAME", "Тест"}, {"GIT_AUTHOR_EMAIL", "test@example.org"},
                    {"GIT_COMMITTER_NAME", "Тест"}, {"GIT_COMMITTER_EMAIL", "test@example.org"}};
    for (auto& [k, v] : env) call.env_set[k] = v;
    auto ran = run_process(call);
    EXPECT_TRUE(ran && ran->succeeded()) << "git " << (args.empty() ? "" : args[0]) << " in " << folder << ": "
                                         << (ran ? ran->err : ran.error());
    std::string out = ran ? ran->out : std::string();
    if (out.ends_with('\n')) out.pop_back();
    return out;
}

// Whether the process has ended within a few seconds: a killed process
// leaves the table only once the kernel has delivered the signal and its
// parent (or init) has reaped it.
inline bool ended_soon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        if (!process_alive(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The runner's and the private repositories' folders ("sorvin-rules-...") in `parent`.
inline std::vector<std::string> rules_folders(const std::filesystem::path& parent) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(parent)) {
        if (e.path().filename().string().starts_with("sorvin-rules-")) names.push_back(e.path().filename());
    }
    return names;
}

// The value of a result the test expects to succeed.
template <class T>
T got(const Result<T>& r) {
    EXPECT_TRUE(r.has_value()) << r.error();
    return r ? *r : T{};
}

inline void put(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    write_file(file, text);
}

// A project with one commit on "main", in "<tmp>/мой проект/P".
struct GitProject {
    TempDir tmp;
    std::filesystem::path root = std::filesystem::canonical(tmp.path()) / "мой проект" / "P";
    std::filesystem::path copies = root / "копии";

    explicit GitProject(const std::string& object_format = "sha1") {
        std::filesystem::create_directories(root);
        git(root, {"init", "-q", "-b", "main", "--object-format=" + object_format});
        // The identity lives in the repository, so the guarded runner's commits
        // work whatever the test machine's own git set-up is.
        git(root, {"config", "user.name", "Тест"});
        git(root, {"config", "user.email", "test@example.org"});
        put(root / "README.md", "hello\n");
        git(root, {"add", "README.md"});
        git(root, {"commit", "-q", "-m", "first"});
    }

    // A linked worktree at копии/<name> on branch sorvin/<name>.
    std::filesystem::path add_copy(const std::string& name) {
        git(root, {"worktree", "add", "-q", "-b", "sorvin/" + name, (copies / name).string()});
        return copies / name;
    }

    // The copy's record folder in the project's .git/worktrees.
    std::filesystem::path record_of(const std::string& name) const { return root / ".git" / "worktrees" / name; }

    std::string head() { return git(root, {"rev-parse", "HEAD"}); }
};

}  // namespace sorvin::test
