// The one way the core runs another program (git, ssh, curl, lsof, ...): an
// explicit argument list with no shell in between, an environment built from
// scratch, a deadline after which the program's whole process group is ended,
// and a cap on how much of its output is kept. Safe to call from many threads
// at once; it starts no thread of its own.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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
    // (SIGTERM) and, after `kill_grace`, killed (SIGKILL); at once with no grace.
    std::chrono::milliseconds deadline{60'000};
    std::chrono::milliseconds kill_grace{500};
    // Bytes kept of each of standard output and standard error; the rest is
    // read and dropped so the child never stalls on a full pipe.
    std::size_t output_cap = 16u << 20;
    // Once standard output or error passes the cap the process group is killed
    // instead of read on, for children whose flood means something is wrong.
    bool stop_at_cap = false;
    // Standard output goes to this open descriptor instead of being kept (the
    // caller reads it back), standard error to /dev/null with `err_discard`,
    // and standard input comes from this open descriptor (over `input`).
    int out_fd = -1;
    bool err_discard = false;
    int in_fd = -1;
    // Asked every `watch_every` while the child runs: a reason kills the
    // child's process group at once and comes back as `stopped`.
    std::function<std::optional<std::string>()> watch;
    std::chrono::milliseconds watch_every{20};
    // Whatever the child left running in its process group is killed when it
    // ends, before it is reaped (so its group id cannot have been reused).
    bool end_group = false;
};

struct ProcessOutput {
    std::string out;
    std::string err;
    std::optional<int> exit_code;  // when the program exited
    std::optional<int> signal;     // when a signal ended it
    bool timed_out = false;        // the deadline passed and the process group was ended
    bool out_cut = false;          // standard output passed the cap
    bool err_cut = false;          // standard error passed the cap
    std::optional<std::string> stopped;  // the reason `watch` gave, when it stopped the child

    bool succeeded() const { return exit_code == 0 && !timed_out; }
};

// Runs the program to its end (or the deadline) and reports what it did. The
// error is only for a program that could not be started at all; a program that
// fails is a successful run with its exit code.
Result<ProcessOutput> run_process(const ProcessCall& call);

}  // namespace sorvin
