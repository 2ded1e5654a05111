// The rules engine's bounded way of running a child: a time limit, a cancel
// flag, an output cap, and the child's whole process group killed at the end
// whatever ended the wait, so nothing it started lives on.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/owned_fd.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "teamrules_policy/dispatch.hpp"

namespace sorvin {

// The most a dispatched child may print.
inline constexpr std::size_t dispatch_output_limit = 8u << 20;

// Creates the folder "sorvin-rules-" and 64 random lowercase hex digits in
// `parent`, mode 0700; answers its path.
Result<std::filesystem::path> dispatch_temp_name(const std::filesystem::path& parent);

struct DispatchOutput {
    std::string out;      // standard output, at most 8 MiB
    bool exited = false;  // ended by exiting, not by a signal
    int code = -1;        // the exit code when it exited
};

// Runs `child` with its standard output kept in a temporary folder made in
// `parent` and its standard error discarded, stopping it ("dispatch timed
// out", "dispatch cancelled", "dispatch output exceeded its limit") at
// `limit`, when `cancel` is set (a null flag never is) or past 8 MiB. `input`,
// when open, becomes the child's standard input and is closed. The temporary
// folder is removed on every path.
Result<DispatchOutput> run_dispatch_child(ProcessCall child, std::chrono::nanoseconds limit,
                                          const CancelFlag& cancel, OwnedFd input,
                                          const std::filesystem::path& parent);

// The reason of a failed start without the runner's own "could not start
// {program}: " in front, for callers that word the sentence themselves.
std::string start_failure_reason(const std::string& error, const std::string& program);

}  // namespace sorvin
