#include "clipboard/clipboard.hpp"

namespace sorvin {

void clipboard_count_emit_if_watched() {
    // Nothing starts the clipboard watch yet, so there is no count to send.
}

}  // namespace sorvin
