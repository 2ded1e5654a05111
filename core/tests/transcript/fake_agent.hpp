// A live stand-in for an agent program: the python3 script beside the test
// support files, started in a process group of its own, which appends each
// line it is told to its session log or transcript and answers when the line
// is on disk.
#pragma once

#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "pty/child.hpp"

namespace sorvin::test {

// Gives a file the modification time `secs` (seconds since the epoch), as an
// agent's file written that long ago would have.
inline void set_mtime(const std::filesystem::path& p, std::int64_t secs) {
    struct utimbuf times {static_cast<time_t>(secs), static_cast<time_t>(secs)};
    ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

inline std::filesystem::path fake_agent_script() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "support" / "fake_agent.py";
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

class FakeAgent {
public:
    // `env` is put before the program, as "NAME=value …" (may be empty).
    FakeAgent(const std::string& args, const std::string& env = "")
        : child_("exec env " + env + " /usr/bin/python3 " + shell_quote(fake_agent_script().string()) + " " + args, true) {
        ready_ = child_.line() == "ready";
    }

    static std::string codex_args(const std::filesystem::path& log) { return "codex " + shell_quote(log.string()); }
    static std::string claude_args(const std::filesystem::path& status, const std::filesystem::path& transcript,
                                   const std::string& session) {
        return "claude " + shell_quote(status.string()) + " " + shell_quote(transcript.string()) + " " + shell_quote(session);
    }

    bool ready() const { return ready_; }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(child_.pid()); }

    // Appends one line (or "status <json>") and waits until it is written.
    bool say(const std::string& line) {
        child_.send(line + "\n");
        return child_.line() == "ok";
    }

private:
    Child child_;
    bool ready_ = false;
};

}  // namespace sorvin::test
