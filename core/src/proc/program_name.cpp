/*
 * Derives a display name for a process from its executable path, argv[0] and, for script runtimes,
 * the script argument, and tests such names against a wanted agent name. process_program_name
 * starts from the executable's last path part, or from the kernel's short name. It replaces that
 * name when it is a version number, when the executable sits in a folder named "versions", or when
 * it is a runtime such as node or python. last_name rejects ".", ".." and empty parts for every
 * helper here. names_match ignores case and accepts the wanted name alone or followed by a triple
 * that starts with a known architecture.
 */
#include "proc/program_name.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "base/text.hpp"
#include "base/utf8_decode.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;

// The last part of a path when it is a plain name (not ".", ".." or the root).
std::optional<std::string> last_name(const fs::path& p) {
    fs::path f = p.filename();
    if (f.empty() || f == "." || f == "..") return std::nullopt;
    return utf8_lossy(f.native());
}

// Names an executable by its folder, skipping one "versions" level: "/opt/tool/versions/1.2.3"
// gives folder "versions", then its parent's name "tool".
std::optional<std::string> folder_rule(const std::string& exe) {
    fs::path folder = fs::path(exe).parent_path();
    auto name = last_name(folder);
    if (!name) return std::nullopt;
    if (*name == "versions") {
        if (!folder.has_relative_path()) return std::nullopt;
        folder = folder.parent_path();
        name = last_name(folder);
    }
    return name;
}

// Names the script a runtime runs when it sits in a bin or .bin folder or anywhere under
// node_modules. Example: in "/w/node_modules/vite/bin/cli.js", the stem "cli" is generic and "bin"
// is plumbing, so the result is "vite".
std::optional<std::string> script_rule(std::string_view s) {
    fs::path path{std::string(s)};
    auto parent = parent_folder_name(s);
    const bool in_bin = parent && (*parent == "bin" || *parent == ".bin");
    const bool in_modules = std::ranges::any_of(path, [](const fs::path& part) { return part == "node_modules"; });
    if (!in_modules && !in_bin) return std::nullopt;
    auto last = last_name(path);
    if (!last) return std::nullopt;
    std::string stem = *last;
    for (std::string_view end : {".js", ".mjs", ".cjs", ".ts", ".py"}) {
        if (stem.ends_with(end)) {
            stem.resize(stem.size() - end.size());
            // Only one extension is removed: "a.ts.js" becomes "a.ts".
            break;
        }
    }
    static constexpr std::array<std::string_view, 6> generic = {"index", "entry", "start", "main", "cli", "run"};
    if (std::ranges::find(generic, stem) == generic.end()) return stem;
    static constexpr std::array<std::string_view, 8> plumbing = {"build", ".bin", "dist", "bin", "lib", "src", "out", "cli"};
    fs::path folder = path.parent_path();
    while (true) {
        auto name = last_name(folder);
        if (!name) return std::nullopt;
        if (std::ranges::find(plumbing, *name) == plumbing.end()) return name;
        // The climb ends with nothing at the root, whose parent is itself, or at a path with no
        // parent.
        if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
        folder = folder.parent_path();
    }
}

}  // namespace

std::optional<std::string> parent_folder_name(std::string_view path) {
    fs::path p{std::string(path)};
    // A path whose last part is not a plain name, such as "/" or "a/..", gives nothing.
    if (!last_name(p)) return std::nullopt;
    return last_name(p.parent_path());
}

// Example: "v2.0.1-beta" becomes "2.0.1", three digit runs, so true; "2" has one run and "1..2" an
// empty run, so both are false.
bool name_is_version(std::string_view n) {
    if (n.starts_with('v')) n.remove_prefix(1);
    // Everything from the first '-' or '+' is ignored.
    n = n.substr(0, n.find_first_of("-+"));
    int parts = 0;
    while (true) {
        auto dot = n.find('.');
        std::string_view part = n.substr(0, dot);
        if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; })) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        n.remove_prefix(dot + 1);
    }
    return parts >= 2;
}

