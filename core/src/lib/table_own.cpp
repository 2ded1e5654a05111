/*
 * Logs the page's lines, and checks whether a director's request may go on, either refusing it as
 * a JSON remote error or letting it pass.
 */
#include "lib/table_own.hpp"

#include "config/log.hpp"
#include "remote/blocks.hpp"
#include "remote/enabled.hpp"
#include "remote/host_director.hpp"

namespace sorvin {

void log_front(std::string message) { write_log_line("[ui] " + message); }

Status remote_director(std::string key, Json ask) {
    if (!remote_enabled()) return fail(remote_error_value(remote_error_new("off", "", {})));
    if (auto refused = director_args_check(key, ask)) return fail(remote_error_value(*refused));
    return ok();
}

}  // namespace sorvin
