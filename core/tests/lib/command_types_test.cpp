// The page's command types are made from the table; the file the front end
// imports must be the one the table makes today.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/command_table.hpp"
#include "lib/command_types.hpp"

namespace sorvin {
namespace {

void nothing_to_do() {}
// The trailing Caller and Later parameters carry no key. Only the five named arguments appear in
// the generated type.
Status several(std::string name, std::optional<std::uint32_t> count, std::vector<std::string> words,
               std::pair<double, bool> where, Json body, const Caller&, Later) {
    (void)name, (void)count, (void)words, (void)where, (void)body;
    return ok();
}

// std::optional becomes "count?: number | null", a vector becomes string[], a pair becomes a tuple
// and Json becomes unknown. A row with no arguments becomes Record<string, never>, and only rows
// marked Callers::panels go into PANEL_COMMANDS.
TEST(CommandTypes, EachRowBecomesItsKeysAndTypes) {
    CommandTable table({{"plugin_several", Kind::sync, wrap<several>("name", "count", "words", "where", "body"),
                         Callers::panels},
                        {"nothing_to_do", Kind::sync, wrap<nothing_to_do>()}});
    const std::string ts = command_types_ts(table);
    EXPECT_NE(ts.find("  nothing_to_do: Record<string, never>;\n"), std::string::npos) << ts;
    EXPECT_NE(ts.find("  plugin_several: { name: string; count?: number | null; words: string[]; "
                      "where: [number, boolean]; body: unknown };\n"),
              std::string::npos)
        << ts;
    EXPECT_NE(ts.find("PANEL_COMMANDS: readonly CommandName[] = [\"plugin_several\"];"), std::string::npos) << ts;
}

TEST(CommandTypes, ThePagesFileMatchesTheTable) {
    std::ifstream in(SORVIN_SOURCE_DIR "/web/src/shell/commands.gen.ts");
    std::stringstream file;
    file << in.rdbuf();
    // The checked-in file must equal the generated text byte for byte.
    EXPECT_EQ(file.str(), command_types_ts(command_table()))
        << "web/src/shell/commands.gen.ts is out of date: run build/core/command_types > web/src/shell/commands.gen.ts";
}

}  // namespace
}  // namespace sorvin
