// Named commands: how a page's call becomes a C++ function call.
//
// Adding a command takes two steps.
//  1. Write it as a plain function in your module. Its parameters are the JSON
//     arguments in the order they are read, each of a type from the table below
//     (std::optional<T> for a key that may be left out or sent as null), plus,
//     anywhere in the list, `const Caller&` when the command must know who
//     called (caller.label is the calling web view, caller.window the window
//     holding it). It returns Result<T>, Status, a plain T, or void; T reaches
//     the page through nlohmann's to_json, void and Status answer null.
//         Result<Json> session_read(std::optional<std::string> name);
//         Status menu_tabs(std::vector<std::string> titles, const Caller& caller);
//  2. Add one line to its subsystem's rows in lib/commands/<subsystem>.cpp,
//     with the camelCase key of each JSON parameter in the same order:
//         {"session_read", Kind::async, wrap<session_read>("name")},
//         {"menu_tabs", Kind::async, wrap<menu_tabs>("titles")},
//     A row that plug-in panels may call too ends with Callers::panels.
//     Then run `build/core/command_types > web/src/shell/commands.gen.ts`: the
//     page's command names and argument types come from the table, and a test
//     fails when the two drift apart.
// A command that answers after it returns takes a `Later` parameter and calls
// it once with its answer (see Later below).
// A sync command runs on the main thread and must be quick; an async one runs on
// a worker and sends long blocking work (git, curl, scans) through run_blocking
// (ipc/runtime.hpp). Events go out through shell().emit_to(caller.window, ...)
// or shell().emit_all(...) (ipc/shell.hpp). Tests call a command by name with
// core/tests/support/invoke.hpp; people use the tool sorvin-invoke.
//
// Argument types (C++ parameter -> accepted JSON -> name in a type error):
//   std::string -> string -> "a string"          bool -> true/false -> "a boolean"
//   std::uint16_t, std::uint32_t, std::uint64_t, Count -> an integer in range
//   double -> any number                          Json -> anything (never fails)
//   JsonMap -> an object -> "a map"               std::vector<T> -> array of T -> "a sequence"
//   std::pair<A, B> -> array of exactly two -> "a tuple of size 2"
//   a named record (see RecordReader) -> read by its own reader -> "struct Name"
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/window_app.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace sorvin {

// Who made a call: the calling web view's label and the window that holds it
// (the same label for a window's own page).
struct Caller {
    std::string label;
    std::string window;
};

// A command that answers after it returns (once a keeper or a thread has
// replied) takes this as a parameter, anywhere in its list: the wrapper then
// answers only a decoding failure and leaves every other answer to the command.
struct Later {
    std::function<void(Result<Json>)> answer;
    void operator()(Result<Json> r) const { answer(std::move(r)); }
};

// An unsigned size ("count" in the command signatures); its own type because
// std::size_t and std::uint64_t are one type here but read under other names.
struct Count {
    std::size_t value = 0;
    operator std::size_t() const { return value; }
    bool operator==(const Count&) const = default;
};

using JsonMap = Json::object_t;

// The words that name each argument type in a type error. Pages show these
// sentences, so they are fixed here once.
namespace type_name {
inline constexpr std::string_view string = "a string";
inline constexpr std::string_view boolean = "a boolean";
inline constexpr std::string_view uint16 = "uint16";
inline constexpr std::string_view uint32 = "uint32";
inline constexpr std::string_view uint64 = "uint64";
inline constexpr std::string_view count = "usize";
inline constexpr std::string_view number = "f64";
inline constexpr std::string_view map = "a map";
inline constexpr std::string_view sequence = "a sequence";
inline constexpr std::string_view pair = "a tuple of size 2";
}  // namespace type_name

// The sentences of argument decoding.
namespace args_error {
// What came, as a type error names it: null, boolean `true`, integer `3`,
// floating point `1.5`, string "text", sequence, map.
std::string unexpected(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);
// The one sentence every decoding failure is answered with.
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
}  // namespace args_error

// Readers, one per argument type: read(value) gives the value or the reason.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
    static Result<std::string> read(const Json& v) {
        if (!v.is_string()) return fail(args_error::invalid_type(v, type_name::string));
        return v.get<std::string>();
    }
};

template <>
struct ArgReader<bool> {
    static Result<bool> read(const Json& v) {
        if (!v.is_boolean()) return fail(args_error::invalid_type(v, type_name::boolean));
        return v.get<bool>();
    }
};

