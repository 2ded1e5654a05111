// The interface's languages. Texts are English in the code and translated
// through 40 tables shipped inside the program, one per language, each a JSON
// object from English text to translated text, Brotli-packed at build time.
// Which language a person sees: settings.json "language", or, when it is
// "auto" or missing, the system's preferred languages.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// The 40 interface languages, in table order.
inline constexpr std::array<std::string_view, 40> locale_codes = {
    "af", "ar", "az", "bg", "cs", "da", "de", "el", "en", "es", "et", "fi", "fr", "he",
    "hi", "hr", "hu", "id", "it", "ja", "kk", "ko", "lt", "lv", "mk", "nb", "nl", "pl",
    "pt", "ro", "ru", "sk", "sl", "sv", "th", "tl", "tr", "uk", "vi", "zh"};

// The language the person sees; never fails. A "language" setting outside the
// 40 codes is answered as it is (it finds no table: the interface stays English).
std::string ui_language();
std::string ui_language(const std::filesystem::path& folder, const std::vector<std::string>& system);

// The system's preferred languages, most preferred first: LANGUAGE (a list
// separated by colons), then LC_ALL, LC_MESSAGES and LANG. Read once per process.
const std::vector<std::string>& system_languages();
// The same from a given environment (a variable's value, or nothing).
std::vector<std::string> system_languages_from(const std::function<std::optional<std::string>(const char*)>& env);

// The JSON text of a language's table; nothing for a code that is not exactly
// one of the 40. "" when the shipped table cannot be unpacked.
std::optional<std::string> locale_json(std::string_view code);

// The table parsed; null for an unknown code or a damaged table.
Json locale_table(std::string_view code);

// A shipped Brotli stream as text; "" when it does not unpack or is not UTF-8.
std::string brotli_text(std::string_view compressed);

// Command: the table's text for the front end to parse; null for an unknown code.
Json locale_text(const std::string& code);

}  // namespace sorvin
