/*
 * Builds the settings-words JSON from three packed catalogue texts and the locale tables. Each
 * shipped text is decompressed from the build-packed list on first use and kept in a
 * function-local static. settings_catalog builds the words once from those texts and the tables,
 * and every later call answers the same string.
 */
#include "config/settings_catalog.hpp"

#include <algorithm>
#include <set>
#include <span>

#include "context/packed_files.hpp"
#include "config/locales.hpp"

namespace sorvin {

// Made by the build from core/catalog/, keyed by file stem.
std::span<const PackedFile> packed_settings_catalog();

namespace {

std::string packed_text(std::string_view stem) {
    // Searches the packed list by stem; an absent stem gives an empty text, which parse_array
    // turns into an empty array.
    for (const PackedFile& f : packed_settings_catalog()) {
        if (f.path == stem) return brotli_text(f.data);
    }
    return "";
}

Json parse_array(std::string_view text) {
    Json v = Json::parse(text, nullptr, false);
    return v.is_array() ? v : Json::array();
}

// Takes only string values; the set drops duplicates and keeps the texts sorted.
void collect_texts(const Json& rows, std::set<std::string>& out) {
    for (const Json& row : rows) {
        if (!row.is_object()) continue;
        for (const char* member : {"title", "hint", "group", "section"}) {
            auto it = row.find(member);
            if (it != row.end() && it->is_string()) out.insert(it->get<std::string>());
        }
        auto also = row.find("also");
        if (also != row.end() && also->is_array()) {
            for (const Json& word : *also) {
                if (word.is_string()) out.insert(word.get<std::string>());
            }
        }
    }
}

const Json* translation(const Json& table, const std::string& text) {
    if (!table.is_object()) return nullptr;
    auto it = table.find(text);
    return it == table.end() ? nullptr : &*it;
}

void append_once(Json& list, const Json& value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

}  // namespace

const std::string& settings_catalog_text() {
    static const std::string text = packed_text("settings-catalog");
    return text;
}

const std::string& settings_screen_text() {
    static const std::string text = packed_text("settings-screen");
    return text;
}

const std::string& settings_sections_text() {
    static const std::string text = packed_text("settings-sections");
    return text;
}

std::string settings_words_build(std::string_view catalog, std::string_view screen, std::string_view sections,
                                 const std::vector<Json>& tables) {
    std::set<std::string> texts;
    collect_texts(parse_array(catalog), texts);
    collect_texts(parse_array(screen), texts);

    Json words = Json::object();
    for (const std::string& text : texts) {
        for (const Json& table : tables) {
            const Json* t = translation(table, text);
            if (!t) continue;
            // A text gets an entry, possibly an empty list, as soon as any table translates it.
            // Tables giving "Font" as "Schrift", "Font" and "Schrift" yield "Font": ["Schrift"],
            // because identical translations are skipped and each translation is appended once.
            Json& entry = words[text];
            if (entry.is_null()) entry = Json::array();
            if (*t != Json(text)) append_once(entry, *t);
        }
    }
    for (const Json& section : parse_array(sections)) {
        if (!section.is_object()) continue;
        auto id = section.find("id");
        auto title = section.find("title");
        if (id == section.end() || title == section.end() || !id->is_string() || !title->is_string()) continue;
        // A section id maps to its English title first, then to its distinct translations. A
        // section id equal to a row text replaces that text's entry.
        Json names = Json::array({*title});
        for (const Json& table : tables) {
            if (const Json* t = translation(table, title->get<std::string>())) append_once(names, *t);
        }
        words[id->get<std::string>()] = std::move(names);
    }
    return json_compact(words);
}

const std::string& settings_catalog() {
    static const std::string words = [] {
        std::vector<Json> tables;
        for (std::string_view code : locale_codes) {
            Json table = locale_table(code);
            // A locale table that is not an object is replaced with an empty one, so there is
            // still one table per code.
            tables.push_back(table.is_object() ? std::move(table) : Json::object());
        }
        return settings_words_build(settings_catalog_text(), settings_screen_text(), settings_sections_text(), tables);
    }();
    return words;
}

std::string settings_words_command() { return settings_catalog(); }

}  // namespace sorvin
