// The monitors that remember the person's last real click or key, and the
// last gesture inside a page. Two guarded operations read them: the rules
// owner's confirmation of a decision and a page's download. Each record holds
// only the latest gesture of its kind and is emptied by the reader that uses it.
//
// On X11 an event another program sent straight to a window (XSendEvent) is
// marked as such and proves nothing; an event made through the XTEST
// extension is indistinguishable from the keyboard's own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ipc/shell.hpp"

namespace sorvin {

// The monotonic clock, which stands still while the machine sleeps.
using InputClock = std::chrono::steady_clock;

struct HardwareInput {
    std::uint16_t kind = 0;  // 0 a click, 1 a key
    std::uint16_t key_code = 0;
    double x = 0;
    double y = 0;
    std::string window;
    InputClock::time_point at;
};

struct PageGesture {
    InputClock::time_point at;
    std::string label;
};

// Installs the page-gesture and hardware-input monitors on the shell. Main thread.
void input_monitors_install();

// What the monitors do with one event; `now` is the event's moment.
void page_gesture_note(const InputFacts& facts, InputClock::time_point now = InputClock::now());
void hardware_input_note(const InputFacts& facts, InputClock::time_point now = InputClock::now());

// The last real click or key, if any, and the record emptied in the same step.
std::optional<HardwareInput> hardware_input_take();

// The last page gesture when `use` accepts it, which empties the record; the
// record stays as it is otherwise.
std::optional<PageGesture> page_gesture_take_if(const std::function<bool(const PageGesture&)>& use);

// Forgets everything noted so far (tests).
void input_monitors_reset();

}  // namespace sorvin
