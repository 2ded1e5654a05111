/*
 * Turns remote errors into text. A known class word picks one fixed sentence, built from the host
 * and the error's parts, and the same sentence is placed in a compact JSON failure value. Parts
 * are read by position through a helper that answers empty text past the end, so a short parts
 * list never throws. The class list gates the choice of sentence: an unknown class falls back to
 * the "refused" wording.
 */
#include "remote/remote_error.hpp"

#include <array>

#include "base/json.hpp"

namespace sorvin {
namespace {

// The order carries no meaning: lookups scan the whole list one by one.
constexpr std::array<std::string_view, 17> class_names = {
    "unreachable", "identity", "key",     "desk",    "claude",  "paused",  "version", "full",    "notrunning",
    "copying",     "gitname",  "timeout", "refused", "fetch",   "pairing", "off",     "notbuilt",
};

// A missing part reads as empty, so a "version" error with parts {"x"} shows "(x, here )" rather
// than failing.
std::string part(const RemoteError& e, std::size_t i) { return i < e.parts.size() ? e.parts[i] : std::string(); }

// Picks the claude sentence by its first part: "missing", "keychain", or "nopath" with a non-empty
// folder; any other first part, empty included, reads as not signed in.
std::string claude_words(const RemoteError& e) {
    const std::string why = part(e, 0);
    const std::string& host = e.host;
    if (why == "missing") return "sorvin on " + host + " finds no claude program";
    if (why == "keychain")
        return "Claude on " + host + " cannot read its sign-in: the login keychain is locked for sorvin's session there";
    if (why == "nopath" && !part(e, 1).empty())
        return "sorvin on " + host + " does not find claude: it is in " + part(e, 1) +
               " there, which a login shell's PATH does not include";
    return "Claude is not signed in on " + host;
}

}  // namespace

RemoteError remote_error_new(std::string cls, std::string host, std::vector<std::string> parts) {
    return RemoteError{std::move(cls), std::move(host), std::move(parts)};
}

bool remote_error_class_known(std::string_view cls) {
    for (auto name : class_names) {
        if (name == cls) return true;
    }
    return false;
}

std::string remote_error_words(const RemoteError& e) {
    const std::string& host = e.host;
    const std::string p1 = part(e, 0);
    const std::string p2 = part(e, 1);
    // An unknown class is matched as "refused", so it ends at the last line with its first part as
    // the reason.
    const std::string_view cls = remote_error_class_known(e.cls) ? std::string_view(e.cls) : "refused";
    if (cls == "unreachable") return host + " has not been reachable since " + p1 + " \u2014 work waits";
    if (cls == "identity") return host + " answered with another identity \u2014 nothing was sent";
    if (cls == "key") return host + " refused this Mac's key";
    if (cls == "desk") return "This Mac could not start the connection to " + host + ": " + p1;
    if (cls == "claude") return claude_words(e);
    if (cls == "paused") return "Remote work is switched off on " + host;
    if (cls == "version") return host + " runs another sorvin (" + p1 + ", here " + p2 + ")";
    if (cls == "full") return host + " is short of " + p1 + " \u2014 nobody was hired";
    if (cls == "notrunning") return "sorvin is not running on " + host;
    if (cls == "copying") return host + " is getting a copy of the project \u2014 hire again in a minute";
    if (cls == "gitname")
        return "Nothing was started on " + host + ": " + p1 +
               " has no git name or email for this project. On " + host +
               " run: git config --global user.name 'Your Name' && git config --global user.email "
               "'you@example.com'";
    if (cls == "timeout") return host + " did not answer in time \u2014 nothing was changed";
    if (cls == "fetch") return p1 + "'s work stays on " + host + " (" + p2 + " commits) \u2014 nothing was removed";
    if (cls == "pairing") return "Pairing did not happen: " + p1;
    if (cls == "off") return "Remote work is off on this Mac \u2014 the block on " + host + " was not opened";
    if (cls == "notbuilt") return host + ": this part of Remote work is not built yet";
    // Only "refused" and unknown classes reach here; every other listed word returns above.
    return host + " refused: " + p1;
}

std::string remote_error_value(const RemoteError& e) {
    // nlohmann's object keeps its keys sorted: host, parts, remote, words.
    Json v = Json::object();
    v["host"] = e.host;
    v["parts"] = e.parts;
    v["remote"] = e.cls;
    // The words come from the same error, so the value's sentence matches remote_error_words
    // exactly.
    v["words"] = remote_error_words(e);
    return json_compact(v);
}

}  // namespace sorvin
