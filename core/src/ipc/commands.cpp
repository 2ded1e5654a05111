/*
 * Supplies the command layer's error wording, a reader for struct arguments and the command table.
 * RecordReader reads a struct given either as an object by field name or as an array by field
 * position, with shape, deny_unknown and finish reporting errors through the args_error sentences.
 * CommandTable sorts its rows by name and checks every row at construction. It finds a command by
 * binary search, and invoke either runs a sync command inline or moves the call into a spawned
 * task.
 */
#include "ipc/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ipc/runtime.hpp"

namespace sorvin {
namespace args_error {
namespace {

// A float as the page's JSON reader shows it: the shortest text that reads
// back to the same value, never in exponent form, whole values with ".0".
std::string float_text(double d) {
    // The shortest digits come from the scientific form ("1.8446744073709552e+19"),
    // which is then written out in full ("18446744073709552000.0").
    char buf[64];
    // Scientific form gives the shortest round-trip digits. For 0.001 it gives "1e-03": digits
    // "1", exponent -3, point -2, so whole "0" and fraction "001", giving "0.001". For 2.0 it
    // gives "2e+00", which becomes "2.0".
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    if (ec != std::errc()) return fmt::format("{}", d);
    std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    std::string sign;
    if (!sci.empty() && sci.front() == '-') {
        sign = "-";
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    // Infinity and NaN print without an 'e', so they fall back to fmt's text.
    if (e == std::string_view::npos) return fmt::format("{}", d);
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    int point = exponent + 1;  // digits before the decimal point
    std::string whole, fraction;
    if (point <= 0) {
        whole = "0";
        fraction = std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        whole = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        whole = digits.substr(0, static_cast<std::size_t>(point));
        fraction = digits.substr(static_cast<std::size_t>(point));
    }
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return sign + whole + "." + (fraction.empty() ? "0" : fraction);
}

// Double quotes around the text, with quotes, backslashes and control
// characters escaped, so the sentence shows exactly what came.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += fmt::format("\\u{{{:x}}}", c);
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

}  // namespace

// Gives the phrase naming the value's kind and, for scalars, the value itself; a discarded value
// reads as "null".
std::string unexpected(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string: return "string " + quoted(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
    }
    return "null";
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", unexpected(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected(v), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload(std::string_view command, std::string_view key) {
    return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace args_error

// ---- records ----------------------------------------------------------------

RecordReader::RecordReader(const Json& value, std::string_view name, std::initializer_list<std::string_view> fields)
    : value_(value), name_(name), fields_(fields) {}

// For example, struct "Foo" with fields {"a"} gives "struct Foo with 1 element".
std::string RecordReader::expected() const {
    return fmt::format("struct {} with {} element{}", name_, fields_.size(), fields_.size() == 1 ? "" : "s");
}

Status RecordReader::shape() const {
    if (value_.is_object() || value_.is_array()) return ok();
    return fail(args_error::invalid_type(value_, "struct " + name_));
}

// For an array, the key's position in `fields_` picks the element. With fields {"a", "b"} and
// value [1], lookup("b") gives index 1, which is past the end, so it returns null, and so does a
// key that is not a field.
const Json* RecordReader::lookup(std::string_view key) const {
    if (value_.is_object()) {
        auto it = value_.find(key);
        return it == value_.end() ? nullptr : &*it;
    }
    auto pos = std::find(fields_.begin(), fields_.end(), key);
    if (pos == fields_.end()) return nullptr;
    auto index = static_cast<std::size_t>(pos - fields_.begin());
    return index < value_.size() ? &value_[index] : nullptr;
}

// A missing field in an array form can only mean the array is too short, so the message is about
// length.
std::string RecordReader::missing(std::string_view key) const {
    if (value_.is_array()) return args_error::invalid_length(value_.size(), expected());
    return fmt::format("missing field `{}`", key);
}

// Only the first unknown key, in the object's iteration order, is reported. With fields {"a", "b"}
// and key "c", the message is "unknown field `c`, expected `a` or `b`". Arrays have no names, so
// they pass.
Status RecordReader::deny_unknown() const {
    if (auto s = shape(); !s) return s;
    if (!value_.is_object()) return ok();
    for (const auto& [key, _] : value_.items()) {
        if (std::find(fields_.begin(), fields_.end(), key) != fields_.end()) continue;
        std::string names;
        if (fields_.empty()) {
            names = "there are no fields";
        } else if (fields_.size() == 1) {
            names = fmt::format("expected `{}`", fields_[0]);
        } else if (fields_.size() == 2) {
            names = fmt::format("expected `{}` or `{}`", fields_[0], fields_[1]);
        } else {
            names = "expected one of ";
            for (std::size_t i = 0; i < fields_.size(); ++i) {
                if (i) names += ", ";
                names += fmt::format("`{}`", fields_[i]);
            }
        }
        return fail(fmt::format("unknown field `{}`, {}", key, names));
    }
    return ok();
}

// Extra array elements are rejected here; unknown object keys are left to deny_unknown.
Status RecordReader::finish() const {
    if (auto s = shape(); !s) return s;
    if (value_.is_array() && value_.size() > fields_.size())
        return fail(args_error::invalid_length(value_.size(), "fewer elements in array"));
    return ok();
}

// ---- wrappers and the table ----------------------------------------------------

namespace detail {

std::string window_of(const InvokeCall& call) { return call.window.empty() ? call.label : call.window; }

// The message is what() for a std::exception and a generic text otherwise; a call without an
// answer callback gets nothing.
void answer_exception(InvokeCall& call, std::exception_ptr e) {
    std::string text = "the command failed";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        text = ex.what();
    } catch (...) {
    }
    if (call.answer) call.answer(fail(std::move(text)));
}

}  // namespace detail

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

namespace {

// Plug-in panels are given the plug-in interface alone: a row open to panels
// under any other name is a mistake in the table.
bool panel_row_named_well(const Command& c) {
    // Holds for rows open to windows only, or for rows whose names panels may use.
    return c.callers == Callers::windows || c.name.starts_with("plugin_") || c.name == "driven_said";
}

}  // namespace

CommandTable::CommandTable(std::vector<Command> commands) : commands_(std::move(commands)) {
    // Sorting makes duplicates adjacent, so one comparison with the previous row finds them, and
    // it lets find use binary search.
    std::sort(commands_.begin(), commands_.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
    for (std::size_t i = 0; i < commands_.size(); ++i) {
        // A name twice, or one the length check would never let through, is a
        // mistake in the table itself: stop at start rather than hide a command.
        const auto& name = commands_[i].name;
        bool duplicate = i > 0 && commands_[i - 1].name == name;
        // The 7 to 27 byte bound must hold for every row, because invoke rejects other lengths
        // before looking them up.
        if (duplicate || name.size() < 7 || name.size() > 27 || !commands_[i].run.call || !panel_row_named_well(commands_[i])) {
            std::fprintf(stderr, "sorvin: the command table is wrong at \"%.*s\"\n", static_cast<int>(name.size()),
                         name.data());
            std::abort();
        }
    }
}

const Command* CommandTable::find(std::string_view name) const {
    // The lower_bound comparator relies on the sort order set in the constructor.
    auto it = std::lower_bound(commands_.begin(), commands_.end(), name,
                               [](const Command& c, std::string_view n) { return c.name < n; });
    if (it == commands_.end() || it->name != name) return nullptr;
    return &*it;
}

// False means no such command; true means the command was dispatched, and its result reaches the
// caller through the call's answer callback.
bool CommandTable::invoke(InvokeCall& call) const {
    // No command name is shorter than 7 or longer than 27 bytes.
    if (call.command.size() < 7 || call.command.size() > 27) return false;
    const Command* command = find(call.command);
    if (!command) return false;
    if (command->kind == Kind::sync) {
        command->run.call(call);
        return true;
    }
    // The task owns the call from here; decoding and the work run on a worker.
    auto moved = std::make_shared<InvokeCall>(std::move(call));
    spawn([moved, wrapper = command->run.call] { wrapper(*moved); });
    return true;
}

}  // namespace sorvin
