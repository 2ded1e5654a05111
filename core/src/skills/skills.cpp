/*
 * Lists the skills an agent can run, as JSON groups for a menu, each group holding an id, a name
 * and items. A skill is a folder whose SKILL.md may open with front matter giving its name and
 * description. skills_in_folder reads a folder of such skills and sorts them by name. skill_groups
 * builds groups in a fixed order: the block's project group, then "Mine" and the name families
 * from the agent home's skills, then one group per plugin marketplace. The project group's id
 * rests on the device, inode and birth time of the repository's common folder. Older path-based
 * ids are listed under legacyIds.
 */
#include "skills/skills.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <system_error>

#include "agent_where/agent_where.hpp"
#include "base/file_birth.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "codex/codex.hpp"
#include "config/file_read.hpp"
#include "teamrules_policy/guarded_git.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        // A trailing CR is removed from each line. Text ending in '\n' gives a final empty line,
        // and empty text gives one empty line.
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

std::string trim_end(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

bool blank(std::string_view line) { return trim_white_space(line).empty(); }

// Lines each trimmed and joined by spaces, a blank line giving a line break;
// blank lines before the first text add nothing.
std::string folded(std::string out, const std::vector<std::string>& lines) {
    // `out` may arrive holding the first line's value, so continuation lines join it. For example,
    // "  a", "  b", "", "  c" fold to "a b\nc".
    for (const auto& line : lines) {
        if (blank(line)) {
            if (!out.empty()) out.push_back('\n');
            continue;
        }
        if (!out.empty() && out.back() != '\n') out.push_back(' ');
        out += trim_white_space(line);
    }
    return trim_end(std::move(out));
}

std::string literal(const std::vector<std::string>& lines) {
    std::size_t indent = std::string::npos;
    for (const auto& line : lines) {
        if (blank(line)) continue;
        // The common indent counts spaces only and ignores blank lines. When every line is blank,
        // it stays npos and the result is empty.
        indent = std::min(indent, line.find_first_not_of(' '));
    }
    std::string out;
    bool started = false;
    for (const auto& line : lines) {
        // Leading blank lines are skipped, while inner blank lines stay as empty lines. For
        // example, "    x" and "      y" give "x\n  y".
        if (!started && blank(line)) continue;
        if (started) out.push_back('\n');
        started = true;
        if (!blank(line)) out += line.substr(std::min(indent, line.size()));
    }
    return trim_end(std::move(out));
}

std::string single_quoted(std::string_view v) {
    std::string out;
    // Index 0, the opening quote, is skipped, and a doubled quote stands for one quote. Reading
    // stops at the first lone quote, so 'it''s' gives it's and anything after the closing quote is
    // dropped.
    for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] != '\'') {
            out.push_back(v[i]);
            continue;
        }
        if (i + 1 < v.size() && v[i + 1] == '\'') {
            out.push_back('\'');
            ++i;
            continue;
        }
        break;
    }
    return out;
}

std::string description_value(std::string_view first, const std::vector<std::string>& more) {
    const std::string value(trim_white_space(first));
    // A '|' or '>' value takes its text from the following lines only. Anything after the
    // indicator on the first line is ignored.
    if (value.starts_with('|')) return literal(more);
    if (value.starts_with('>')) return folded("", more);
    // Plain and quoted values may continue onto the following lines, which are folded onto the
    // first line's value before the quotes are read.
    const std::string whole = folded(value, more);
    if (whole.starts_with('"')) {
        // A double-quoted value is read as a JSON string so its escapes are decoded. When that
        // fails, front_matter_scalar only strips the quotes.
        if (auto parsed = json_parse(whole); parsed && parsed->is_string()) return parsed->get<std::string>();
        return front_matter_scalar(whole);
    }
    if (whole.starts_with('\'')) return single_quoted(whole);
    // A plain value ends at the first " #", so "Does x # note" gives "Does x".
    return trim_end(whole.substr(0, whole.find(" #")));
}

std::string entry_name(const fs::path& p) { return utf8_lossy(p.filename().native()); }

std::vector<fs::path> list_folder(const fs::path& folder) {
    std::vector<fs::path> out;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return out;
    // Entries come in readdir order and include dot files other than "." and "..". Callers sort
    // when order matters.
    while (dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") out.push_back(folder / e->d_name);
    }
    ::closedir(d);
    return out;
}

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::optional<fs::path> canonical_of(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec) return std::nullopt;
    return c;
}

