/*
 * Tests how a process's program name is chosen from its executable, argv and short name, the rules
 * behind it for version-like and runtime names and parent folders, and names_match's acceptance of
 * a name with its platform builds. The cases sit in tables, and each failure carries its
 * description or its pair of names.
 */
#include <gtest/gtest.h>

#include "proc/program_name.hpp"

namespace sorvin {
namespace {

// Sets only exe, cmd and name; the short name defaults to "short", so a case that falls back to it
// shows up.
ProcessInfo proc(std::string exe, std::vector<std::string> cmd, std::string name = "short") {
    ProcessInfo p;
    p.exe = std::move(exe);
    p.cmd = std::move(cmd);
    p.name = std::move(name);
    return p;
}

TEST(ProcessProgramName, NamesProgramsAsAPersonWould) {
    struct Case {
        const char* what;
        ProcessInfo p;
        std::string want;
    };
    const Case cases[] = {
        {"a plain program by its executable", proc("/usr/bin/vim", {"vim", "notes.txt"}), "vim"},
        {"no executable: the short name", proc("", {}, "kworker"), "kworker"},
        {"an executable named after its version: argv[0]",
         proc("/home/me/.local/share/claude/versions/1.0.44", {"claude", "--resume"}), "claude"},
        {"a version executable without argv[0]: the folder above versions",
         proc("/home/me/.local/share/claude/versions/1.0.44", {}), "claude"},
        {"a runtime running a package's bin script: the script",
         proc("/usr/bin/node", {"node", "/usr/lib/node_modules/.bin/codex"}), "codex"},
        {"a runtime with a generic entry file: the package folder",
         proc("/usr/bin/node", {"node", "--no-warnings", "/opt/x/node_modules/@openai/codex/bin/cli.js"}), "codex"},
        {"a runtime whose argv[0] is the tool itself", proc("/usr/bin/node", {"gemini", "x"}), "gemini"},
        {"a runtime running a module: the runtime", proc("/usr/bin/python3.11", {"python3", "-m", "http.server"}), "python3.11"},
        {"a script outside any bin folder: the runtime", proc("/usr/bin/python3", {"python3", "/tmp/serve.py"}), "python3"},
        {"a script in a bin folder loses its ending", proc("/usr/bin/python3", {"python3", "/usr/local/bin/aider.py"}), "aider"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(process_program_name(c.p).value_or("<none>"), c.want) << c.what;
    }
}

TEST(ProcessProgramName, NameRules) {
    // A version has dotted numeric parts, with an optional leading v and a suffix after - or +.
    EXPECT_TRUE(name_is_version("1.0.44"));
    EXPECT_TRUE(name_is_version("v2.1.0-beta"));
    EXPECT_TRUE(name_is_version("2.0+build"));
    // A lone number without a dot, a name starting with letters and an empty part between dots are
    // not versions.
    EXPECT_FALSE(name_is_version("12"));
    EXPECT_FALSE(name_is_version("python3.11"));
    EXPECT_FALSE(name_is_version("1..2"));

    EXPECT_TRUE(name_is_runtime("node"));
    EXPECT_TRUE(name_is_runtime("python3.12"));
    // Runtime names ignore case and an .exe ending, and may carry a version after the name.
    EXPECT_TRUE(name_is_runtime("Node.EXE"));
    // Only the runtime name, with an optional version, counts: a longer name sharing its start
    // does not.
    EXPECT_FALSE(name_is_runtime("python3-config"));
    EXPECT_FALSE(name_is_runtime("nodemon"));

    EXPECT_EQ(parent_folder_name("/usr/local/bin/x"), "bin");
    // A bare name has no parent folder.
    EXPECT_EQ(parent_folder_name("x"), std::nullopt);
}

TEST(NamesMatch, AcceptsTheNameAndItsPlatformBuilds) {
    struct Case {
        const char* candidate;
        const char* wanted;
        bool match;
    };
    // Case and an .exe ending are ignored; after a dash, three or more non-empty parts starting
    // with a known machine make a platform build; an empty wanted name matches nothing.
    const Case cases[] = {
        {"claude", "claude", true},
        {"Claude", "claude", true},
        {"codex.exe", "codex", true},
        {"codex-x86_64-unknown-linux-musl", "codex", true},
        {"codex-aarch64-apple-darwin.exe", "codex", true},
        {"codex-x86_64-linux", "codex", false},      // only two parts after the dash
        {"codex-sparc-sun-solaris", "codex", false},  // not a known machine
        {"codex-x86_64--gnu", "codex", false},        // an empty part
        {"codexer", "codex", false},
        {"claude", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names_match(c.candidate, c.wanted), c.match) << c.candidate << " / " << c.wanted;
    }
}

}  // namespace
}  // namespace sorvin
