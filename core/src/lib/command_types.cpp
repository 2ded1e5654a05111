#include "lib/command_types.hpp"

namespace sorvin {

std::string command_types_ts(const CommandTable& table) {
    std::string out =
        "// Made from the core's command table by `build/core/command_types`; a core\n"
        "// test fails when this file and the table differ. Do not edit by hand.\n\n"
        "export interface CommandArgs {\n";
    for (const Command& c : table.commands()) {
        out += "  " + std::string(c.name) + ": ";
        if (c.run.args.empty()) {
            out += "Record<string, never>;\n";
            continue;
        }
        out += "{ ";
        for (std::size_t i = 0; i < c.run.args.size(); ++i) {
            const ArgSig& a = c.run.args[i];
            if (i) out += "; ";
            out += std::string(a.key) + (a.optional ? "?: " : ": ") + a.type;
        }
        out += " };\n";
    }
    out += "}\n\nexport type CommandName = keyof CommandArgs;\n\n"
           "/** The commands a plug-in panel may call besides the windows' pages. */\n"
           "export const PANEL_COMMANDS: readonly CommandName[] = [";
    bool first = true;
    for (const Command& c : table.commands()) {
        if (c.callers != Callers::panels) continue;
        out += std::string(first ? "" : ", ") + "\"" + std::string(c.name) + "\"";
        first = false;
    }
    out += "];\n";
    return out;
}

}  // namespace sorvin
