/*
 * Reads Claude model ids as a family and version numbers, finds the account's cached model
 * catalogue, and maps menu values to the effort levels it lists. id_pieces splits an id for both
 * model_version_numbers and model_family_key, and version_newer compares the number lists they
 * give. claude_account_catalog chooses the catalogue file of the account's organization unless a
 * provider switch is on, and agent_model_levels passes that catalogue to model_levels_of.
 */
#include "agent_catalog/agent_catalog.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "agent_where/agent_where.hpp"
#include "base/json_read.hpp"
#include "base/text.hpp"
#include "config/file_read.hpp"
#include "ipc/runtime.hpp"

namespace sorvin {
namespace {

// A catalogue is small; one far larger than any real one is not read at all.
constexpr std::uint64_t catalog_file_limit = 1'048'576;

// The id cut before its first "[", lower-cased, split at "-", "." and "_".
std::vector<std::string> id_pieces(std::string_view id) {
    // Consecutive or trailing separators give empty pieces, and there is always at least one
    // piece.
    std::string base = ascii_lower(id.substr(0, id.find('[')));
    std::vector<std::string> pieces;
    std::string piece;
    for (char c : base) {
        if (c == '-' || c == '.' || c == '_') {
            pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

// Accepts one or two digits, or "+" and one digit, so "4" gives 4, "+5" gives 5, and longer runs
// such as "123456" are not version numbers.
std::optional<std::uint32_t> version_piece(std::string_view p) {
    if (p.size() == 2 && p[0] == '+') p.remove_prefix(1);
    if (p.empty() || p.size() > 2) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : p) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

// One provider switch: the environment when the variable is set, else the
// settings' "env" (a text as it is, a boolean as its word).
bool switch_on(const char* name, const std::optional<Json>& settings) {
    std::optional<std::string> value = env_utf8(name);
    if (!value && settings && settings->is_object()) {
        if (const Json* entry = json_at(*settings, {"env", name})) {
            if (entry->is_string()) value = entry->get<std::string>();
            else if (entry->is_boolean()) value = entry->get<bool>() ? "true" : "false";
        }
    }
    // An environment variable that is set wins even when it reads as off; "0", "no", "false" and
    // the empty text turn a switch off in any case, anything else turns it on.
    if (!value) return false;
    const std::string word = ascii_lower(trim_white_space(*value));
    return !(word.empty() || word == "0" || word == "no" || word == "false");
}

}  // namespace

// Example: "claude-opus-4-1-123456" gives [4, 1].
std::vector<std::uint32_t> model_version_numbers(std::string_view id) {
    std::vector<std::uint32_t> out;
    for (const auto& p : id_pieces(id))
        if (auto n = version_piece(p)) out.push_back(*n);
    return out;
}

// The family is the first of sonnet, haiku, fable or opus among the pieces, and an id without a
// version number has no key; "claude-opus-4-1" gives family "opus", numbers [4, 1] and label "Opus
// 4.1".
std::optional<ModelFamilyKey> model_family_key(std::string_view id) {
    std::optional<std::string> family;
    for (const auto& p : id_pieces(id)) {
        if (p == "sonnet" || p == "haiku" || p == "fable" || p == "opus") {
            family = p;
            break;
        }
    }
    if (!family) return std::nullopt;
    auto numbers = model_version_numbers(id);
    if (numbers.empty()) return std::nullopt;
    std::string label = *family;
    label[0] = static_cast<char>(label[0] - 'a' + 'A');
    for (std::size_t i = 0; i < numbers.size(); ++i) label += (i == 0 ? " " : ".") + std::to_string(numbers[i]);
    return ModelFamilyKey{std::move(*family), std::move(numbers), std::move(label)};
}

// True only when a is strictly greater in lexicographic order: [4, 1] is newer than [4], and equal
// lists are not newer.
bool version_newer(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    return std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end());
}

bool claude_provider_switched(const std::optional<Json>& settings) {
    return switch_on("CLAUDE_CODE_USE_BEDROCK", settings) || switch_on("CLAUDE_CODE_USE_VERTEX", settings);
}

// Returns the models of the newest catalogue cached for the account's organization, or nothing
// without an organization id or when a provider switch is on. Files must have valid UTF-8 names
// beginning with the organization id and "-" and ending in "-cc.json", and be no larger than the
// limit; the one with the largest fetchedAt wins, a missing or non-numeric fetchedAt counting as
// 0.
std::vector<Json> claude_account_catalog(const std::optional<Json>& global) {
    if (!global) return {};
    const Json* org = json_at(*global, {"oauthAccount", "organizationUuid"});
    if (org == nullptr || !org->is_string() || org->get_ref<const std::string&>().empty()) return {};
    const std::string prefix = org->get<std::string>() + "-";
    const std::filesystem::path home = claude_home();
    if (claude_provider_switched(json_file_read(home / "settings.json"))) return {};

    const std::filesystem::path folder = home / "cache" / "model-catalog";
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) return {};
    std::optional<Json> chosen;
    std::uint64_t chosen_at = 0;
    while (dirent* e = ::readdir(d)) {
        std::string_view name = e->d_name;
        if (!is_utf8(name) || !name.starts_with(prefix) || !name.ends_with("-cc.json")) continue;
        const auto path = folder / e->d_name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) > catalog_file_limit) continue;
        auto parsed = json_file_read(path);
        if (!parsed) continue;
        const Json* fetched = parsed->is_object() ? json_at(*parsed, {"fetchedAt"}) : nullptr;
        const std::uint64_t at = fetched && fetched->is_number_unsigned() ? fetched->get<std::uint64_t>() : 0;
        // On equal times the file listed later wins.
        if (!chosen || at >= chosen_at) {
            chosen = std::move(*parsed);
            chosen_at = at;
        }
    }
    ::closedir(d);
    if (!chosen) return {};
    const Json* models = json_at(*chosen, {"catalog", "config", "models"});
    if (models == nullptr || !models->is_array()) return {};
    return models->get<std::vector<Json>>();
}

