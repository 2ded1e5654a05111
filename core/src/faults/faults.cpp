#include "faults/faults.hpp"

#include <string>

#include "config/not_built.hpp"
#include "config/log.hpp"

namespace sorvin {

void panic_to_fault(std::string_view report) {
    // The fault list with its fingerprints is not built yet; the log line is
    // what survives the failure meanwhile.
    write_log_line("[panic] " + std::string(report));
}

void fault_send_loop() {
    // No fault record is kept and no receiver is configured yet, so there is
    // nothing to send: the loop ends at once instead of waking every hour.
    not_built("faults", "sending fault reports");
}

}  // namespace sorvin