Json items_json(const std::vector<SkillItem>& items) {
    Json out = Json::array();
    for (const auto& s : items) out.push_back({{"name", s.name}, {"about", s.about}, {"command", s.command}});
    return out;
}

Json group_json(const std::string& id, const std::vector<std::string>& legacy, const std::string& name,
                const std::vector<SkillItem>& items) {
    Json g{{"id", id}, {"name", name}, {"items", items_json(items)}};
    // legacyIds appears only when there is at least one.
    if (!legacy.empty()) g["legacyIds"] = legacy;
    return g;
}

void sort_by_name(std::vector<SkillItem>& items) {
    // The sort is stable and byte-wise, so equal names keep their folder listing order.
    std::stable_sort(items.begin(), items.end(), [](const SkillItem& a, const SkillItem& b) { return a.name < b.name; });
}

std::optional<Json> project_group(const fs::path& home, const std::string& dot, const std::string& cwd) {
    const auto block = canonical_of(cwd);
    if (!block) return std::nullopt;
    const auto skills = canonical_of(*block / dot / "skills");
    if (!skills) return std::nullopt;
    // When the project's skills folder resolves to the home's own skills folder, no project group
    // is made, so those skills are not listed twice.
    if (auto mine = canonical_of(home / "skills"); mine && std::equal(mine->begin(), mine->end(), skills->begin(), skills->end()))
        return std::nullopt;
    auto items = skills_in_folder(*skills, std::nullopt);
    if (items.empty()) return std::nullopt;
    // The path-based id is always kept: as the only id when the repository's folder cannot be
    // stat'ed, else among the legacy ids.
    const std::string old_id = dot + ":project:" + path_text(*skills);

    // Where the repository is: its common folder, and the block folder's way
    // below the top of its worktree.
    std::optional<fs::path> common;
    std::string rel;
    if (auto c = git_run(*block, {"rev-parse", "--path-format=absolute", "--git-common-dir"}); c && !c->empty()) {
        if (auto cdup = git_run(*block, {"rev-parse", "--show-cdup"})) {
            // --show-cdup prints one ".." per level below the worktree top. "../../" iterates as
            // "..", ".." and an empty trailing part, hence the count of non-empty parts. For a
            // block at /r/a/b, levels is 2, top is /r and rel is "a/b".
            const fs::path up(*cdup);
            std::size_t levels = 0;
            for (const auto& part : up)
                if (!part.empty()) ++levels;
            fs::path top = *block;
            bool ok = true;
            for (std::size_t i = 0; i < levels && ok; ++i) {
                // Climbing past the root marks the result as unusable.
                if (top == top.root_path()) ok = false;
                else top = top.parent_path();
            }
            const fs::path r = block->lexically_relative(top);
            // `rel` is accepted only when the block lies under the computed top. The top itself
            // gives "." and so an empty `rel`.
            if (ok && !r.empty() && *r.begin() != "..") {
                common = fs::path(*c);
                rel = r == "." ? std::string() : path_text(r);
            }
        }
    }
    struct stat st {};
    const fs::path measured = common ? *common : *block;
    if (::stat(measured.c_str(), &st) != 0) return group_json(old_id, {}, "This project", items);
    // A birth time that cannot be read counts as 0 in the id.
    const std::uint64_t born = file_birth_ns(measured).value_or(0);
    std::vector<std::string> legacy;
    if (common) {
        if (auto list = git_run(*block, {"worktree", "list", "--porcelain", "-z"})) {
            // The porcelain listing is NUL-separated. Only "worktree <path>" fields matter, and
            // the 9 skipped characters are that prefix.
            std::string_view rest = *list;
            while (!rest.empty()) {
                const auto nul = rest.find('\0');
                const std::string_view field = rest.substr(0, nul);
                rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
                if (!field.starts_with("worktree ")) continue;
                const fs::path tree(std::string(field.substr(9)));
                // For each worktree of the repository, the path-based id that the same skills
                // folder would have there is added, without duplicates.
                if (auto there = canonical_of((rel.empty() ? tree : tree / rel) / dot / "skills")) {
                    std::string id = dot + ":project:" + path_text(*there);
                    if (std::find(legacy.begin(), legacy.end(), id) == legacy.end()) legacy.push_back(std::move(id));
                }
            }
        }
    }
    if (std::find(legacy.begin(), legacy.end(), old_id) == legacy.end()) legacy.push_back(old_id);
    // The id is built from the device, inode and birth time of the common folder (else the block
    // folder), plus `rel`. None of these change when the repository is renamed within the same
    // file system.
    const std::string id = fmt::format("{}:project-fs:{}:{}:{}:{}", dot, static_cast<std::int64_t>(st.st_dev),
                                       static_cast<std::uint64_t>(st.st_ino), born, rel);
    return group_json(id, legacy, "This project", items);
}

