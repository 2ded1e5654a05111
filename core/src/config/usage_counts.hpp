// Usage counts: the part the settings writer needs when the person switches
// sending off.
#pragma once

#include <filesystem>
#include <mutex>

namespace sorvin {

// Held by the usage-count sender while it gathers and sends, and by the
// settings writer across a write that switches sending off, so no send starts
// between the switch being written and the counts being thrown away.
std::mutex& usage_send_lock();

// With `allowed` false: switches counting off for the rest of the process and
// throws the counts away, in memory and in stats.json (which keeps only
// `last_sent` and `fresh_sent`, or goes when those hold nothing). Silent.
void usage_counts_discard(const std::filesystem::path& folder, bool allowed);

// Whether counting has been switched off in this process.
bool usage_counting_off();

}  // namespace sorvin
