// agent_options: the model, effort and command menus of Claude, Codex and Ollama.
#include "agent/agent.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>

#include <toml++/toml.h>

#include "agent_catalog/agent_catalog.hpp"
#include "agent_where/agent_where.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "codex/codex.hpp"
#include "config/file_read.hpp"
#include "ipc/runtime.hpp"
#include "status/status.hpp"
#include "transcript/transcript.hpp"

namespace sorvin {
namespace {

// Separator between a model's name and its description in a row's about text; catalog_model_row
// also splits cached descriptions at its first occurrence.
constexpr std::string_view dot = " \u00b7 ";
// Ollama writes the host in front of a model's name unless it is its own registry.
constexpr std::string_view ollama_default_host = "registry.ollama.ai";

// A menu entry that claude_model_rows always shows; family names the model family whose newest
// version is put in front of the description, and joiner goes between that version's label and the
// description.
struct FixedRow {
    std::string_view value, label, description, family, joiner;
};
// The order is relied on: claude_model_rows puts the first row at the top of the menu and the
// other two at its bottom.
constexpr FixedRow fixed_rows[] = {
    {"opus[1m]", "Opus (1M context)", "Best for everyday, complex tasks", "opus", " with 1M context \u00b7 "},
    {"sonnet", "Sonnet", "Efficient for routine tasks", "sonnet", " \u00b7 "},
    {"haiku", "Haiku", "Fastest for quick answers", "haiku", " \u00b7 "},
};

// Exact, case-sensitive match, so a cached option equal to one of the fixed values is not listed
// twice.
bool is_fixed_value(std::string_view v) {
    return std::ranges::any_of(fixed_rows, [&](const FixedRow& f) { return f.value == v; });
}

// Whether a cached option's value names `family` as one of its pieces.
bool value_of_family(std::string_view value, std::string_view family) {
    std::string base = ascii_lower(value.substr(0, value.find('[')));
    std::size_t start = 0;
    // The loop runs one past the end so the last piece is compared too; each piece must equal
    // family whole, so for family "fable" the value "claude-fable-2[1m]" matches but
    // "claude-fablex-2" does not.
    for (std::size_t i = 0; i <= base.size(); ++i) {
        if (i == base.size() || base[i] == '-' || base[i] == '.' || base[i] == '_') {
            if (std::string_view(base).substr(start, i - start) == family) return true;
            start = i + 1;
        }
    }
    return false;
}

// "Fable 2.1" or "Fable": the label followed by nothing but a version.
bool label_and_version(std::string_view part, std::string_view label) {
    const std::string p = ascii_lower(part), l = ascii_lower(label);
    if (!p.starts_with(l)) return false;
    // The match is case-insensitive and needs no space after the label: "fable2", "Fable 2.1" and
    // "Fable" pass, "Fable 2 beta" does not.
    std::string_view rest = trim_white_space(std::string_view(p).substr(l.size()));
    return std::ranges::all_of(rest, [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Collects the extra model options cached in the global config, additionalModelOptionsCache before
// modelAccessCache. Entries without a text value, with the value "default" in any case, or with a
// fixed value are skipped, and a value seen before keeps its first row. The label falls back to
// the value; no row gets an on list.
std::vector<OptionRow> cached_option_rows(const std::optional<Json>& global) {
    std::vector<OptionRow> rows;
    if (!global || !global->is_object()) return rows;
    for (std::string_view list : {"additionalModelOptionsCache", "modelAccessCache"}) {
        auto it = global->find(list);
        if (it == global->end() || !it->is_array()) continue;
        for (const Json& e : *it) {
            const std::string* value = json_text_member(e, "value");
            if (!value || ascii_lower(*value) == "default" || is_fixed_value(*value)) continue;
            if (std::ranges::any_of(rows, [&](const OptionRow& r) { return r.value == *value; })) continue;
            OptionRow row{*value, *value, std::nullopt, std::nullopt};
            if (const std::string* label = json_text_member(e, "label")) row.label = *label;
            if (const std::string* about = json_text_member(e, "description")) row.about = *about;
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// One model family of the catalog; entry points into the catalog vector, which must outlive the
// group, and listed is true when any entry of the family is outside the "overflow" section.
struct FamilyGroup {
    std::string family;
    const Json* entry;
    bool listed;
};

// Groups catalog entries by family, taken from runtime.family lower-cased or else from the id;
// entries with neither, or without an id, are dropped. Groups keep the order in which their family
// first appears, and each keeps its newest entry by version numbers, the earlier one on a tie
// since version_newer is strict.
std::vector<FamilyGroup> family_groups(const std::vector<Json>& catalog) {
    std::vector<FamilyGroup> groups;
    for (const Json& entry : catalog) {
        const std::string* id = json_text_member(entry, "id");
        if (!id) continue;
        std::string family;
        if (const Json* f = json_at(entry, {"runtime", "family"}); f && f->is_string())
            family = ascii_lower(f->get_ref<const std::string&>());
        if (family.empty()) {
            auto key = model_family_key(*id);
            if (!key) continue;
            family = key->family;
        }
        const std::string* section = json_text_member(entry, "section");
        const bool listed = !(section && *section == "overflow");
        auto group = std::ranges::find(groups, family, &FamilyGroup::family);
        if (group == groups.end()) {
            groups.push_back({std::move(family), &entry, listed});
            continue;
        }
        // Only entries with an id are ever stored, so the group's entry always has one.
        if (version_newer(model_version_numbers(*id), model_version_numbers(*json_text_member(*group->entry, "id"))))
            group->entry = &entry;
        group->listed = group->listed || listed;
    }
    return groups;
}

}  // namespace

// about and on are written only when present, so a reader sees them missing rather than null.
Json option_row_json(const OptionRow& row) {
    Json out = {{"value", row.value}, {"label", row.label}};
    if (row.about) out["about"] = *row.about;
    if (row.on) out["on"] = *row.on;
    return out;
}

Json option_rows_json(const std::vector<OptionRow>& rows) {
    Json out = Json::array();
    for (const auto& r : rows) out.push_back(option_row_json(r));
    return out;
}

// Collects model.id from every readable .json record in folder, in directory order and with
// repeats; a missing folder gives an empty list.
std::vector<std::string> status_model_ids(const std::filesystem::path& folder) {
    std::vector<std::string> ids;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return ids;
    while (dirent* e = ::readdir(d)) {
        if (!has_json_extension(e->d_name)) continue;
        auto record = json_file_read(folder / e->d_name);
        if (!record) continue;
        if (const Json* id = json_at(*record, {"model", "id"}); id && id->is_string()) ids.push_back(id->get<std::string>());
    }
    ::closedir(d);
    return ids;
}

// Builds a menu row for a family's newest catalog entry, with cached, when given, being the
// account's cached option for that family. The value gets "[1m]" when the cached value ends with
// it or, without one, when runtime.max_input_tokens is an unsigned number of at least 1,000,000.
// The about text is the entry's name, or its id, followed by dot and a description: the catalog's
// own when nothing is cached, else the cached about text with any leading label-and-version part
// removed.
OptionRow catalog_model_row(const std::string& family, const Json& entry, const std::optional<OptionRow>& cached) {
    const std::string* id_text = json_text_member(entry, "id");
    const std::string id = id_text ? *id_text : std::string();
    OptionRow row;
    bool wide = false;
    if (cached) {
        // A cached row decides the width alone; the catalog's token count is then not read.
        wide = cached->value.ends_with("[1m]");
    } else if (const Json* tokens = json_at(entry, {"runtime", "max_input_tokens"})) {
        wide = tokens->is_number_unsigned() && tokens->get<std::uint64_t>() >= 1'000'000;
    }
    row.value = wide ? id + "[1m]" : id;
    if (const std::string* short_name = json_text_member(entry, "short_name")) {
        row.label = *short_name;
    } else if (cached) {
        row.label = cached->label;
    } else {
        row.label = family;
        // Capitalises only an ASCII lower-case first letter, so "fable" becomes "Fable".
        if (!row.label.empty() && row.label[0] >= 'a' && row.label[0] <= 'z') row.label[0] = static_cast<char>(row.label[0] - 'a' + 'A');
    }
    const std::string* name_text = json_text_member(entry, "name");
    const std::string name = name_text ? *name_text : id;
    std::optional<std::string> description;
    if (!cached) {
        if (const std::string* d = json_text_member(entry, "description"); d && !d->empty()) description = *d;
    } else if (cached->about) {
        const std::string& about = *cached->about;
        // Example: label "Fable" and cached about "Fable 2.1 · Deep reasoning" give the
        // description "Deep reasoning"; a cached about of just "Fable 2" gives none, leaving the
        // about as the name alone.
        if (auto at = about.find(dot); at != std::string::npos) {
            if (label_and_version(std::string_view(about).substr(0, at), row.label)) {
                std::string after = about.substr(at + dot.size());
                if (!after.empty()) description = std::move(after);
            } else {
                description = about;
            }
        } else if (!label_and_version(about, row.label)) {
            description = about;
        }
    }
    row.about = description ? name + std::string(dot) + *description : name;
    return row;
}

// Builds the Claude model menu: the opus[1m] row, then rows for the other catalog families and
// leftover cached options, then sonnet and haiku. ids are model ids seen elsewhere; the catalog
// ids and the models of clientDataCacheSlots are added to them only to find each family's newest
// version for the fixed rows' about texts. When known is given, middle rows whose label and about
// contain none of its words are dropped; the fixed rows are never dropped.
std::vector<OptionRow> claude_model_rows(std::vector<std::string> ids, const std::optional<Json>& global,
                                         const std::vector<Json>& catalog,
                                         const std::optional<std::vector<std::string>>& known) {
    for (const Json& entry : catalog)
        if (const std::string* id = json_text_member(entry, "id")) ids.push_back(*id);
    if (global && global->is_object()) {
        if (auto slots = global->find("clientDataCacheSlots"); slots != global->end() && slots->is_object()) {
            for (const auto& [name, slot] : slots->items())  // ascending byte order of the names
                if (const std::string* model = json_text_member(slot, "model")) ids.push_back(*model);
        }
    }

    // Newest version per family; on equal numbers the first id seen is kept. For example
    // "claude-opus-4" and "claude-opus-4-1" leave the key labelled "Opus 4.1".
    std::map<std::string, ModelFamilyKey> newest;
    for (const auto& id : ids) {
        auto key = model_family_key(id);
        if (!key) continue;
        auto it = newest.find(key->family);
        if (it == newest.end()) newest.emplace(key->family, std::move(*key));
        else if (version_newer(key->numbers, it->second.numbers)) it->second = std::move(*key);
    }
    // A fixed row's about is its bare description unless its family was seen, as in "Opus 4.1 with
    // 1M context · Best for everyday, complex tasks".
    auto fixed = [&](const FixedRow& f) {
        OptionRow row{std::string(f.value), std::string(f.label), std::string(f.description), std::nullopt};
        if (auto it = newest.find(std::string(f.family)); it != newest.end())
            row.about = it->second.label + std::string(f.joiner) + std::string(f.description);
        return row;
    };

    std::vector<OptionRow> cached = cached_option_rows(global);
    std::vector<OptionRow> middle;
    for (const auto& group : family_groups(catalog)) {
        // These three families are covered by the fixed rows.
        if (group.family == "opus" || group.family == "sonnet" || group.family == "haiku") continue;
        std::vector<OptionRow> own;
        // Moves the cached rows of this family into own and removes them from cached, so each
        // cached row ends up under at most one family.
        std::erase_if(cached, [&](OptionRow& r) {
            if (!value_of_family(r.value, group.family)) return false;
            own.push_back(std::move(r));
            return true;
        });
        const OptionRow* best = nullptr;
        for (const auto& r : own)
            if (!best || !version_newer(model_version_numbers(best->value), model_version_numbers(r.value))) best = &r;
        const std::string* id = json_text_member(*group.entry, "id");
        // A cached option newer than the catalog's entry is shown as cached; otherwise the catalog
        // row is built with the cached one as a hint. A family with no cached option is shown only
        // if some entry of it is listed.
        if (best) {
            if (version_newer(model_version_numbers(best->value), model_version_numbers(*id))) middle.push_back(*best);
            else middle.push_back(catalog_model_row(group.family, *group.entry, *best));
        } else if (group.listed) {
            middle.push_back(catalog_model_row(group.family, *group.entry, std::nullopt));
        }
    }
    // Cached options of no catalog family follow, in their cached order.
    for (auto& r : cached) middle.push_back(std::move(r));

    if (known) {
        std::vector<std::string> words;
        for (const auto& k : *known) {
            // Words are trimmed and lower-cased and empty ones dropped; if none is left, every
            // middle row is removed, as none_of over no words is true.
            std::string w = ascii_lower(trim_white_space(k));
            if (!w.empty()) words.push_back(std::move(w));
        }
        std::erase_if(middle, [&](const OptionRow& r) {
            const std::string text = ascii_lower(r.label + " " + r.about.value_or(""));
            return std::ranges::none_of(words, [&](const std::string& w) { return text.find(w) != std::string::npos; });
        });
    }

    std::vector<OptionRow> rows;
    rows.push_back(fixed(fixed_rows[0]));
    for (auto& r : middle) rows.push_back(std::move(r));
    rows.push_back(fixed(fixed_rows[1]));
    rows.push_back(fixed(fixed_rows[2]));
    return rows;
}

// Claude's slash commands in a fixed order; the short text goes in the label and no about is set.
std::vector<OptionRow> claude_command_rows() {
    static constexpr std::pair<std::string_view, std::string_view> commands[] = {
        {"/compact", "compact the conversation"}, {"/clear", "clear the conversation"},
        {"/model", "choose a model"},             {"/effort", "choose an effort level"},
        {"/status", "status"},                    {"/cost", "what it costs"},
        {"/context", "what is in the context"},   {"/resume", "past conversations"},
        {"/rewind", "undo the last steps"},       {"/memory", "edit the memory files"},
        {"/agents", "agents"},                    {"/mcp", "MCP servers"},
        {"/hooks", "hooks"},                      {"/permissions", "permissions"},
        {"/config", "settings"},                  {"/init", "describe the project"},
        {"/login", "sign in again"},              {"/logout", "sign out"},
        {"/doctor", "check the installation"},    {"/help", "help"},
    };
    std::vector<OptionRow> rows;
    for (const auto& [value, label] : commands) rows.push_back({std::string(value), std::string(label), std::nullopt, std::nullopt});
    return rows;
}

// Reads the chosen model and effort from Claude's settings, each null when absent. The effort
// comes from modelSettings: the entry keyed by the model, else the first key in ascending byte
// order that contains the model's text, else, with no or an empty model, the only entry when there
// is exactly one. For example model "opus" with keys "claude-opus-4" and "opus-x" and no "opus"
// key takes "claude-opus-4".
std::pair<Json, Json> claude_settings_choice(const std::optional<Json>& settings) {
    if (!settings || !settings->is_object()) return {nullptr, nullptr};
    Json model = nullptr;
    if (const std::string* m = json_text_member(*settings, "model")) model = *m;
    auto models = settings->find("modelSettings");
    if (models == settings->end() || !models->is_object()) return {model, nullptr};
    const Json* entry = nullptr;
    if (model.is_string() && !model.get_ref<const std::string&>().empty()) {
        const std::string& m = model.get_ref<const std::string&>();
        if (auto exact = models->find(m); exact != models->end()) {
            entry = &*exact;
        } else {
            for (const auto& [key, value] : models->items())  // ascending byte order
                if (key.find(m) != std::string::npos) {
                    entry = &value;
                    break;
                }
        }
    } else if (models->size() == 1) {
        entry = &models->begin().value();
    }
    const std::string* effort = entry ? json_text_member(*entry, "effortLevel") : nullptr;
    return {model, effort ? Json(*effort) : Json(nullptr)};
}

// ---- Codex ----

namespace {

// The value of a `key = value` line as Codex's own reader would take it when
// the file is no valid TOML: the first such line before the first table
// header decides; a quoted value is read as a string, anything else is cut at
// a "#" and kept as written.
std::optional<std::string> config_line_value(std::string_view text, std::string_view key) {
    std::optional<std::string> found;
    bool decided = false;
    for_each_line(text, [&](std::string_view line) {
        // Once the first matching key or a table header has been met, later lines are ignored, so
        // a matching key with nothing usable after it still decides and no value is returned.
        if (decided) return;
        std::string_view lead = trim_ascii(line);
        if (lead.starts_with('[')) {
            decided = true;
            return;
        }
        auto eq = line.find('=');
        if (eq == std::string_view::npos || trim_ascii(line.substr(0, eq)) != key) return;
        decided = true;
        std::string_view v = trim_ascii(line.substr(eq + 1));
        if (v.empty()) return;
        // A double-quoted value ends at the first quote not preceded by a backslash and is decoded
        // as a JSON string; an unclosed quote, or text that is not valid JSON, gives no value.
        if (v.front() == '"') {
            for (std::size_t i = 1; i < v.size(); ++i) {
                if (v[i] == '\\') { ++i; continue; }
                if (v[i] == '"') {
                    Json s = Json::parse(v.substr(0, i + 1), nullptr, false);
                    if (s.is_string()) found = s.get<std::string>();
                    return;
                }
            }
            return;
        }
        // A single-quoted value is taken literally up to the next single quote, with no escapes.
        if (v.front() == '\'') {
            auto close = v.find('\'', 1);
            if (close != std::string_view::npos) found = std::string(v.substr(1, close - 1));
            return;
        }
        v = trim_ascii(v.substr(0, v.find('#')));
        if (!v.empty()) found = std::string(v);
    });
    return found;
}

// Returns the n-th line, counting from 1, without its newline but with any carriage return; past
// the end it returns an empty view.
std::string_view nth_line(std::string_view text, std::size_t n) {
    for (std::size_t i = 1; i < n; ++i) {
        auto nl = text.find('\n');
        if (nl == std::string_view::npos) return {};
        text.remove_prefix(nl + 1);
    }
    return text.substr(0, text.find('\n'));
}

// An entry without visibility counts as listed; any visibility other than "list" hides it.
bool entry_listed(const Json& e) {
    const std::string* v = json_text_member(e, "visibility");
    return !v || *v == "list";
}

}  // namespace

// Reads a top-level key of Codex's config.toml; text that does not parse as TOML falls back to
// config_line_value. A missing key or a table gives nothing, a string is returned decoded, and any
// other value is returned as the text after "=" on the key's line, cut at "#", so "effort = 3 # x"
// gives "3".
std::optional<std::string> codex_config_value(std::string_view text, std::string_view key) {
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error&) {
        return config_line_value(text, key);
    }
    const toml::node* node = table.get(key);
    if (node == nullptr || node->is_table()) return std::nullopt;
    if (auto s = node->value<std::string>()) return *s;
    // Numbers, booleans and dates are kept as written, not as toml++ would print them.
    std::string_view line = nth_line(text, node->source().begin.line);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view v = trim_ascii(line.substr(eq + 1));
    v = trim_ascii(v.substr(0, v.find('#')));
    // Drops a carriage return left by a CRLF line end.
    if (!v.empty() && v.back() == '\r') v = trim_ascii(v.substr(0, v.size() - 1));
    if (v.empty()) return std::nullopt;
    return std::string(v);
}

// Lists the cache's listed models that have a slug, in cache order and without removing repeats;
// the label falls back to the slug.
std::vector<OptionRow> codex_cache_models(const Json& cache) {
    std::vector<OptionRow> rows;
    const Json* models = cache.is_object() ? json_at(cache, {"models"}) : nullptr;
    if (models == nullptr || !models->is_array()) return rows;
    for (const Json& e : *models) {
        if (!e.is_object() || !entry_listed(e)) continue;
        const std::string* slug = json_text_member(e, "slug");
        if (!slug) continue;
        const std::string* name = json_text_member(e, "display_name");
        OptionRow row{*slug, name ? *name : *slug, std::nullopt, std::nullopt};
        if (const std::string* about = json_text_member(e, "description")) row.about = *about;
        rows.push_back(std::move(row));
    }
    return rows;
}

// Builds the effort menu from each listed model's supported_reasoning_levels, with the chosen
// model's entries first so its levels lead the menu. Each effort becomes one row whose about is
// the first description met and whose on names every model offering it. Example: chosen "b", a
// with low and high, b with high: order b, a gives high on [b, a], then low on [a].
std::vector<OptionRow> codex_effort_rows(const Json& cache, const std::optional<std::string>& chosen) {
    std::vector<OptionRow> rows;
    const Json* models = cache.is_object() ? json_at(cache, {"models"}) : nullptr;
    if (models == nullptr || !models->is_array()) return rows;
    std::vector<const Json*> order;
    for (const Json& e : *models) {
        const std::string* slug = json_text_member(e, "slug");
        if (e.is_object() && entry_listed(e) && chosen && slug && *slug == *chosen) order.push_back(&e);
    }
    for (const Json& e : *models) {
        const std::string* slug = json_text_member(e, "slug");
        if (e.is_object() && entry_listed(e) && !(chosen && slug && *slug == *chosen)) order.push_back(&e);
    }
    for (const Json* e : order) {
        const std::string* slug = json_text_member(*e, "slug");
        auto levels = e->find("supported_reasoning_levels");
        if (!slug || levels == e->end() || !levels->is_array()) continue;
        for (const Json& level : *levels) {
            const std::string* effort = json_text_member(level, "effort");
            if (!effort) continue;
            auto row = std::ranges::find(rows, *effort, &OptionRow::value);
            if (row != rows.end()) {
                // Every row here was made with an on list, so it is always present.
                row->on->push_back(*slug);
                continue;
            }
            OptionRow made{*effort, *effort, std::nullopt, std::vector<std::string>{*slug}};
            if (const std::string* about = json_text_member(level, "description")) made.about = *about;
            rows.push_back(std::move(made));
        }
    }
    return rows;
}

// ---- Ollama ----

namespace {

// Names of every entry in folder except . and .., of any type, in directory order; a missing
// folder, or a path that is a file, gives none.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    return names;
}

bool is_dir(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Walks manifests/host/namespace/model/tag and names each tag that is a regular file "model:tag",
// prefixed by the namespace unless it is "library" and then by the host unless it is the default
// one, with every part passed through utf8_lossy. Example: myhost/team/coder/7b gives
// "myhost/team/coder:7b".
std::vector<std::string> ollama_model_names(const std::filesystem::path& manifests) {
    std::vector<std::string> names;
    for (const auto& host : folder_names(manifests)) {
        if (!is_dir(manifests / host)) continue;
        for (const auto& space : folder_names(manifests / host)) {
            for (const auto& model : folder_names(manifests / host / space)) {
                for (const auto& tag : folder_names(manifests / host / space / model)) {
                    if (!is_file(manifests / host / space / model / tag)) continue;
                    std::string name = utf8_lossy(model) + ":" + utf8_lossy(tag);
                    if (space != "library") name = utf8_lossy(space) + "/" + name;
                    if (host != ollama_default_host) name = utf8_lossy(host) + "/" + name;
                    names.push_back(std::move(name));
                }
            }
        }
    }
    // Sorted by bytes and with repeats removed, so the menu order does not depend on directory
    // order.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// ---- the command ----

namespace {

// The single answer shape for every agent: three row lists as JSON arrays plus the chosen model
// and effort, either of which may be null.
Json options_answer(std::vector<OptionRow> models, std::vector<OptionRow> commands, std::vector<OptionRow> efforts,
                    Json model, Json effort) {
    return {{"models", option_rows_json(models)},
            {"commands", option_rows_json(commands)},
            {"efforts", option_rows_json(efforts)},
            {"model", std::move(model)},
            {"effort", std::move(effort)}};
}

// Claude's menu gives no effort rows; the catalog is empty unless an account catalogue is found,
// leaving the menu to cached options and status ids.
Json claude_options(const std::optional<std::vector<std::string>>& known) {
    auto [model, effort] = claude_settings_choice(json_file_read(claude_home() / "settings.json"));
    auto global = json_file_read(claude_global_config());
    auto catalog = claude_account_catalog(global);
    auto rows = claude_model_rows(status_model_ids(status_dir()), global, catalog, known);
    return options_answer(std::move(rows), claude_command_rows(), {}, std::move(model), std::move(effort));
}

Json codex_options(const std::optional<std::string>& running) {
    const auto home = codex_home();
    Json model = nullptr, effort = nullptr;
    if (auto config = file_read(home / "config.toml"); config.ok()) {
        if (auto m = codex_config_value(config.bytes, "model")) model = *m;
        if (auto e = codex_config_value(config.bytes, "model_reasoning_effort")) effort = *e;
    }
    // A missing or unreadable cache becomes null, which both row builders treat as having no
    // models.
    const Json cache = json_file_read(home / "models_cache.json").value_or(Json());
    // A running model takes precedence over the configured one in ordering the effort rows.
    std::optional<std::string> chosen = running;
    if (!chosen && model.is_string()) chosen = model.get<std::string>();
    return options_answer(codex_cache_models(cache), {}, codex_effort_rows(cache, chosen), std::move(model),
                          std::move(effort));
}

Json ollama_options() {
    auto home = home_folder();
    // Without a home folder the path becomes relative, .ollama/models/manifests under the working
    // folder.
    const std::filesystem::path manifests =
        (home ? std::filesystem::path(*home) : std::filesystem::path()) / ".ollama" / "models" / "manifests";
    std::vector<OptionRow> rows;
    for (auto& name : ollama_model_names(manifests)) rows.push_back({name, name, std::nullopt, std::nullopt});
    return options_answer(std::move(rows), {}, {}, nullptr, nullptr);
}

}  // namespace

// Dispatches by agent name, with no name meaning Claude; an unknown name or any exception gives
// the empty answer.
Json agent_options(std::optional<std::string> agent, std::optional<std::string> model, std::optional<std::string>,
                   std::optional<std::vector<std::string>> known) {
    try {
        return run_blocking([&] {
            if (!agent || *agent == "claude") return claude_options(known);
            if (*agent == "codex") return codex_options(model);
            if (*agent == "ollama") return ollama_options();
            return options_answer({}, {}, {}, nullptr, nullptr);
        });
    } catch (...) {
        return options_answer({}, {}, {}, nullptr, nullptr);
    }
}

}  // namespace sorvin
