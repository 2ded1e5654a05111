// The clipboard watch, as the window events need it.
#pragma once

namespace sorvin {

// When the clipboard watch has started, sends the windows the clipboard's
// change count ("clipboard://count"), so a page brought to the front learns of
// copies made elsewhere. Before that it does nothing.
void clipboard_count_emit_if_watched();

}  // namespace sorvin
