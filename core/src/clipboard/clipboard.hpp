// The general clipboard as the pages use it: plain-text writes that answer the
// clipboard's change count, the count itself, and the watch that tells the
// windows when another program changed the clipboard.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Puts plain text on the clipboard; answers {characters, count}: the code
// points written and the change count right after the write. Starts the watch.
Result<Json> clipboard_write(const std::string& text);

// Puts a picture (PNG bytes) on the clipboard; answers the change count right
// after the write. Starts the watch.
Result<std::int64_t> clipboard_write_picture(const std::string& png);

// The clipboard's change count. Starts the watch.
Result<std::int64_t> clipboard_count();

// When the clipboard watch has started, sends the windows the clipboard's
// change count ("clipboard://count"), so a page brought to the front learns of
// copies made elsewhere. Before that it does nothing.
void clipboard_count_emit_if_watched();

// The number of code points of UTF-8 text.
std::size_t code_point_count(std::string_view text);

}  // namespace sorvin
