#include "config/themes.hpp"

#include <map>

#include "config/shipped_files.hpp"

namespace sorvin {
namespace {

// Ids are the file names without the ".json" ending (every repetition of it
// is stripped, as the table has always done).
std::string item_id(std::string_view name) {
    while (name.ends_with(".json")) name.remove_suffix(5);
    return std::string(name);
}

// The build has parsed every one of these files already; a text that still
// fails here would be a damaged executable, and is left out rather than shown.
ShippedItems items_build(std::string_view folder) {
    ShippedItems out;
    for (const auto& f : shipped_folder(folder)) {
        if (!f.name.ends_with(".json")) continue;
        Json v = Json::parse(f.text, nullptr, false);
        if (v.is_discarded()) continue;
        out.emplace_back(item_id(f.name), std::move(v));
    }
    return out;
}

using ShippedTable = std::map<std::string, ShippedItems, std::less<>>;

// Built on first use under the static-initialisation guard, read-only after.
const ShippedTable& shipped_items_build() {
    static const ShippedTable table = [] {
        ShippedTable t;
        t.emplace("themes", items_build("themes"));
        t.emplace("skins", items_build("skins"));
        t.emplace("looks", items_build("looks"));
        return t;
    }();
    return table;
}

}  // namespace

const ShippedItems& shipped_file_text(std::string_view folder) {
    static const ShippedItems none;
    const auto& table = shipped_items_build();
    auto it = table.find(folder);
    return it == table.end() ? none : it->second;
}

std::vector<std::string> shipped_theme_ids() {
    std::vector<std::string> ids;
    for (const auto& f : shipped_folder("themes"))
        if (f.name.ends_with(".json")) ids.push_back(item_id(f.name));
    return ids;
}

}  // namespace sorvin
