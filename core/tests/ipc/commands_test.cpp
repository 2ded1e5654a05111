// Argument decoding: each of the twelve argument types read by key, optional
// keys, and the exact sentences a bad call gets back.
#include <gtest/gtest.h>

#include "ipc/commands.hpp"
#include "support/invoke.hpp"

namespace sorvin {
namespace {

// A record as the commands carry them: object or array form.
struct Spot {
    // Spot fields are read as doubles, so an integer JSON value like 1 decodes as 1.0.
    double x = 0;
    double y = 0;
    std::optional<std::string> tag;
    static constexpr std::string_view record_name = "Spot";
    // The fields are read in declaration order, and the first error is returned unchanged. The
    // rows expect that error text to follow "invalid args `spot` for command `take_spot`: ".
    static Result<Spot> read_record(const Json& v) {
        // The field list also fixes the array form's positions: [1,2,"t"] gives x=1, y=2, tag="t".
        // The unknown-field error lists the names in this order.
        RecordReader r(v, record_name, {"x", "y", "tag"});
        if (auto strict = r.deny_unknown(); !strict) return fail(strict.error());
        auto x = r.field<double>("x");
        if (!x) return fail(x.error());
        auto y = r.field<double>("y");
        if (!y) return fail(y.error());
        // optional_field succeeds with no value when tag is absent. That is why {"x":1,"y":2.5}
        // decodes with a null tag.
        auto tag = r.optional_field<std::string>("tag");
        if (!tag) return fail(tag.error());
        // finish is the last check. The rows expect an array longer than three elements to fail
        // with "expected fewer elements in array".
        if (auto end = r.finish(); !end) return fail(end.error());
        return Spot{*x, *y, *tag};
    }
};

// Each take_ function returns its decoded argument as Json, so an answer row can compare what wrap
// decoded with what was sent. The parameter's C++ type selects the decoder and the wording of its
// errors.
Json take_string(std::string v) { return v; }
Json take_bool(bool v) { return v; }
Json take_u16(std::uint16_t v) { return v; }
Json take_u32(std::uint32_t v) { return v; }
Json take_u64(std::uint64_t v) { return v; }
// Count is unwrapped through value. The rows expect a negative limit to be refused with the text
// "expected usize".
Json take_count(Count v) { return v.value; }
Json take_number(double v) { return v; }
Json take_any(Json v) { return Json{{"got", v}}; }
Json take_map(JsonMap v) { return Json(v); }
Json take_list(std::vector<std::uint32_t> v) { return v; }
Json take_pair(std::pair<std::uint32_t, std::uint64_t> v) { return Json::array({v.first, v.second}); }
// An absent tag becomes JSON null, so the rows can tell an omitted tag from an empty string.
Json take_spot(Spot s) { return Json{{"x", s.x}, {"y", s.y}, {"tag", s.tag ? Json(*s.tag) : Json()}}; }
Json take_optional(std::optional<std::string> name) { return name ? Json(*name) : Json("<none>"); }
Json take_optional_any(std::optional<Json> v) { return v ? Json{{"given", *v}} : Json("<none>"); }
// Three keys are decoded in parameter order, and the first failure ends the call. That is why
// {"module":5} reports the missing kind and not the bad module.
Json take_three(std::string kind, std::string module, std::optional<std::string> place) {
    return Json::array({kind, module, place ? Json(*place) : Json()});
}
Json take_nothing() { return "ran"; }
// Caller has no key of its own. It is filled from the invocation's label and window, as the caller
// test shows.
Json take_caller(std::string text, const Caller& caller) { return Json::array({text, caller.label, caller.window}); }
// A failing Status comes back as the error text exactly, without the "invalid args" prefix that
// decode errors get.
Status fails_itself(std::string why) { return fail("the work said: " + why); }
Result<std::vector<std::string>> answers_list() { return std::vector<std::string>{"a", "b"}; }
// A void command is expected to answer JSON null.
void answers_nothing() {}

// The table is built once, on the first call. Each entry pairs a command name and a Kind with
// wrap, whose key names match the function's keyed parameters in order. Both sync and async
// entries go through the same rows.
const CommandTable& table() {
    static const CommandTable t(std::vector<Command>{
        {"take_string", Kind::sync, wrap<take_string>("value")},
        {"take_bool", Kind::sync, wrap<take_bool>("value")},
        {"take_u16", Kind::sync, wrap<take_u16>("value")},
        {"take_u32", Kind::async, wrap<take_u32>("pid")},
        {"take_u64", Kind::sync, wrap<take_u64>("value")},
        {"take_count", Kind::sync, wrap<take_count>("limit")},
        {"take_number", Kind::async, wrap<take_number>("width")},
        {"take_any", Kind::sync, wrap<take_any>("value")},
        {"take_map", Kind::sync, wrap<take_map>("readable")},
        {"take_list", Kind::sync, wrap<take_list>("pids")},
        {"take_pair", Kind::sync, wrap<take_pair>("dismiss")},
        {"take_spot", Kind::sync, wrap<take_spot>("spot")},
        {"take_optional", Kind::async, wrap<take_optional>("name")},
        {"take_optional_any", Kind::sync, wrap<take_optional_any>("args")},
        {"take_three", Kind::async, wrap<take_three>("kind", "module", "place")},
        {"take_nothing", Kind::async, wrap<take_nothing>()},
        {"take_caller", Kind::sync, wrap<take_caller>("text")},
        {"fails_itself", Kind::sync, wrap<fails_itself>("why")},
        {"answers_list", Kind::async, wrap<answers_list>()},
        {"answers_nothing", Kind::sync, wrap<answers_nothing>()},
    });
    return t;
}

// One call and what must come back from it.
struct Row {
    const char* what;
    const char* command;
    const char* args;    // JSON text
    const char* answer;  // JSON text of the answer, or nullptr when `error` is expected
    // Compared byte for byte, so any change to a decode sentence must be matched here.
    const char* error;
};

// Errors read "invalid args `<key>` for command `<name>`: <reason>". The reason says "invalid
// type" when the JSON kind is wrong, for example 1.5 or even 3.0 for uint32. It says "invalid
// value" when the kind fits but the range does not, for example 65536 for uint16 or -1 for uint32.
const Row rows[] = {
    // strings and booleans
    {"a string", "take_string", R"({"value":"héllo"})", R"("héllo")", nullptr},
    {"a number for a string", "take_string", R"({"value":3})", nullptr,
     "invalid args `value` for command `take_string`: invalid type: integer `3`, expected a string"},
    {"null for a required key", "take_string", R"({"value":null})", nullptr,
     "invalid args `value` for command `take_string`: invalid type: null, expected a string"},
    {"a missing required key", "take_string", R"({})", nullptr,
     "invalid args `value` for command `take_string`: command take_string missing required key value"},
    {"a key differing in case is not the key", "take_string", R"({"Value":"x"})", nullptr,
     "invalid args `value` for command `take_string`: command take_string missing required key value"},
    {"a boolean", "take_bool", R"({"value":false})", "false", nullptr},
    {"a string for a boolean", "take_bool", R"({"value":"yes"})", nullptr,
     "invalid args `value` for command `take_bool`: invalid type: string \"yes\", expected a boolean"},
    // unsigned integers
    {"uint16 at its top", "take_u16", R"({"value":65535})", "65535", nullptr},
    {"uint16 past its top", "take_u16", R"({"value":65536})", nullptr,
     "invalid args `value` for command `take_u16`: invalid value: integer `65536`, expected uint16"},
    {"uint32 negative", "take_u32", R"({"pid":-1})", nullptr,
     "invalid args `pid` for command `take_u32`: invalid value: integer `-1`, expected uint32"},
    {"uint32 fraction", "take_u32", R"({"pid":1.5})", nullptr,
     "invalid args `pid` for command `take_u32`: invalid type: floating point `1.5`, expected uint32"},
    {"uint32 whole float", "take_u32", R"({"pid":3.0})", nullptr,
     "invalid args `pid` for command `take_u32`: invalid type: floating point `3.0`, expected uint32"},
    {"uint32 past its top", "take_u32", R"({"pid":4294967296})", nullptr,
     "invalid args `pid` for command `take_u32`: invalid value: integer `4294967296`, expected uint32"},
    {"uint32 at its top", "take_u32", R"({"pid":4294967295})", "4294967295", nullptr},
    {"uint64 at its top", "take_u64", R"({"value":18446744073709551615})", "18446744073709551615", nullptr},
    {"uint64 boolean", "take_u64", R"({"value":true})", nullptr,
     "invalid args `value` for command `take_u64`: invalid type: boolean `true`, expected uint64"},
    {"count", "take_count", R"({"limit":12})", "12", nullptr},
    {"count negative", "take_count", R"({"limit":-3})", nullptr,
     "invalid args `limit` for command `take_count`: invalid value: integer `-3`, expected usize"},
    // numbers
    {"an integer is taken as a float", "take_number", R"({"width":400})", "400.0", nullptr},
    {"a float", "take_number", R"({"width":0.25})", "0.25", nullptr},
    {"a string for a number", "take_number", R"({"width":"400"})", nullptr,
     "invalid args `width` for command `take_number`: invalid type: string \"400\", expected f64"},
    // any
    {"any takes null", "take_any", R"({"value":null})", R"({"got":null})", nullptr},
    {"any takes a list", "take_any", R"({"value":[1,"a"]})", R"({"got":[1,"a"]})", nullptr},
    {"any is still required", "take_any", R"({})", nullptr,
     "invalid args `value` for command `take_any`: command take_any missing required key value"},
    // objects
    {"a map", "take_map", R"({"readable":{"a":1}})", R"({"a":1})", nullptr},
    {"a string for a map", "take_map", R"({"readable":"dark"})", nullptr,
     "invalid args `readable` for command `take_map`: invalid type: string \"dark\", expected a map"},
    {"a list for a map", "take_map", R"({"readable":[]})", nullptr,
     "invalid args `readable` for command `take_map`: invalid type: sequence, expected a map"},
    // arrays
    {"an array of uint32", "take_list", R"({"pids":[1,2,3]})", "[1,2,3]", nullptr},
    {"an empty array", "take_list", R"({"pids":[]})", "[]", nullptr},
    {"a map for an array", "take_list", R"({"pids":{"a":1}})", nullptr,
     "invalid args `pids` for command `take_list`: invalid type: map, expected a sequence"},
    {"a bad element", "take_list", R"({"pids":[1,"two"]})", nullptr,
     "invalid args `pids` for command `take_list`: invalid type: string \"two\", expected uint32"},
    // pairs
    {"a pair", "take_pair", R"({"dismiss":[7,9000000000]})", "[7,9000000000]", nullptr},
    {"a pair of three", "take_pair", R"({"dismiss":[1,2,3]})", nullptr,
     "invalid args `dismiss` for command `take_pair`: invalid length 3, expected fewer elements in array"},
    {"a pair of one", "take_pair", R"({"dismiss":[1]})", nullptr,
     "invalid args `dismiss` for command `take_pair`: invalid length 1, expected a tuple of size 2"},
    {"a pair with a bad first", "take_pair", R"({"dismiss":[-1,2]})", nullptr,
     "invalid args `dismiss` for command `take_pair`: invalid value: integer `-1`, expected uint32"},
    {"a number for a pair", "take_pair", R"({"dismiss":5})", nullptr,
     "invalid args `dismiss` for command `take_pair`: invalid type: integer `5`, expected a tuple of size 2"},
    // named records
    {"a record", "take_spot", R"({"spot":{"x":1,"y":2.5}})", R"({"tag":null,"x":1.0,"y":2.5})", nullptr},
    {"a record as an array", "take_spot", R"({"spot":[1,2,"t"]})", R"({"tag":"t","x":1.0,"y":2.0})", nullptr},
    {"a record missing a field", "take_spot", R"({"spot":{"x":1}})", nullptr,
     "invalid args `spot` for command `take_spot`: missing field `y`"},
    {"a record with a bad field", "take_spot", R"({"spot":{"x":"1","y":2}})", nullptr,
     "invalid args `spot` for command `take_spot`: invalid type: string \"1\", expected f64"},
    {"a record with an unknown field", "take_spot", R"({"spot":{"x":1,"y":2,"z":3}})", nullptr,
     "invalid args `spot` for command `take_spot`: unknown field `z`, expected one of `x`, `y`, `tag`"},
    {"a record array too short", "take_spot", R"({"spot":[1]})", nullptr,
     "invalid args `spot` for command `take_spot`: invalid length 1, expected struct Spot with 3 elements"},
    {"a record array too long", "take_spot", R"({"spot":[1,2,"t",4]})", nullptr,
     "invalid args `spot` for command `take_spot`: invalid length 4, expected fewer elements in array"},
    {"a string for a record", "take_spot", R"({"spot":"here"})", nullptr,
     "invalid args `spot` for command `take_spot`: invalid type: string \"here\", expected struct Spot"},
    // optional keys
    {"optional left out", "take_optional", R"({})", R"("<none>")", nullptr},
    {"optional sent as null", "take_optional", R"({"name":null})", R"("<none>")", nullptr},
    {"optional given", "take_optional", R"({"name":"w"})", R"("w")", nullptr},
    {"optional of the wrong type", "take_optional", R"({"name":3})", nullptr,
     "invalid args `name` for command `take_optional`: invalid type: integer `3`, expected a string"},
    {"optional any sent as null is not given", "take_optional_any", R"({"args":null})", R"("<none>")", nullptr},
    {"optional any given", "take_optional_any", R"({"args":false})", R"({"given":false})", nullptr},
    // order and shape of the argument object
    {"the first failing key ends the call", "take_three", R"({"module":5})", nullptr,
     "invalid args `kind` for command `take_three`: command take_three missing required key kind"},
    {"later keys are read in order", "take_three", R"({"kind":"a","module":5})", nullptr,
     "invalid args `module` for command `take_three`: invalid type: integer `5`, expected a string"},
    {"keys not named are ignored", "take_three", R"({"kind":"a","module":"b","id":9})", R"(["a","b",null])",
     nullptr},
    {"an array payload has no keys", "take_three", R"(["a","b"])", nullptr,
     "invalid args `kind` for command `take_three`: command take_three missing required key kind"},
    {"an array payload leaves optionals out", "take_optional", R"(["x"])", R"("<none>")", nullptr},
    {"a command without arguments ignores the payload", "take_nothing", R"({"x":1})", R"("ran")", nullptr},
    // answers
    {"the work's own failure", "fails_itself", R"({"why":"no"})", nullptr, "the work said: no"},
    {"a list answer", "answers_list", R"({})", R"(["a","b"])", nullptr},
    {"nothing answers null", "answers_nothing", R"({})", "null", nullptr},
};

// Every row must be handled, then either match its answer or its exact error. The answer counter
// must reach exactly 1, so a call that answers twice or never answers fails the row.
TEST(CommandDecoding, EachTypeAndEachSentence) {
    for (const Row& row : rows) {
        // The args text is parsed into Json and sent through the same table for every row.
        auto r = test::invoke_in(table(), row.command, Json::parse(row.args));
        ASSERT_TRUE(r.handled) << row.what;
        if (row.answer) {
            ASSERT_TRUE(r.answer) << row.what << ": " << r.answer.error();
            EXPECT_EQ(*r.answer, Json::parse(row.answer)) << row.what;
        } else {
            ASSERT_FALSE(r.answer) << row.what << ": answered " << r.answer->dump();
            EXPECT_EQ(r.answer.error(), row.error) << row.what;
        }
        // answers is shared with the invocation and read atomically, so an answer sent late by an
        // async command is also counted.
        EXPECT_EQ(r.answers->load(), 1) << row.what;
    }
}

// With a bytes payload, a command's first key read fails with its own sentence, even when the key
// is optional. A command that reads no keys still runs normally.
TEST(CommandDecoding, BytesPayloadFailsEveryKeyedCommandButNotOneWithoutKeys) {
    test::InvokeOptions bytes;
    bytes.bytes_payload = true;
    auto keyed = test::invoke_in(table(), "take_optional", Json(), bytes);
    ASSERT_FALSE(keyed.answer);
    EXPECT_EQ(keyed.answer.error(),
              "invalid args `name` for command `take_optional`: command take_optional expected a value for key "
              "name but the IPC call used a bytes payload");
    auto bare = test::invoke_in(table(), "take_nothing", Json(), bytes);
    ASSERT_TRUE(bare.answer) << bare.answer.error();
    EXPECT_EQ(*bare.answer, "ran");
}

// With only a label set, the window passed to the command equals the label. When a window is also
// given, the two differ.
TEST(CommandDecoding, CallerLabelAndWindowReachTheCommand) {
    test::InvokeOptions own;
    own.label = "ws-1";
    auto r = test::invoke_in(table(), "take_caller", {{"text", "t"}}, own);
    ASSERT_TRUE(r.answer) << r.answer.error();
    EXPECT_EQ(*r.answer, Json::array({"t", "ws-1", "ws-1"}));

    test::InvokeOptions panel;
    panel.label = "win-3";
    panel.window = "main";
    r = test::invoke_in(table(), "take_caller", {{"text", "t"}}, panel);
    ASSERT_TRUE(r.answer) << r.answer.error();
    EXPECT_EQ(*r.answer, Json::array({"t", "win-3", "main"}));
}

// args_error::unexpected builds the "<kind> `<text>`" phrase used inside errors. Floats are
// written with their shortest round-trip digits, never with an exponent, and always with a
// fractional part. So 400.0 keeps ".0", 1e21 is written in full, and -0.0 keeps its sign.
TEST(CommandDecoding, FloatsAreShownAsTheirShortestText) {
    struct Case { double value; const char* shown; };
    const Case cases[] = {{1.5, "floating point `1.5`"}, {400.0, "floating point `400.0`"},
                          {-0.001, "floating point `-0.001`"}, {1e21, "floating point `1000000000000000000000.0`"},
                          {0.1, "floating point `0.1`"}, {1e-7, "floating point `0.0000001`"},
                          {18446744073709551616.0, "floating point `18446744073709552000.0`"},
                          {123.456, "floating point `123.456`"}, {-0.0, "floating point `-0.0`"}};
    for (const auto& c : cases) EXPECT_EQ(args_error::unexpected(Json(c.value)), c.shown);
    // Strings are quoted with double quotes and backslash escapes, not with backquotes.
    EXPECT_EQ(args_error::unexpected(Json("a\"b\\c\n")), R"(string "a\"b\\c\n")");
    EXPECT_EQ(args_error::unexpected(Json(-7)), "integer `-7`");
}

// A thrown library error settles the call instead of leaving the page waiting.
Json throws_inside(Json v) { return v.at("missing"); }

// v.at("missing") on an object without that key throws. The test expects that exception to become
// an error that names the key, answered exactly once, for both the sync and async kinds.
TEST(CommandDecoding, AnExceptionInTheWorkIsAnsweredOnce) {
    // A separate table keeps the throwing commands out of the shared table used by the rows.
    static const CommandTable t(std::vector<Command>{
        {"throws_sync", Kind::sync, wrap<throws_inside>("value")},
        {"throws_async", Kind::async, wrap<throws_inside>("value")},
    });
    for (const char* name : {"throws_sync", "throws_async"}) {
        auto r = test::invoke_in(t, name, {{"value", Json::object()}});
        ASSERT_FALSE(r.answer) << name;
        EXPECT_NE(r.answer.error().find("missing"), std::string::npos) << r.answer.error();
        EXPECT_EQ(r.answers->load(), 1);
    }
}

}  // namespace
}  // namespace sorvin