struct Install {
    std::string marketplace, name;
    fs::path path;
};

std::vector<Install> plugin_installs(const fs::path& home) {
    std::vector<Install> out;
    const FileRead read = file_read(home / "plugins" / "installed_plugins.json");
    if (read.ok() && is_utf8(read.bytes)) {
        auto parsed = json_parse(read.bytes);
        // The file maps "name@marketplace" keys to arrays of records. A key without '@' goes to
        // the marketplace "plugins".
        const Json* plugins = parsed && parsed->is_object() ? json_at(*parsed, {"plugins"}) : nullptr;
        if (plugins && plugins->is_object()) {
            for (const auto& [key, records] : plugins->items()) {
                const auto at = key.find('@');
                const std::string name = key.substr(0, at);
                const std::string market = at == std::string::npos ? "plugins" : key.substr(at + 1);
                if (!records.is_array()) continue;
                for (const Json& r : records) {
                    if (!r.is_object()) continue;
                    // Each record with a string installPath gives one install; records without one
                    // are skipped.
                    if (auto p = r.find("installPath"); p != r.end() && p->is_string())
                        out.push_back({market, name, fs::path(p->get<std::string>())});
                }
            }
        }
    }
    // The folders are scanned only when the file yields no installs.
    if (!out.empty()) return out;
    for (const char* where : {"cache", "marketplaces"}) {
        for (const fs::path& market : list_folder(home / "plugins" / where)) {
            for (const fs::path& plugin : list_folder(market)) {
                if (is_folder(plugin / "skills")) {
                    out.push_back({entry_name(market), entry_name(plugin), plugin});
                    continue;
                }
                // A plugin without its own skills folder uses the first folder inside it, in
                // listing order, that has one.
                for (const fs::path& inner : list_folder(plugin)) {
                    if (is_folder(inner / "skills")) {
                        out.push_back({entry_name(market), entry_name(plugin), inner});
                        break;
                    }
                }
            }
        }
    }
    return out;
}

std::string market_name(std::string name) {
    while (name.ends_with("-marketplace")) name.resize(name.size() - 12);
    return name;
}

}  // namespace

std::string front_matter_scalar(std::string_view value) {
    const std::string_view v = trim_white_space(value);
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
        std::string out;
        const std::string_view inner = v.substr(1, v.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            out.push_back(inner[i]);
            // A doubled quote inside single quotes becomes one quote, so 'it''s' gives it's.
            if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
        }
        return out;
    }
    // Double quotes are only stripped here; escapes inside are kept as written.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return std::string(v.substr(1, v.size() - 2));
    // An opening quote with no closing one is dropped and the rest is kept.
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) return std::string(v.substr(1));
    return std::string(v);
}

std::optional<SkillItem> skill_from_folder(const fs::path& entry, const std::optional<std::string>& prefix) {
    const FileRead read = file_read(entry / "SKILL.md");
    // A folder without a readable UTF-8 SKILL.md is not a skill. A missing front matter still
    // makes one, named after the folder.
    if (!read.ok() || !is_utf8(read.bytes)) return std::nullopt;
    SkillItem skill{entry_name(entry), "", ""};
    const auto lines = split_lines(read.bytes);
    // Front matter exists only when the first line is "---". It runs to the next "---" line or,
    // when there is none, to the end of the file.
    if (!lines.empty() && trim_white_space(lines[0]) == "---") {
        std::size_t end = 1;
        while (end < lines.size() && trim_white_space(lines[end]) != "---") ++end;
        for (std::size_t i = 1; i < end;) {
            const std::string& line = lines[i];
            // Keys must start in the first column; indented lines are skipped unless they continue
            // a description.
            if (line.starts_with("name:")) {
                skill.name = front_matter_scalar(std::string_view(line).substr(5));
                ++i;
            } else if (line.starts_with("description:")) {
                std::size_t j = i + 1;
                while (j < end && (blank(lines[j]) || lines[j].starts_with(' ') || lines[j].starts_with('\t'))) ++j;
                skill.about = description_value(std::string_view(line).substr(12),
                                                std::vector<std::string>(lines.begin() + static_cast<long>(i) + 1,
                                                                         lines.begin() + static_cast<long>(j)));
                i = j;
            } else {
                ++i;
            }
        }
    }
    // A prefix gives a command like "/tools:review"; without one it is "/review".
    skill.command = prefix ? fmt::format("/{}:{}", *prefix, skill.name) : "/" + skill.name;
    return skill;
}

