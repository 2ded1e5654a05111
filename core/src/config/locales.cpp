/*
 * Picks the interface language and hands out its shipped table. ui_language takes the
 * settings.json "language" unless it is missing, empty or "auto", then the first system tag whose
 * whole text or base part is one of the 40 codes, then "en". locale_json unpacks a code's packed
 * entry through brotli_text; locale_table parses that text, while locale_text passes it on
 * unparsed.
 */
#include "config/locales.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <span>

#include "config/file_read.hpp"
#include "config/folder.hpp"
#include "context/packed_files.hpp"
#include "base/text.hpp"

namespace fs = std::filesystem;

namespace sorvin {

// Made by the build from core/locales/, one entry per code in table order.
std::span<const PackedFile> packed_locales();

namespace {

bool known_code(std::string_view code) {
    // An exact, case-sensitive match: "EN" or "pt-BR" is not a known code.
    return std::find(locale_codes.begin(), locale_codes.end(), code) != locale_codes.end();
}

std::optional<std::string> language_setting(const fs::path& folder) {
    auto settings = json_file_read(folder / "settings.json");
    // A missing or unparsable settings.json, or a non-string language, gives nothing.
    const Json* language = settings ? json_at(*settings, {"language"}) : nullptr;
    if (!language || !language->is_string()) return std::nullopt;
    std::string value = language->get<std::string>();
    if (value.empty() || value == "auto") return std::nullopt;
    return value;
}

}  // namespace

std::string ui_language(const fs::path& folder, const std::vector<std::string>& system) {
    if (auto chosen = language_setting(folder)) return *chosen;
    for (const std::string& tag : system) {
        if (known_code(tag)) return tag;
        // pt-BR, zh-Hant-TW, ru_RU.UTF-8: the part before the first "-", "." or "_".
        std::string base = tag.substr(0, tag.find_first_of("-._"));
        // A tag without any of those characters is tried again whole, so it cannot match here if
        // it failed above.
        if (known_code(base)) return base;
    }
    return "en";
}

std::string ui_language() { return ui_language(settings_folder(), system_languages()); }

std::vector<std::string> system_languages_from(const std::function<std::optional<std::string>(const char*)>& env) {
    std::vector<std::string> out;
    if (auto list = env("LANGUAGE")) {
        std::size_t start = 0;
        for (;;) {
            std::size_t colon = list->find(':', start);
            // Example: LANGUAGE "de: fr::" gives "de" and "fr"; parts are trimmed, empty ones
            // dropped, and a count of npos takes the rest of the text.
            std::string tag(trim_ascii(std::string_view(*list).substr(start, colon == std::string::npos ? colon : colon - start)));
            if (!tag.empty()) out.push_back(std::move(tag));
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto v = env(name)) {
            std::string tag(trim_ascii(*v));
            if (!tag.empty()) out.push_back(std::move(tag));
        }
    }
    return out;
}

const std::vector<std::string>& system_languages() {
    // A function-local static: the environment is read on the first call only, and later changes
    // are not seen.
    static const std::vector<std::string> languages =
        system_languages_from([](const char* name) { return env_utf8(name); });
    return languages;
}

std::string brotli_text(std::string_view compressed) {
    auto text = brotli_decode(compressed);
    if (!text || !is_utf8(*text)) return "";
    return std::move(*text);
}

std::optional<std::string> locale_json(std::string_view code) {
    if (!known_code(code)) return std::nullopt;
    for (const PackedFile& table : packed_locales()) {
        if (table.path == code) return brotli_text(table.data);
    }
    // A known code with no packed entry gives "", which locale_table turns into null because its
    // parse is discarded.
    return std::string();
}

Json locale_table(std::string_view code) {
    auto text = locale_json(code);
    if (!text) return nullptr;
    Json table = Json::parse(*text, nullptr, false);
    if (table.is_discarded() || !table.is_object()) return nullptr;
    return table;
}

Json locale_text(const std::string& code) {
    auto text = locale_json(code);
    if (!text) return nullptr;
    // The text goes back as a JSON string, not parsed.
    return *text;
}

}  // namespace sorvin