bool name_is_runtime(std::string_view n) {
    std::string s = ascii_lower(n);
    if (s.size() >= 4 && s.ends_with(".exe")) s.resize(s.size() - 4);
    if (s == "node" || s == "deno" || s == "ruby" || s == "bun" || s == "nodejs") return true;
    if (!s.starts_with("python")) return false;
    // After "python" only digits and dots may follow, so "python3.11" and bare "python" count but
    // "pythonw" does not.
    return std::ranges::all_of(s.substr(6), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Example: wanted "tool" matches "Tool", "tool.exe" and "tool-x86_64-unknown-linux-gnu", but not
// "tool-cli" or "tool-x86_64-linux", which have fewer than three parts.
bool names_match(std::string_view candidate_in, std::string_view wanted_in) {
    const std::string candidate = ascii_lower(candidate_in);
    const std::string wanted = ascii_lower(wanted_in);
    if (wanted.empty() || !candidate.starts_with(wanted)) return false;
    std::string_view r = std::string_view(candidate).substr(wanted.size());
    // ".exe" is dropped before the suffix test, so it may also follow a triple.
    if (r.size() >= 4 && r.ends_with(".exe")) r.remove_suffix(4);
    if (r.empty()) return true;
    if (r.front() != '-') return false;
    r.remove_prefix(1);
    std::vector<std::string_view> parts;
    while (true) {
        auto dash = r.find('-');
        parts.push_back(r.substr(0, dash));
        if (dash == std::string_view::npos) break;
        r.remove_prefix(dash + 1);
    }
    if (parts.size() < 3) return false;
    // An empty part, from a doubled or trailing dash, refuses the name.
    if (std::ranges::any_of(parts, [](std::string_view p) { return p.empty(); })) return false;
    static constexpr std::array<std::string_view, 6> arches = {"i686", "arm64", "armv7", "x86_64", "aarch64", "riscv64"};
    return std::ranges::find(arches, parts[0]) != arches.end();
}

std::optional<std::string> process_program_name(const ProcessInfo& p) {
    std::string base;
    if (auto n = p.exe.empty() ? std::nullopt : last_name(fs::path(p.exe))) base = *n;
    else base = utf8_lossy(p.name);

    std::optional<std::string> argv0;
    if (!p.cmd.empty()) {
        const std::string& a = p.cmd.front();
        std::string path_text;
        // An argv[0] starting with '.' or '/' is taken whole as a path; otherwise only its first
        // whitespace-separated word is used.
        if (a.starts_with('.') || a.starts_with('/')) {
            path_text = a;
        } else {
            auto b = a.find_first_not_of(" \t\n\r\f\v");
            if (b != std::string::npos) path_text = a.substr(b, a.find_first_of(" \t\n\r\f\v", b) - b);
        }
        if (!path_text.empty()) {
            auto n = last_name(fs::path(path_text));
            // A version-looking argv[0] says no more than the executable, so it is not used.
            if (n && !n->empty() && !name_is_version(*n)) argv0 = n;
        }
    }

    // The cases are tried in order: a version-named executable, then an executable in a "versions"
    // folder, then a runtime.
    if (name_is_version(base)) {
        if (argv0) return argv0;
        if (p.exe.empty()) return base;
        if (auto f = folder_rule(p.exe)) return f;
        return base;
    }
    if (!p.exe.empty() && parent_folder_name(p.exe) == "versions") {
        if (argv0) return argv0;
        if (auto f = folder_rule(p.exe)) return f;
        return base;
    }
    if (name_is_runtime(base)) {
        // A runtime started under its own name (argv[0] also a runtime) turns to its arguments for
        // a script.
        if (argv0 && !name_is_runtime(*argv0)) return argv0;
        if (p.cmd.size() >= 2) {
            // The first argument not starting with '-' is taken as the script; e.g. "node
            // --inspect /x/node_modules/foo/bin/run.js" gives that path, and script_rule then
            // gives "foo".
            auto it = std::find_if(p.cmd.begin() + 1, p.cmd.end(), [](const std::string& s) { return !s.starts_with('-'); });
            if (it != p.cmd.end()) {
                if (auto name = script_rule(utf8_lossy(*it))) return name;
            }
        }
        return base;
    }
    return base;
}

}  // namespace sorvin
