// The two commands the table answers itself rather than through a subsystem.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Writes "[ui] {message}" to the app log: the page's own log lines.
void log_front(std::string message);

// Passes a director's request for the pair `key` on to the hosted work's
// check; fails with a remote error's JSON text, class "off" while remote work
// is switched off (then no host is ever contacted).
Status remote_director(std::string key, Json ask);

}  // namespace sorvin
