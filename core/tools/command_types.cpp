// Prints the page's command types made from the command table:
//   build/core/command_types > web/src/shell/commands.gen.ts
#include <cstdio>

#include "lib/command_table.hpp"
#include "lib/command_types.hpp"

int main() {
    const std::string text = sorvin::command_types_ts(sorvin::command_table());
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
