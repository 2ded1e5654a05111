// The settings catalogue: the shipped description of every setting the
// settings screen offers (its key in settings.json, section, group, control,
// English title and hint, search words, bounds and choices), the rows that
// exist only on the screen, and the ten sections. The support-files writer puts
// the three texts into the settings folder's bin/ for the command-line tool and
// the agents, beside settings-words.json, which lets a search in any interface
// language find a setting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace sorvin {

// The shipped texts: settings-catalog.json, settings-screen.json and the sections.
const std::string& settings_catalog_text();
const std::string& settings_screen_text();
const std::string& settings_sections_text();

// The text of settings-words.json, built once on first use from the three
// texts and the 40 translation tables.
const std::string& settings_catalog();

// Command: the words text, for the settings screen's search in every language.
std::string settings_words_command();

// The building itself: for each English text of the rows that some table
// translates, its distinct translations; for each section id, its title and
// the title's translations. Tables are given in table order; one that is not
// an object counts as empty. Compact JSON, keys sorted.
std::string settings_words_build(std::string_view catalog, std::string_view screen, std::string_view sections,
                                 const std::vector<Json>& tables);

}  // namespace sorvin
