/*
 * Decides whether a path a member's range touches is protected. It lowercases the path, splits it
 * on "/", and matches each component against fixed names, lefthook prefixes and pairs of adjacent
 * components. It then checks the path against the hook folders recorded in the private
 * repository's HookConfig. protected_paths_in runs that test over NUL-separated range output and
 * turns each hit, and each path that is not valid UTF-8, into bounded display text.
 */
#include "teamrules_policy/protected_paths.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "teamrules_policy/git_files.hpp"

namespace sorvin {

namespace {

// Compared against every component, not only the first, so "docs/.envrc" counts as well as
// ".envrc".
constexpr std::array<std::string_view, 16> protected_names = {
    ".codex",     ".envrc",     ".claude",    ".agents",     ".mcp.json",  "claude.md",
    "agents.md",  ".gitattributes", ".husky", "lefthook",    ".githooks",  ".lefthook",
    ".gitconfig", ".gitmodules", ".pre-commit-hooks.yaml", ".pre-commit-config.yaml"};

// A prefix match on any component: "config/lefthook.yml" and "lefthook-local.toml" both hit, while
// a bare "lefthook" is caught by the name list instead.
constexpr std::array<std::string_view, 4> lefthook_prefixes = {".lefthook.", ".lefthook-local.", "lefthook.",
                                                               "lefthook-local."};

// Two consecutive components anywhere in the path, so "sub/.git/hooks/x" matches through the
// (.git, hooks) pair.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> protected_pairs = {{
    {".git", "hooks"},
    {".git", "config"},
    {".git", "config.worktree"},
    {".vscode", "tasks.json"},
}};

constexpr std::array<std::string_view, 19> hook_names = {
    "applypatch-msg", "pre-applypatch",   "post-applypatch", "pre-commit",         "pre-merge-commit",
    "prepare-commit-msg", "commit-msg",   "post-commit",     "pre-rebase",         "post-checkout",
    "post-merge",     "pre-push",         "post-update",     "push-to-checkout",   "pre-auto-gc",
    "post-rewrite",   "sendemail-validate", "fsmonitor-watchman", "reference-transaction"};

template <class List, class T>
bool listed(const List& list, const T& s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Display text: control characters (C0, DEL and C1) dropped, at most 120 characters.
std::string display_text(std::string_view bytes) {
    std::string text = utf8_lossy(bytes);
    std::string out;
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size() && count < 120;) {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte alone; the std::min below keeps a truncated
        // last sequence inside the string.
        std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::string_view ch(text.data() + i, std::min(len, text.size() - i));
        i += ch.size();
        // U+0080..U+009F encode as 0xC2 followed by 0x80..0x9F, so the C1 range is recognised from
        // its two bytes without decoding.
        bool control = lead < 0x20 || lead == 0x7F ||
                       (lead == 0xC2 && ch.size() == 2 && static_cast<unsigned char>(ch[1]) <= 0x9F);
        if (control) continue;
        out += ch;
        ++count;
    }
    return out;
}

}  // namespace

bool protected_path_scan(const PrivateRepo& repo, std::string_view path) {
    const std::string lower = ascii_lower(path);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = lower.find('/', start);
        // A leading, trailing or doubled slash yields an empty component; no list holds an empty
        // name and no prefix matches it, so it never counts.
        parts.emplace_back(std::string_view(lower).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (listed(protected_names, parts[i])) return true;
        for (auto prefix : lefthook_prefixes) {
            if (parts[i].starts_with(prefix)) return true;
        }
        if (i + 1 < parts.size() && listed(protected_pairs, std::pair{parts[i], parts[i + 1]})) return true;
    }
    // Bare hook names count only at the top level and only when a hooks path names the worktree
    // itself, e.g. "pre-commit" but not "src/pre-commit".
    if (repo.hooks.root_hooks && parts.size() == 1 && listed(hook_names, parts[0])) return true;
    for (const auto& hooks : repo.hooks.hook_paths) {
        // The path equals a hooks folder or lies under it; the slash test keeps "hooksx/a" from
        // matching the hooks path "hooks". Both sides are lowercased.
        if (lower == hooks || (lower.starts_with(hooks) && lower.size() > hooks.size() && lower[hooks.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::vector<std::string> protected_paths_in(const PrivateRepo& repo, std::string_view nul_separated) {
    std::vector<std::string> found;
    for (std::string_view path : git_files::nul_pieces(nul_separated)) {
        // Empty pieces between NULs are skipped, and a path that is not UTF-8 is reported without
        // running the name tests.
        if (!path.empty() && (!is_utf8(path) || protected_path_scan(repo, path))) found.push_back(display_text(path));
    }
    return found;
}

}  // namespace sorvin