namespace detail {
// Integers come as unsigned, or signed when negative or built in C++; a float
// is a type error even when it is whole, as the page's JSON reader would say.
template <class T>
Result<T> read_unsigned(const Json& v, std::string_view name) {
    if (!v.is_number_integer()) return fail(args_error::invalid_type(v, name));
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) return fail(args_error::invalid_value(v, name));
        return static_cast<T>(n);
    }
    auto n = v.get<std::int64_t>();
    if (n < 0 || static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max())
        return fail(args_error::invalid_value(v, name));
    return static_cast<T>(n);
}
}  // namespace detail

template <>
struct ArgReader<std::uint16_t> {
    static Result<std::uint16_t> read(const Json& v) { return detail::read_unsigned<std::uint16_t>(v, type_name::uint16); }
};
template <>
struct ArgReader<std::uint32_t> {
    static Result<std::uint32_t> read(const Json& v) { return detail::read_unsigned<std::uint32_t>(v, type_name::uint32); }
};
template <>
struct ArgReader<std::uint64_t> {
    static Result<std::uint64_t> read(const Json& v) { return detail::read_unsigned<std::uint64_t>(v, type_name::uint64); }
};
template <>
struct ArgReader<Count> {
    static Result<Count> read(const Json& v) {
        auto n = detail::read_unsigned<std::size_t>(v, type_name::count);
        if (!n) return fail(n.error());
        return Count{*n};
    }
};

template <>
struct ArgReader<double> {
    static Result<double> read(const Json& v) {
        if (!v.is_number()) return fail(args_error::invalid_type(v, type_name::number));
        return v.get<double>();
    }
};

template <>
struct ArgReader<Json> {
    static Result<Json> read(const Json& v) { return v; }
};

template <>
struct ArgReader<JsonMap> {
    static Result<JsonMap> read(const Json& v) {
        if (!v.is_object()) return fail(args_error::invalid_type(v, type_name::map));
        return v.get<JsonMap>();
    }
};

template <class T>
struct ArgReader<std::vector<T>> {
    static Result<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return fail(args_error::invalid_type(v, type_name::sequence));
        std::vector<T> out;
        out.reserve(v.size());
        for (const Json& item : v) {
            auto r = ArgReader<T>::read(item);
            if (!r) return fail(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }
};

template <class A, class B>
struct ArgReader<std::pair<A, B>> {
    static Result<std::pair<A, B>> read(const Json& v) {
        if (!v.is_array()) return fail(args_error::invalid_type(v, type_name::pair));
        if (v.size() < 2) return fail(args_error::invalid_length(v.size(), type_name::pair));
        auto a = ArgReader<A>::read(v[0]);
        if (!a) return fail(a.error());
        auto b = ArgReader<B>::read(v[1]);
        if (!b) return fail(b.error());
        if (v.size() > 2) return fail(args_error::invalid_length(v.size(), "fewer elements in array"));
        return std::pair<A, B>{std::move(*a), std::move(*b)};
    }
};

// A named record is a type with
//     static constexpr std::string_view record_name = "Rect";
//     static Result<Rect> read_record(const Json& v);
// usually written with RecordReader.
template <class T>
concept NamedRecord = requires(const Json& v) {
    { T::record_name } -> std::convertible_to<std::string_view>;
    { T::read_record(v) } -> std::same_as<Result<T>>;
};

template <NamedRecord T>
struct ArgReader<T> {
    static Result<T> read(const Json& v) { return T::read_record(v); }
};

// Reads a record given as an object keyed by field name, or as an array of its
// fields in declaration order. Reasons follow the page's JSON reader:
// "missing field `x`", "invalid type: map, expected struct Rect", ...
//     static Result<Rect> read_record(const Json& v) {
//         RecordReader r(v, "Rect", {"x", "y", "width", "height"});
//         auto x = r.field<double>("x"); if (!x) return fail(x.error());
//         ...
//         if (auto end = r.finish(); !end) return fail(end.error());
//         return Rect{*x, ...};
//     }
class RecordReader {
public:
    RecordReader(const Json& value, std::string_view name, std::initializer_list<std::string_view> fields);

    // A required field.
    template <class T>
    Result<T> field(std::string_view key) {
        if (auto s = shape(); !s) return fail(s.error());
        const Json* v = lookup(key);
        if (!v) return fail(missing(key));
        return ArgReader<T>::read(*v);
    }

    // A field that may be missing or null.
    template <class T>
    Result<std::optional<T>> optional_field(std::string_view key) {
        if (auto s = shape(); !s) return fail(s.error());
        const Json* v = lookup(key);
        if (!v) {
            if (value_.is_array()) return fail(missing(key));
            return std::optional<T>{};
        }
        if (v->is_null()) return std::optional<T>{};
        auto r = ArgReader<T>::read(*v);
        if (!r) return fail(r.error());
        return std::optional<T>{std::move(*r)};
    }

