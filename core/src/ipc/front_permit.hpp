// The front permit of a quiet instance: until this moment a request to bring
// the program to the front goes through (a region capture sets it, so the
// window it captures is visible); after it, such requests are held.
#pragma once

#include <cstdint>

namespace sorvin {

// Milliseconds since the Unix epoch; 0 at start. Safe from any thread.
std::uint64_t front_allowed_until();

// Lets front requests through until `until_ms` (milliseconds since the epoch).
void front_allow_until(std::uint64_t until_ms);

// The wall clock in milliseconds since the epoch; 0 before it.
std::uint64_t unix_now_ms();

// The two ways the front is asked for: a web view's own request (a page
// focusing its window) and the program's raising of a window.
enum class FrontRequest { webview, program };

// For a quiet instance's shell, before it raises or focuses a window: true
// while the permit lasts; otherwise false, and the first refusal of each kind
// in the process writes its one "[window] a test window: ..." log line.
bool front_request_allowed(FrontRequest kind, std::uint64_t now_ms = unix_now_ms());

}  // namespace sorvin