std::vector<SkillItem> skills_in_folder(const fs::path& folder, const std::optional<std::string>& prefix) {
    std::vector<SkillItem> out;
    for (const fs::path& entry : list_folder(folder))
        if (auto s = skill_from_folder(entry, prefix)) out.push_back(std::move(*s));
    sort_by_name(out);
    return out;
}

Json skill_groups(const fs::path& home, const std::string& dot, const std::optional<std::string>& cwd) {
    Json groups = Json::array();
    if (cwd)
        if (auto g = project_group(home, dot, *cwd)) groups.push_back(std::move(*g));

    std::vector<SkillItem> mine;
    std::map<std::string, std::vector<SkillItem>> families;
    for (auto& s : skills_in_folder(home / "skills", std::nullopt)) {
        // A name with its first dash at index 3 or later goes to the family of the text before
        // that dash. So "git-a" joins "git", while "ab-x" stays in Mine.
        const auto dash = s.name.find('-');
        if (dash != std::string::npos && dash >= 3) families[s.name.substr(0, dash)].push_back(std::move(s));
        else mine.push_back(std::move(s));
    }
    for (auto it = families.begin(); it != families.end();) {
        // Families with fewer than 3 skills are folded back into Mine, which is sorted again
        // afterwards.
        if (it->second.size() >= 3) {
            ++it;
            continue;
        }
        for (auto& s : it->second) mine.push_back(std::move(s));
        it = families.erase(it);
    }
    sort_by_name(mine);
    if (!mine.empty()) groups.push_back(group_json(dot + ":personal", {}, "Mine", mine));
    // Family groups follow the std::map's order, which is byte-wise by family name.
    for (const auto& [family, items] : families) groups.push_back(group_json(dot + ":family:" + family, {}, family, items));

    std::vector<std::pair<std::string, std::vector<SkillItem>>> markets;  // by id, in the order first needed
    std::map<std::string, std::string> market_names;
    for (const auto& install : plugin_installs(home)) {
        // Plugin skills are prefixed with the plugin's name. Several installs from one marketplace
        // share a group.
        auto items = skills_in_folder(install.path / "skills", install.name);
        if (items.empty()) continue;
        const std::string id = dot + ":market:" + install.marketplace;
        auto it = std::find_if(markets.begin(), markets.end(), [&](const auto& m) { return m.first == id; });
        if (it == markets.end()) {
            markets.push_back({id, {}});
            it = std::prev(markets.end());
            market_names[id] = market_name(install.marketplace);
        }
        for (auto& s : items) it->second.push_back(std::move(s));
    }
    for (auto& m : markets) sort_by_name(m.second);
    // Marketplaces are ordered by display name, with the id breaking ties between marketplaces
    // that share one.
    std::stable_sort(markets.begin(), markets.end(), [&](const auto& a, const auto& b) {
        const auto& na = market_names[a.first];
        const auto& nb = market_names[b.first];
        return na != nb ? na < nb : a.first < b.first;
    });
    for (const auto& [id, items] : markets) groups.push_back(group_json(id, {}, market_names[id], items));
    return groups;
}

Json agent_skills(std::optional<std::string> agent, std::optional<std::string> cwd) {
    // Any agent but "codex", including none at all, gets the Claude Code skills.
    if (agent == "codex") return skill_groups(codex_home(), ".codex", cwd);
    return skill_groups(claude_home(), ".claude", cwd);
}

}  // namespace sorvin
