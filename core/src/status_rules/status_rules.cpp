/*
 * Keeps one plug-in rule's text per set under the settings folder. The set, the rule name and the
 * shipped text are checked first, then shipped_text_keep weighs the kept copy against its hidden
 * shipped mark.
 */
#include "status_rules/status_rules.hpp"

#include <fmt/format.h>

#include <system_error>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "base/utf8_decode.hpp"
#include "config/folder.hpp"
#include "ipc/runtime.hpp"
#include "plugins/plugin_id.hpp"
#include "remote/shipped_text.hpp"
#include "teamrules/teamrules.hpp"

namespace fs = std::filesystem;

namespace sorvin {

namespace {

Status rule_checks(const std::string& set, const std::string& rule, const std::string& shipped) {
    // Checks run in the order set id, rule name, shipped text, and the first failure's message is
    // returned.
    if (auto ok = plugin_id_valid(set); !ok) return ok;
    if (!rule_name_valid(rule)) return std::unexpected(fmt::format("\"{}\" is not a rule's name", rule));
    if (trim_white_space(shipped).empty()) return std::unexpected("the plugin carries no text for the rule " + rule);
    return {};
}

}  // namespace

bool rule_name_valid(std::string_view rule) {
    // For example, "a", "aB3" and "review2" pass, while "Ab", "2a", "a_b" and any 65-byte name
    // fail.
    if (rule.empty() || rule.size() > 64 || rule.front() < 'a' || rule.front() > 'z') return false;
    for (char c : rule)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

Result<Json> team_plugin_rule_in(const fs::path& settings, const std::string& set, const std::string& rule,
                                 const std::string& shipped, bool reset, const std::shared_ptr<CloudSyncContext>& cloud) {
    if (auto ok = rule_checks(set, rule, shipped); !ok) return std::unexpected(ok.error());
    const fs::path folder = settings / "team" / "rules" / set;
    const fs::path kept = folder / (rule + ".md");
    if (reset) {
        std::error_code ec;
        // Only on reset is the folder made here and the kept file written empty before the keep
        // step runs.
        fs::create_directories(folder, ec);
        if (ec) return std::unexpected(os_error_text(ec.value()));
        if (auto w = text_file_write(kept, ""); !w) return std::unexpected(w.error());
    }
    auto r = shipped_text_keep(kept, folder / ("." + rule + ".shipped"), shipped, cloud);
    if (!r) return std::unexpected(r.error());
    return Json{{"path", utf8_lossy(kept.native())}, {"text", r->text}, {"edited", r->edited}};
}

Result<Json> team_plugin_rule(std::string set, std::string rule, std::string shipped, std::optional<bool> reset) {
    // Input is checked before the blocking pool and again inside team_plugin_rule_in, which also
    // serves direct callers.
    if (auto ok = rule_checks(set, rule, shipped); !ok) return std::unexpected(ok.error());
    return run_blocking([&] {
        return team_plugin_rule_in(settings_folder(), set, rule, shipped, reset.value_or(false), cloud_sync_active());
    });
}

}  // namespace sorvin
