// Runs a program of the build the way a person would: its own environment
// (SORVIN_CONFIG pointing at a test folder, no display), its standard output
// and error caught whole, its exit status and how long it took.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.hpp"

extern char** environ;

namespace sorvin::test {

struct Ran {
    int status = -1;  // the exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    std::chrono::milliseconds took{};
};

// Without DISPLAY and WAYLAND_DISPLAY a window application that gets past
// start-up cannot open a window, so nothing waits on a person.
inline Ran run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& config_folder) {
    TempDir io;
    auto out_path = io / "out";
    auto err_path = io / "err";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view kv = *e;
        if (kv.starts_with("SORVIN_CONFIG=") || kv.starts_with("KLAVO_CONFIG=") || kv.starts_with("DISPLAY=") ||
            kv.starts_with("WAYLAND_DISPLAY="))
            continue;
        env.emplace_back(kv);
    }
    env.push_back("SORVIN_CONFIG=" + config_folder.string());
    std::vector<char*> envp;
    for (auto& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s{program.string()};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    Ran ran;
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    ran.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (WIFEXITED(wstatus)) ran.status = WEXITSTATUS(wstatus);
    ran.out = read_file(out_path);
    ran.err = read_file(err_path);
    return ran;
}

}  // namespace sorvin::test
