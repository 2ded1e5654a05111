#include "config/migrate.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>
#include <utility>
#include <vector>

#include "config/atomic_write.hpp"
#include "config/file_read.hpp"

namespace fs = std::filesystem;

namespace sorvin {
namespace {

// ---- helpers -------------------------------------------------------------

// A version member: a non-negative integer, anything else counts as 0.
long long version_of(const Json& v) {
    if (!v.is_object()) return 0;
    auto it = v.find("version");
    if (it == v.end()) return 0;
    if (it->is_number_unsigned()) {
        auto u = it->get<unsigned long long>();
        return u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
    }
    if (it->is_number_integer()) {
        long long n = it->get<long long>();
        return n < 0 ? 0 : n;
    }
    return 0;
}

const Json* member(const Json& v, std::string_view key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

bool is_string_equal(const Json* v, std::string_view text) {
    return v && v->is_string() && v->get_ref<const std::string&>() == text;
}

bool nonempty_object(const Json* v) { return v && v->is_object() && !v->empty(); }

// Settings and skin files are rewritten whole through the atomic writer: a
// crash in the middle must not leave the person's settings torn.
void json_file_write(const fs::path& path, const Json& value) { (void)atomic_write(path, json_pretty(value)); }

// ---- settings ------------------------------------------------------------

struct LookName {
    std::string_view stored;
    std::string_view id;
};

// Look names that early releases stored in Russian.
constexpr std::array<LookName, 21> russian_look_names{{
    {"лес", "forest"},
    {"неон", "neon"},
    {"закат", "sunset"},
    {"океан", "ocean"},
    {"сетка", "grid"},
    {"ретро", "retro"},
    {"точки", "dots"},
    {"чистый", "clean"},
    {"мягкий", "soft"},
    {"стекло", "glass"},
    {"бумага", "paper"},
    {"сияние", "glow"},
    {"вулкан", "volcano"},
    {"контур", "outline"},
    {"полосы", "stripes"},
    {"обычный", "plain"},
    {"сумерки", "dusk"},
    {"минимал", "minimal"},
    {"плотный", "dense"},
    {"карточки", "cards"},
    {"терминальный", "terminal"},
}};

constexpr std::string_view old_default_font =
    R"(Menlo, "DejaVu Sans Mono", "Apple Color Emoji", "Apple Symbols", "Symbols Nerd Font", monospace)";
constexpr std::string_view new_default_font =
    R"(Menlo, "DejaVu Sans Mono", "Apple Symbols", "Symbols Nerd Font", "STIX Two Math", "Apple Color Emoji", monospace)";

bool has_json_extension(const std::string& name) {
    auto dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "json") == 0;
}

// Ring panels of the old monitor skins become the panels that replaced them.
void person_skins_convert(const fs::path& skins) {
    std::error_code ec;
    fs::directory_iterator it(skins, ec);
    if (ec) return;
    for (const auto& entry : it) {
        std::string name = entry.path().filename().string();
        if (!has_json_extension(name)) continue;
        FileRead r = file_read(entry.path());
        if (!r.ok()) continue;
        Json v = Json::parse(r.bytes, nullptr, false);
        if (v.is_discarded()) continue;
        bool changed = false;
        if (v.is_object() && v.erase("ringWidth") > 0) changed = true;
        const Json* panels = member(v, "panels");
        if (!panels || !panels->is_array()) continue;
        Json out = Json::array();
        for (const Json& panel : *panels) {
            if (!is_string_equal(member(panel, "kind"), "ring")) {
                out.push_back(panel);
                continue;
            }
            changed = true;
            const Json* source = member(panel, "source");
            std::string_view kind;
            if (is_string_equal(source, "cpu")) kind = "cpu";
            else if (is_string_equal(source, "mem")) kind = "mem";
            else if (is_string_equal(source, "disk")) kind = "disks";
            else if (is_string_equal(source, "battery")) kind = "battery";
            if (kind.empty()) continue;
            Json np = {{"kind", kind}};
            if (const Json* title = member(panel, "title")) np["title"] = *title;
            out.push_back(std::move(np));
        }
        if (!changed) continue;
        v["panels"] = std::move(out);
        json_file_write(entry.path(), v);
    }
}

// ---- agents --------------------------------------------------------------

struct EarlierValue {
    std::string_view agent;
    std::string_view field;
    std::string_view text;  // compact JSON
};

// Values that earlier releases shipped for these fields. A person's field that
// still holds one never was the person's choice, so the current shipped value
// takes its place. Whenever a shipped value changes, its old value joins here.
constexpr EarlierValue earlier_values[] = {
    {"codex", "hire", R"json({"start":"codex","model":"-m","effort":"-c model_reasoning_effort="})json"},
    {"codex", "hire", R"json({"start":"codex","model":"-m","effort":"-c model_reasoning_effort=","mode":{"flag":"","default":"auto","auto":["-s","workspace-write","-a","never","--add-dir","{git}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"],"manual":["-s","workspace-write","-a","on-request","--add-dir","{git}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"],"accept":["-s","workspace-write","-a","never","--add-dir","{git}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"],"plan":["-s","read-only","-a","on-request"],"bypass":["-s","workspace-write","-a","never","--add-dir","{git}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"]}})json"},
    {"codex", "closed", R"json(["-c","features.agent_message_board=false"])json"},
    {"codex", "hire", R"json({"start":"codex","model":"-m","effort":"-c model_reasoning_effort=","mode":{"flag":"","default":"auto","auto":["-s","workspace-write","-a","never","--add-dir","{git}/objects","--add-dir","{git}/refs","--add-dir","{git}/logs","--add-dir","{gitdir}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"],"manual":["-s","workspace-write","-a","on-request","--add-dir","{git}/objects","--add-dir","{git}/refs","--add-dir","{git}/logs","--add-dir","{gitdir}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"],"accept":["-s","workspace-write","-a","never","--add-dir","{git}/objects","--add-dir","{git}/refs","--add-dir","{git}/logs","--add-dir","{gitdir}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"],"plan":["-s","read-only","-a","on-request"],"bypass":["-s","workspace-write","-a","never","--add-dir","{git}/objects","--add-dir","{git}/refs","--add-dir","{git}/logs","--add-dir","{gitdir}","--add-dir","{inbox}","-c","sandbox_workspace_write.network_access=true"]}})json"},
    {"codex", "closed", R"json(["-c","projects={ \"{here}\" = { trust_level = \"trusted\" } }","-c","notify=[\"{notify}\", \"--member\"]","-c","features.agent_message_board=false"])json"},
    {"codex", "menus", R"json([{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[{"value":"gpt-5.1-codex","label":"gpt-5.1-codex"},{"value":"gpt-5.1-codex-mini","label":"gpt-5.1-codex-mini"}]}])json"},
    {"codex", "menus", R"json([{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[]},{"id":"effort","label":"effort","icon":"chart","send":"/model {model} {}\n","options":[]}])json"},
    {"claude", "menus", R"json([{"id":"effort","label":"effort","icon":"chart","send":"/effort {}\n","options":[{"value":"low","label":"low — faster"},{"value":"medium","label":"medium"},{"value":"high","label":"high"},{"value":"xhigh","label":"xhigh"},{"value":"max","label":"max — smarter"}]},{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[{"value":"default","label":"default"},{"value":"opus","label":"Opus — the strongest"},{"value":"sonnet","label":"Sonnet — the balance"},{"value":"haiku","label":"Haiku — the fastest"},{"value":"opusplan","label":"Opus for planning, Sonnet for the rest"}]}])json"},
    {"claude", "menus", R"json([{"id":"effort","label":"effort","icon":"chart","send":"/effort {}\n","options":[{"value":"low","label":"low — faster"},{"value":"medium","label":"medium"},{"value":"high","label":"high"},{"value":"xhigh","label":"xhigh"},{"value":"max","label":"max — smarter"}]},{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[{"value":"default","label":"default"},{"value":"opus","label":"Opus — the strongest"},{"value":"sonnet","label":"Sonnet — the balance"},{"value":"haiku","label":"Haiku — the fastest"},{"value":"opus[1m]","label":"Opus, 1M context"}]}])json"},
    {"claude", "menus", R"json([{"id":"effort","label":"effort","icon":"chart","send":"/effort {}\n","options":[{"value":"low","label":"low"},{"value":"medium","label":"medium"},{"value":"high","label":"high"},{"value":"xhigh","label":"xhigh"},{"value":"max","label":"max"},{"value":"ultracode","label":"ultracode","about":"xhigh + workflows"}]},{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[{"value":"default","label":"Default (recommended)"},{"value":"opus[1m]","label":"Opus (1M context)"},{"value":"sonnet","label":"Sonnet"},{"value":"haiku","label":"Haiku"}]}])json"},
    {"claude", "typing", R"json({"newline":"\u001b\r","lineStart":"\u0001","lineEnd":"\u0005","toLineStart":"\u0015","left":"\u001b[D","right":"\u001b[C","up":"\u001b[A","down":"\u001b[B","edge":"^\\s*─{3,}\\s*$","prompt":"^\\s*❯","indent":2,"erase":""})json"},
    {"ollama", "menus", R"json([{"id":"model","label":"model","icon":"model","send":"","restart":"run {}","options":[]}])json"},
    {"claude", "menus", R"json([{"id":"effort","label":"effort","icon":"chart","send":"/effort {}\n","options":[{"value":"low","label":"low"},{"value":"medium","label":"medium"},{"value":"high","label":"high"},{"value":"xhigh","label":"xhigh"},{"value":"max","label":"max"},{"value":"ultracode","label":"ultracode","about":"xhigh + workflows","on":["opus","fable","sonnet","default"]}]},{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[{"value":"default","label":"Default (recommended)"},{"value":"opus[1m]","label":"Opus (1M context)"},{"value":"sonnet","label":"Sonnet"},{"value":"haiku","label":"Haiku"}]}])json"},
    {"claude", "menus", R"json([{"id":"effort","label":"effort","icon":"chart","send":"/effort {}\n","options":[{"value":"low","label":"low"},{"value":"medium","label":"medium"},{"value":"high","label":"high"},{"value":"xhigh","label":"xhigh"},{"value":"max","label":"max"},{"value":"ultracode","label":"ultracode","about":"xhigh + workflows","on":["opus","fable","sonnet"]}]},{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[{"value":"opus[1m]","label":"Opus (1M context)"},{"value":"sonnet","label":"Sonnet"},{"value":"haiku","label":"Haiku"}]}])json"},
    {"claude", "menus", R"json([{"id":"effort","label":"effort","icon":"chart","send":"/effort {}\n","options":[{"value":"low","label":"low"},{"value":"medium","label":"medium"},{"value":"high","label":"high"},{"value":"xhigh","label":"xhigh"},{"value":"max","label":"max"},{"value":"ultracode","label":"ultracode","about":"workflows at any level","off":"/effort ultracode off\n","on":["opus","fable","sonnet"]}]},{"id":"model","label":"model","icon":"model","send":"/model {}\n","options":[{"value":"opus[1m]","label":"Opus (1M context)"},{"value":"sonnet","label":"Sonnet"},{"value":"haiku","label":"Haiku"}]}])json"},
};

struct EarlierParsed {
    std::string_view agent;
    std::string_view field;
    Json value;
};

const std::vector<EarlierParsed>& earlier_values_parsed() {
    static const std::vector<EarlierParsed> parsed = [] {
        std::vector<EarlierParsed> out;
        for (const auto& e : earlier_values) out.push_back({e.agent, e.field, Json::parse(e.text)});
        return out;
    }();
    return parsed;
}

// Actions that the shipped keys.json gained after the first release, with the
// keys version that brought each. Older files gain them on upgrade.
struct AddedAction {
    std::string_view action;
    long long version;
};

constexpr std::array<AddedAction, 16> added_actions{{
    {"voice.dictate", 6},
    {"app.commands", 7},
    {"web.new", 11},
    {"web.detach", 11},
    {"block.to-tab:1", 11},
    {"block.to-tab:2", 11},
    {"file.search", 12},
    {"file.select-next", 12},
    {"file.open-by-name", 12},
    {"panel.board", 13},
    {"block.prompt-prev", 14},
    {"block.prompt-next", 14},
    {"block.select-output", 14},
    {"block.copy-new", 15},
    {"block.ssh", 16},
    {"panel.plugins", 17},
}};

// The version that added this action, or nothing for a first-release action.
std::optional<long long> action_added_in(const Json& action) {
    if (!action.is_string()) return std::nullopt;
    const auto& text = action.get_ref<const std::string&>();
    for (const auto& a : added_actions) {
        if (a.action == text) return a.version;
    }
    return std::nullopt;
}

}  // namespace

Json settings_migrate(const Json& settings, const fs::path& settings_path) {
    if (!settings.is_object()) return settings;
    const long long version = version_of(settings);

    const Json* voice = member(settings, "voice");
    const bool ordinary = settings.contains("resume") ||
                          (nonempty_object(voice) && voice->contains("readAloud"));
    const Json* profile = member(settings, "profile");
    const Json* agentbar = member(settings, "agentbar");
    const bool profile_set = profile && profile->is_string() && !profile->get_ref<const std::string&>().empty();
    const bool chips_missing = !agentbar || agentbar->is_null() ||
                               (agentbar->is_object() && !agentbar->contains("folderChips"));
    const bool profile_trigger = profile_set && chips_missing;

    if (!profile_trigger && version >= settings_version_current && !ordinary) return settings;
    if (const Json* window = member(settings, "window");
        window && (window->is_boolean() || window->is_number() || window->is_string() || window->is_array())) {
        return settings;
    }

    Json out = settings;
    if (version < 2) {
        Json& window = out["window"];
        if (!window.is_object()) window = Json::object();
        window["restoreSession"] = false;
    }
    if (const Json* look = member(out, "look"); look && look->is_string()) {
        for (const auto& n : russian_look_names) {
            if (look->get_ref<const std::string&>() == n.stored) {
                out["look"] = n.id;
                break;
            }
        }
    }
    if (Json* term = out.contains("term") ? &out["term"] : nullptr;
        term && term->is_object() && is_string_equal(member(*term, "render"), "обычная")) {
        (*term)["render"] = "dom";
    }
    if (is_string_equal(member(out, "skin"), "rings")) out["skin"] = "istat";
    person_skins_convert(settings_path.parent_path() / "skins");
    if (is_string_equal(member(out, "look"), "airy")) {
        out["look"] = "plain";
        if (auto w = out.find("window"); w != out.end() && w->is_object()) (*w)["showBlockHeader"] = true;
    }
    if (auto term = out.find("term"); term != out.end() && nonempty_object(&*term)) {
        if (is_string_equal(member(*term, "font"), old_default_font)) (*term)["font"] = new_default_font;
        if (version < 8) {
            const Json* contrast = member(*term, "minimumContrast");
            if (contrast && contrast->is_number() && contrast->get<double>() == 1.0) (*term)["minimumContrast"] = 4.5;
        }
    }
    if (version < 9) {
        if (auto w = out.find("window"); w != out.end() && nonempty_object(&*w)) {
            const Json* restore = member(*w, "restoreSession");
            if (restore && restore->is_boolean() && !restore->get<bool>()) (*w)["restoreSession"] = true;
        }
        if (auto limits = out.find("limits"); limits != out.end() && limits->is_object()) {
            limits->erase("menu");
            if (limits->empty()) out.erase("limits");
        }
    }
    out.erase("resume");
    if (auto v = out.find("voice"); v != out.end() && v->is_object()) v->erase("readAloud");
    if (version <= 10) {
        if (auto w = out.find("window"); w != out.end() && nonempty_object(&*w) && w->contains("shares")) {
            (*w)["shares"] = Json::object();
        }
    }
    if (profile_trigger) {
        Json& bar = out["agentbar"];
        if (bar.is_null()) bar = Json::object();
        bar["folderChips"] = profile->get_ref<const std::string&>() != "programmer";
    }
    if (version < 13) out["version"] = settings_version_current;

    json_file_write(settings_path, out);
    return out;
}

Json retired_ids_drop(const Json& shipped, const Json& person, std::string_view group) {
    Json result = Json::array();
    std::vector<std::string> known;
    auto group_of = [&](const Json& v) -> const Json* {
        const Json* groups = member(v, "groups");
        return groups ? member(*groups, group) : nullptr;
    };
    if (const Json* g = group_of(shipped); g && g->is_array()) {
        for (const Json& item : *g) {
            result.push_back(item);
            if (const Json* id = member(item, "id"); id && id->is_string()) known.push_back(id->get<std::string>());
        }
    }
    if (const Json* retired = member(shipped, "retired"); retired && retired->is_array()) {
        for (const Json& id : *retired) {
            if (id.is_string()) known.push_back(id.get<std::string>());
        }
    }
    if (const Json* g = group_of(person); g && g->is_array()) {
        for (const Json& item : *g) {
            const Json* id = member(item, "id");
            std::string text = id && id->is_string() ? id->get<std::string>() : std::string();
            if (std::find(known.begin(), known.end(), text) == known.end()) result.push_back(item);
        }
    }
    return result;
}

Json old_button_ids_drop(const Json& buttons) {
    Json out = Json::array();
    if (!buttons.is_array()) return out;
    for (const Json& item : buttons) {
        const Json* id = member(item, "id");
        bool old = id && id->is_string() &&
                   (*id == "read" || *id == "agent" || *id == "dictate" || *id == "sep-voice");
        if (!old) out.push_back(item);
    }
    return out;
}

Json buttons_upgrade(const Json& shipped, const Json& person) {
    if (person.is_null()) return shipped;
    const long long pv = version_of(person);
    const long long sv = version_of(shipped);
    if (pv >= sv) return person;
    if (!person.is_object()) return shipped;

    Json out = person;
    Json default_group = retired_ids_drop(shipped, person, "default");
    std::optional<Json> starter;
    std::optional<Json> minimal;
    const Json* sgroups = member(shipped, "groups");
    const Json* pgroups = member(person, "groups");
    if (pv < 18) {
        if (const Json* s = sgroups ? member(*sgroups, "starter") : nullptr; s && s->is_array()) {
            starter = retired_ids_drop(shipped, person, "starter");
        }
    }
    if (pv <= 18) {
        if (const Json* m = pgroups ? member(*pgroups, "minimal") : nullptr; m && m->is_array()) {
            minimal = old_button_ids_drop(*m);
        }
    }
    out["version"] = sv;
    Json& groups = out["groups"];
    if (groups.is_null()) groups = Json::object();
    if (groups.is_object()) {
        groups["default"] = std::move(default_group);
        if (starter) groups["starter"] = std::move(*starter);
        if (minimal) groups["minimal"] = std::move(*minimal);
        if (pv <= 18) {
            for (auto& [name, value] : groups.items()) {
                if (name != "default" && value.is_array()) value = old_button_ids_drop(value);
            }
        }
        if (sgroups && sgroups->is_object()) {
            for (const auto& [name, value] : sgroups->items()) {
                if (name != "default" && !groups.contains(name)) groups[name] = value;
            }
        }
    }
    return out;
}

Json keys_upgrade(const Json& shipped, const Json& person) {
    if (person.is_null()) return shipped;
    Json cleaned = person;
    if (cleaned.is_object()) {
        for (auto it = cleaned.begin(); it != cleaned.end();) {
            if (*it == "voice.read" || *it == "block.resume-on-limit") it = cleaned.erase(it);
            else ++it;
        }
    }
    const long long pv = version_of(person);
    const long long sv = version_of(shipped);
    if (version_of(cleaned) >= sv) return cleaned;
    if (!cleaned.is_object()) return shipped;

    if (pv < 17) {
        if (auto it = cleaned.find("cmd+shift+p"); it != cleaned.end() && *it == "panel.plugins") {
            *it = "block.snapshot";
        }
    }
    for (const auto& [key, action] : shipped.items()) {
        if (key == "version") continue;
        auto added = action_added_in(action);
        bool due = pv == 0 || (added && *added > pv);
        if (due && !cleaned.contains(key)) cleaned[key] = action;
    }
    cleaned["version"] = sv;
    return cleaned;
}

bool agent_field_earlier_value(std::string_view agent, std::string_view field, const Json& value) {
    for (const auto& e : earlier_values_parsed()) {
        if (e.agent == agent && e.field == field && e.value == value) return true;
    }
    return false;
}

Json agents_merge(const Json& shipped, const Json& person) {
    Json result = shipped.is_object() ? shipped : Json::object();
    std::vector<std::string> retired;
    if (auto it = result.find("retired"); it != result.end()) {
        if (it->is_array()) {
            for (const Json& id : *it) {
                if (id.is_string()) retired.push_back(id.get<std::string>());
            }
        }
        result.erase(it);
    }
    if (!person.is_object()) return result;
    for (const auto& [id, value] : person.items()) {
        if (id == "retired" || std::find(retired.begin(), retired.end(), id) != retired.end()) continue;
        auto mine = result.find(id);
        if (mine == result.end()) {
            result[id] = value;
        } else if (mine->is_object() && value.is_object()) {
            for (const auto& [field, v] : value.items()) {
                if (agent_field_earlier_value(id, field, v)) continue;
                (*mine)[field] = v;
            }
        } else {
            *mine = value;
        }
    }
    return result;
}

}  // namespace sorvin