    // Refuses keys the record does not name (for records read strictly).
    Status deny_unknown() const;

    // The last check: an array form holds no more elements than fields.
    Status finish() const;

private:
    Status shape() const;
    const Json* lookup(std::string_view key) const;
    std::string missing(std::string_view key) const;
    std::string expected() const;

    const Json& value_;
    std::string name_;
    std::vector<std::string_view> fields_;
};

// ---- the wrapper machinery ------------------------------------------------

enum class Kind { sync, async };

// Decodes a call's arguments, runs the command and answers the call once.
using Wrapper = std::function<void(InvokeCall&)>;

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <class P>
inline constexpr bool is_later_v = std::is_same_v<std::remove_cvref_t<P>, Later>;
// Parameters that come from the call itself rather than from its JSON.
template <class P>
inline constexpr bool is_caller_v = std::is_same_v<std::remove_cvref_t<P>, Caller> || is_later_v<P>;

template <class F>
struct FnTraits;
template <class R, class... A>
struct FnTraits<R (*)(A...)> {
    using Ret = R;
    using Params = std::tuple<A...>;
    static constexpr std::size_t json_arity = ((is_caller_v<A> ? 0 : 1) + ... + 0);
    static constexpr bool answers_later = (is_later_v<A> || ...);
};
template <class R, class... A>
struct FnTraits<R (*)(A...) noexcept> : FnTraits<R (*)(A...)> {};

// Which key a parameter reads: the count of JSON parameters before it.
template <std::size_t I, class... A>
constexpr std::size_t key_index() {
    constexpr bool json[] = {!is_caller_v<A>..., false};
    std::size_t n = 0;
    for (std::size_t k = 0; k < I; ++k) n += json[k] ? 1 : 0;
    return n;
}

std::string window_of(const InvokeCall& call);

template <class P, std::size_t K, std::size_t N>
bool decode_one(const InvokeCall& call, const std::array<std::string_view, N>& keys,
                std::optional<std::remove_cvref_t<P>>& slot, std::string& error) {
    using D = std::remove_cvref_t<P>;
    if constexpr (is_later_v<P>) {
        slot = Later{call.answer};
        return true;
    } else if constexpr (is_caller_v<P>) {
        slot = Caller{call.label, window_of(call)};
        return true;
    } else {
        std::string_view key = keys[K];
        if (call.bytes_payload) {
            error = args_error::invalid_args(key, call.command, args_error::bytes_payload(call.command, key));
            return false;
        }
        const Json* value = nullptr;
        if (call.args.is_object()) {
            auto it = call.args.find(key);
            if (it != call.args.end()) value = &*it;
        }
        if constexpr (is_optional<D>::value) {
            if (!value || value->is_null()) {
                slot.emplace(std::nullopt);
                return true;
            }
            auto r = ArgReader<typename D::value_type>::read(*value);
            if (!r) {
                error = args_error::invalid_args(key, call.command, r.error());
                return false;
            }
            slot.emplace(std::move(*r));
            return true;
        } else {
            if (!value) {
                error = args_error::invalid_args(key, call.command, args_error::missing_key(call.command, key));
                return false;
            }
            auto r = ArgReader<D>::read(*value);
            if (!r) {
                error = args_error::invalid_args(key, call.command, r.error());
                return false;
            }
            slot.emplace(std::move(*r));
            return true;
        }
    }
}

template <class R>
Result<Json> to_answer(R&& r) {
    using D = std::remove_cvref_t<R>;
    if constexpr (is_expected<D>::value) {
        if (!r) return fail(std::string(r.error()));
        if constexpr (std::is_void_v<typename D::value_type>) {
            return Json(nullptr);
        } else {
            return Json(std::move(*r));
        }
    } else {
        return Json(std::forward<R>(r));
    }
}

template <auto F, class... A, std::size_t... I, std::size_t N>
Result<Json> decode_and_run(const InvokeCall& call, const std::array<std::string_view, N>& keys,
                            std::index_sequence<I...>) {
    std::tuple<std::optional<std::remove_cvref_t<A>>...> slots;
    std::string error;
    bool ok = (decode_one<A, key_index<I, A...>()>(call, keys, std::get<I>(slots), error) && ...);
    if (!ok) return fail(std::move(error));
    using Ret = typename FnTraits<decltype(F)>::Ret;
    if constexpr (std::is_void_v<Ret>) {
        F(std::move(*std::get<I>(slots))...);
        return Json(nullptr);
    } else {
        return to_answer(F(std::move(*std::get<I>(slots))...));
    }
}

template <auto F, std::size_t N, class... A>
Result<Json> run_command(const InvokeCall& call, const std::array<std::string_view, N>& keys, std::tuple<A...>*) {
    return decode_and_run<F, A...>(call, keys, std::index_sequence_for<A...>{});
}

// Answers with what escaped a command, so a thrown library error still
// settles the page's promise and never reaches the window's loop.
void answer_exception(InvokeCall& call, std::exception_ptr e);

}  // namespace detail