// Maps each row value to the effort option ids of its catalog entry. A base value containing "-"
// must equal an entry's id; one without is read as a family name such as "opus" and takes the
// newest entry of that family, the later one on a tie. Rows with no entry are left out, and an
// entry without effort options gives an empty array.
Json model_levels_of(const std::vector<std::string>& rows, const std::vector<Json>& catalog) {
    Json out = Json::object();
    for (const auto& row : rows) {
        // The 1M-context variant shares its base model's levels.
        std::string_view base = row;
        while (base.ends_with("[1m]")) base.remove_suffix(4);
        const Json* chosen = nullptr;
        if (base.find('-') != std::string_view::npos) {
            for (const auto& entry : catalog) {
                const std::string* id = json_text_member(entry, "id");
                if (id && *id == base) {
                    chosen = &entry;
                    break;
                }
            }
        } else {
            std::optional<ModelFamilyKey> best;
            for (const auto& entry : catalog) {
                const std::string* id = json_text_member(entry, "id");
                if (!id) continue;
                auto key = model_family_key(*id);
                if (!key || key->family != base) continue;
                if (!best || !version_newer(best->numbers, key->numbers)) {
                    best = std::move(key);
                    chosen = &entry;
                }
            }
        }
        if (chosen == nullptr) continue;
        Json levels = Json::array();
        if (const Json* options = json_at(*chosen, {"thinking", "effort_options"}); options && options->is_array()) {
            for (const auto& o : *options)
                if (const std::string* id = json_text_member(o, "id")) levels.push_back(*id);
        }
        out[row] = std::move(levels);
    }
    return out;
}

// Any exception gives an empty object.
Json agent_model_levels(std::vector<std::string> rows) {
    try {
        return run_blocking([&] {
            return model_levels_of(rows, claude_account_catalog(json_file_read(claude_global_config())));
        });
    } catch (...) {
        return Json::object();
    }
}

}  // namespace sorvin
