// The one way the core runs another program (git, ssh, curl, lsof, ...): an
// explicit argument list with no shell in between, an environment built from
// scratch, a deadline after which the program's whole process group is ended,
// and a cap on how much of its output is kept. Safe to call from many threads
// at once; it starts no thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace sorvin {

// The variables a child keeps from this process unless the caller says
// otherwise: enough to find programs, the home folder and the language, and
// nothing that could carry a secret.
const std::vector<std::string>& default_env_keep();

struct ProcessCall {
    // argv[0] is the program: a path when it holds a "/", else a name looked up
    // in the search path (the child's PATH when the call sets one, else ours).
    std::vector<std::string> argv;
    // Variables copied from this process's environment when they are set there.
    std::vector<std::string> env_keep = default_env_keep();
    // Variables set for the child, over anything kept; a value may hold any bytes
    // but "=" is not allowed in a name.
    std::map<std::string, std::string> env_set;
    // The child's working folder; this process's own when none.
    std::optional<std::filesystem::path> cwd;
    // Bytes written to the child's standard input, which is then closed; with
    // none the child reads from /dev/null.
    std::optional<std::string> input;
    // From the start; when it passes, the child's process group is asked to end
    // (SIGTERM) and, after `kill_grace`, killed (SIGKILL).
    std::chrono::milliseconds deadline{60'000};
    std::chrono::milliseconds kill_grace{500};
    // Bytes kept of each of standard output and standard error; the rest is
    // read and dropped so the child never stalls on a full pipe.
    std::size_t output_cap = 16u << 20;
    // Whatever the program left running in its group is killed once it ends,
    // so a child that holds the output pipe cannot keep the run going.
    bool end_group_after_exit = false;
};

struct ProcessOutput {
    std::string out;
    std::string err;
    std::optional<int> exit_code;  // when the program exited
    std::optional<int> signal;     // when a signal ended it
    bool timed_out = false;        // the deadline passed and the process group was ended
    bool out_cut = false;          // standard output passed the cap
    bool err_cut = false;          // standard error passed the cap

    bool succeeded() const { return exit_code == 0 && !timed_out; }
};

// Runs the program to its end (or the deadline) and reports what it did. The
// error is only for a program that could not be started at all; a program that
// fails is a successful run with its exit code.
Result<ProcessOutput> run_process(const ProcessCall& call);

}  // namespace sorvin
