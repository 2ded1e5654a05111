#include "lib/input_monitors.hpp"

#include <mutex>

#include "web/web.hpp"

namespace sorvin {
namespace {

using namespace std::chrono_literals;

// A click counts as the person's only when the pointer was released or a key
// went down shortly before: the first click after a pause proves nothing.
constexpr auto recent_input = 2s;

struct HardwareRecord {
    std::mutex mutex;
    HardwareInput value;
    bool full = false;
    // The person's own latest release and key, as this program saw them.
    std::optional<InputClock::time_point> last_release;
    std::optional<InputClock::time_point> last_key;
};

struct GestureRecord {
    std::mutex mutex;
    std::optional<PageGesture> value;
};

HardwareRecord& hardware() {
    static HardwareRecord r;
    return r;
}

GestureRecord& gesture() {
    static GestureRecord r;
    return r;
}

bool within(const std::optional<InputClock::time_point>& at, InputClock::time_point now) {
    return at && now >= *at && now - *at < recent_input;
}

}  // namespace

void page_gesture_note(const InputFacts& facts, InputClock::time_point now) {
    if (facts.kind == InputFacts::Kind::release || facts.window.empty() || facts.webview.empty()) return;
    if (!page_webview_known(facts.webview)) return;
    std::lock_guard lock(gesture().mutex);
    gesture().value = PageGesture{now, facts.webview};
}

void hardware_input_note(const InputFacts& facts, InputClock::time_point now) {
    auto& r = hardware();
    std::lock_guard lock(r.mutex);
    if (facts.kind == InputFacts::Kind::release) {
        if (!facts.posted) r.last_release = now;
        return;
    }
    if (facts.kind == InputFacts::Kind::key && !facts.posted) r.last_key = now;

    // Overwritten in every case; a proof only when every check holds.
    HardwareInput v;
    v.window = facts.window;
    bool proof = !facts.window.empty() && !facts.posted && (within(r.last_release, now) || within(r.last_key, now));
    if (proof && facts.kind == InputFacts::Kind::key) {
        v.kind = 1;
        v.key_code = facts.key_code;
    } else if (proof && !facts.webview.empty()) {
        v.kind = 0;
        v.x = facts.x;
        v.y = facts.y;
    } else {
        proof = false;
    }
    v.at = now;
    r.value = std::move(v);
    r.full = proof;
}

std::optional<HardwareInput> hardware_input_take() {
    auto& r = hardware();
    std::lock_guard lock(r.mutex);
    if (!r.full) return std::nullopt;
    r.full = false;
    return std::move(r.value);
}

std::optional<PageGesture> page_gesture_take_if(const std::function<bool(const PageGesture&)>& use) {
    std::lock_guard lock(gesture().mutex);
    if (!gesture().value || !use(*gesture().value)) return std::nullopt;
    auto taken = std::move(gesture().value);
    gesture().value.reset();
    return taken;
}

void input_monitors_reset() {
    {
        std::lock_guard lock(hardware().mutex);
        hardware().full = false;
        hardware().last_release.reset();
        hardware().last_key.reset();
    }
    std::lock_guard lock(gesture().mutex);
    gesture().value.reset();
}

void input_monitors_install() {
    // The page-gesture monitor runs first, as both see the same event.
    shell().input_observe([](const InputFacts& facts) {
        page_gesture_note(facts);
        hardware_input_note(facts);
    });
}

}  // namespace sorvin