// What a command reads, for the page's generated types: each JSON key with
// its TypeScript type, and whether the page may leave it out.
struct ArgSig {
    std::string_view key;
    std::string type;
    bool optional = false;
};

// A command's wrapper and what it reads.
struct Wrapped {
    Wrapper call;
    std::vector<ArgSig> args;
};

namespace detail {

template <class T>
std::string ts_type();

template <class T>
struct TsType {
    static std::string name() {
        if constexpr (std::is_same_v<T, std::string>) return "string";
        else if constexpr (std::is_same_v<T, bool>) return "boolean";
        else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Count>) return "number";
        else if constexpr (std::is_same_v<T, JsonMap>) return "Record<string, unknown>";
        else return "unknown";  // any JSON, or a record the page builds by hand
    }
};
template <class T>
struct TsType<std::vector<T>> {
    static std::string name() { return ts_type<T>() + "[]"; }
};
template <class A, class B>
struct TsType<std::pair<A, B>> {
    static std::string name() { return "[" + ts_type<A>() + ", " + ts_type<B>() + "]"; }
};
template <class T>
std::string ts_type() { return TsType<std::remove_cvref_t<T>>::name(); }

template <class... A, std::size_t N>
std::vector<ArgSig> signature(const std::array<std::string_view, N>& keys, std::tuple<A...>*) {
    std::vector<ArgSig> out;
    std::size_t k = 0;
    auto one = [&]<class P>() {
        using D = std::remove_cvref_t<P>;
        if constexpr (!is_caller_v<P>) {
            if constexpr (is_optional<D>::value) out.push_back({keys[k++], ts_type<typename D::value_type>() + " | null", true});
            else out.push_back({keys[k++], ts_type<D>(), false});
        }
    };
    (one.template operator()<A>(), ...);
    (void)one;  // a command without parameters never calls it
    return out;
}

}  // namespace detail

// The wrapper of a command function, given the key of each JSON parameter.
template <auto F, class... Keys>
Wrapped wrap(Keys... keys) {
    using Traits = detail::FnTraits<decltype(F)>;
    static_assert(sizeof...(Keys) == Traits::json_arity,
                  "give one key for each JSON parameter of the command, in order");
    std::array<std::string_view, sizeof...(Keys)> names{std::string_view(keys)...};
    Wrapper call = [names](InvokeCall& call) {
        Result<Json> answer = fail("");
        try {
            answer = detail::run_command<F>(call, names, static_cast<typename Traits::Params*>(nullptr));
        } catch (...) {
            detail::answer_exception(call, std::current_exception());
            return;
        }
        // A command that answers later has its answer in hand; only a decoding
        // failure is answered here.
        if (Traits::answers_later && answer) return;
        call.answer(std::move(answer));
    };
    return {std::move(call), detail::signature(names, static_cast<typename Traits::Params*>(nullptr))};
}

// Who may call a command besides the windows' own pages ("main", "ws-…",
// "win-…"), which may call every command.
enum class Callers {
    windows,  // no one else
    panels,   // plug-in panels too
};

// A command name bound to its wrapper.
struct Command {
    std::string_view name;
    Kind kind;
    Wrapped run;
    Callers callers = Callers::windows;
};

// The table of commands by name. Sync commands run before invoke returns;
// async ones move into a task on the runtime's workers.
class CommandTable {
public:
    explicit CommandTable(std::vector<Command> commands);

    // True when the name is in the table: the call is then answered, now or by
    // its task. False leaves the call unanswered for the shell's "not found".
    bool invoke(InvokeCall& call) const;

    const Command* find(std::string_view name) const;
    const std::vector<Command>& commands() const { return commands_; }

private:
    std::vector<Command> commands_;  // sorted by name
};

// The shell's sentence for a name no table knows.
std::string command_not_found(std::string_view name);

}  // namespace sorvin
