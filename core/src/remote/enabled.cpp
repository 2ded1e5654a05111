/*
 * Answers whether remote work is on; it always answers false.
 */
#include "remote/enabled.hpp"

namespace sorvin {

bool remote_enabled() { return false; }

}  // namespace sorvin
