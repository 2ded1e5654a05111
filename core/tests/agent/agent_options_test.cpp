// The agents' menus read from fixture homes: Claude's model catalogue and
// settings, Codex's config.toml and models cache, Ollama's manifests.
#include "agent/agent.hpp"

#include <gtest/gtest.h>

#include "agent_catalog/agent_catalog.hpp"
#include "status/status.hpp"
#include "support/invoke.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace sorvin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Each test gets a temporary HOME and has the four variables that could move the agents' folders
// or switch the provider removed, so only files written by the test are read; env_ puts them back
// afterwards.
class Home : public ::testing::Test {
public:
    Home() {
        env_.set("HOME", home_.path().string());
        for (const char* v : {"CLAUDE_CONFIG_DIR", "CODEX_HOME", "CLAUDE_CODE_USE_BEDROCK", "CLAUDE_CODE_USE_VERTEX"})
            env_.unset(v);
        // status_model writes into status_dir(), so it is emptied before and after each test;
        // records left by one test would otherwise add model rows to the next.
        fs::remove_all(status_dir());
    }
    ~Home() override { fs::remove_all(status_dir()); }

    // Creates the parent folders first, so a deep path such as ".claude/cache/model-catalog/..."
    // can be written into a fresh home.
    void put(const std::string& rel, const std::string& text) {
        fs::create_directories((home_.path() / rel).parent_path());
        test::write_file(home_.path() / rel, text);
    }
    // Each record holds only {"model":{"id":id}}; the fixture below writes two of them.
    void status_model(const std::string& file, const std::string& id) {
        fs::create_directories(status_dir());
        test::write_file(status_dir() / file, Json{{"model", {{"id", id}}}}.dump());
    }
    // Runs the agent_options command with `args` and hands back its answer.
    Json options(Json args) { return test::invoke_answer("agent_options", std::move(args)); }

    TempDir home_;
    test::ScopedEnv env_;
};

// The organisation id links .claude.json to the catalogue files, whose names start with it and end
// in "-cc.json".
const std::string org = "0f6c2d7e-org";

// The three rows expected when no catalogue lends them version words: their about texts are the
// bare descriptions.
Json fixed_rows_bare() {
    return Json::parse(R"j([
        {"value":"opus[1m]","label":"Opus (1M context)","about":"Best for everyday, complex tasks"},
        {"value":"sonnet","label":"Sonnet","about":"Efficient for routine tasks"},
        {"value":"haiku","label":"Haiku","about":"Fastest for quick answers"}])j");
}

// The account catalogue, the cached options and the status records together.
void catalogue_fixture(Home& h, bool with_caches) {
    // With with_caches false both option caches are empty arrays, so the rows come only from the
    // fixed three and the catalogue.
    h.put(".claude.json", Json{{"oauthAccount", {{"organizationUuid", org}}},
                               {"additionalModelOptionsCache",
                                with_caches ? Json::parse(R"([
                                    {"value":"Default","label":"Default"},
                                    {"value":"sonnet","label":"Sonnet"},
                                    {"value":"claude-opus-4-1-20250805","label":"Opus 4.1","description":"Opus 4.1 · Legacy model"},
                                    {"value":"quill-2","label":"Quill 2","description":"Quill 2 · Poems"}])")
                                            : Json::array()},
                               {"modelAccessCache",
                                with_caches ? Json::parse(R"([{"value":"claude-opus-4-1-20250805","label":"again"}])")
                                            : Json::array()}}
                             .dump());
    // The account's catalogue with the highest fetchedAt. Fable's 1000000 input tokens give its
    // row the "[1m]" suffix in the expected answer; ember, whose family appears only in the
    // overflow section, gives no row.
    h.put(".claude/cache/model-catalog/" + org + "-1-cc.json", Json{{"fetchedAt", 20}, {"catalog", {{"config", {{"models", Json::parse(R"([
        {"id":"claude-opus-4-5-20251101","short_name":"Opus"},
        {"id":"claude-sonnet-4-5-20250929"},
        {"id":"claude-haiku-4-5-20251001"},
        {"id":"claude-fable-2-1-20260101","short_name":"Fable","name":"Claude Fable 2.1","description":"Stories at length",
         "runtime":{"family":"Fable","max_input_tokens":1000000}},
        {"id":"quill-1-0","section":"overflow","runtime":{"family":"quill"}},
        {"id":"ember-1","section":"overflow","runtime":{"family":"ember"}}
    ])")}}}}}}.dump());
    // An older catalogue of the same account and one of another organisation are not read.
    h.put(".claude/cache/model-catalog/" + org + "-0-cc.json",
          Json{{"fetchedAt", 10}, {"catalog", {{"config", {{"models", Json::parse(R"([{"id":"claude-fable-9-9"}])")}}}}}}.dump());
    // Carries a higher fetchedAt than either file of the account, yet its name lacks the account's
    // prefix, so the fable id it holds never shows up.
    h.put(".claude/cache/model-catalog/other-org-1-cc.json",
          Json{{"fetchedAt", 99}, {"catalog", {{"config", {{"models", Json::parse(R"([{"id":"claude-fable-8-8"}])")}}}}}}.dump());
    // The first record names a model the caches also list; the expected answer still has a single
    // row for it, worded as in additionalModelOptionsCache rather than with the "again" label of
    // modelAccessCache.
    h.status_model("101.json", "claude-opus-4-1-20250805");
    h.status_model("102.json", "claude-opus-4-5-20251101");
}

// The fixed opus row comes first and its about gains "Opus 4.5" from the newest opus in the
// catalogue; then come the catalogue's Fable row, the cached rows, and the fixed sonnet and haiku
// rows, also given version words. The cached "Default" and "sonnet" entries add no rows of their
// own.
TEST_F(Home, TheCatalogueGivesItsRowsInOrder) {
    catalogue_fixture(*this, true);
    Json answer = options(Json::object());
    EXPECT_EQ(answer["models"], Json::parse(R"j([
        {"value":"opus[1m]","label":"Opus (1M context)","about":"Opus 4.5 with 1M context · Best for everyday, complex tasks"},
        {"value":"claude-fable-2-1-20260101[1m]","label":"Fable","about":"Claude Fable 2.1 · Stories at length"},
        {"value":"quill-2","label":"Quill 2","about":"Quill 2 · Poems"},
        {"value":"claude-opus-4-1-20250805","label":"Opus 4.1","about":"Opus 4.1 · Legacy model"},
        {"value":"sonnet","label":"Sonnet","about":"Sonnet 4.5 · Efficient for routine tasks"},
        {"value":"haiku","label":"Haiku","about":"Haiku 4.5 · Fastest for quick answers"}])j"));
    // The "claude" agent offers no effort list here; its 20 commands run from "/compact" to
    // "/help".
    EXPECT_EQ(answer["efforts"], Json::array());
    EXPECT_EQ(answer["commands"].size(), 20u);
    EXPECT_EQ(answer["commands"][0], Json::parse(R"({"value":"/compact","label":"compact the conversation"})"));
    EXPECT_EQ(answer["commands"][19], Json::parse(R"({"value":"/help","label":"help"})"));
}

// With nothing in the home only the fixed rows remain and model and effort are null; the identical
// answers for a missing agent key and for another cwd show that neither changes the result.
TEST_F(Home, NothingToReadGivesTheThreeFixedRows) {
    Json answer = options({{"agent", "claude"}});
    EXPECT_EQ(answer["models"], fixed_rows_bare());
    EXPECT_EQ(answer["commands"].size(), 20u);
    EXPECT_TRUE(answer["model"].is_null());
    EXPECT_TRUE(answer["effort"].is_null());
    EXPECT_EQ(options(Json::object()), answer) << "an absent agent is Claude";
    EXPECT_EQ(options({{"agent", "claude"}, {"cwd", "/somewhere/else"}}), answer) << "cwd has no effect";
}

// The agent name is matched exactly: "Claude" with a capital is as unknown as "gemini".
TEST_F(Home, AnotherAgentNameGivesTheEmptyAnswer) {
    const Json empty = Json::parse(R"({"models":[],"commands":[],"efforts":[],"model":null,"effort":null})");
    EXPECT_EQ(options({{"agent", "Claude"}}), empty);
    EXPECT_EQ(options({{"agent", "gemini"}}), empty);
}

// The cases trace the switch: an environment value that trims and folds to "1", "yes" or "true"
// switches; once the variable is set, even to "0", the settings file is not consulted; with it
// unset, only a JSON true in the settings' env switches, not the string "no" nor the number 1.
TEST_F(Home, AProviderSwitchLeavesOnlyTheFixedRows) {
    catalogue_fixture(*this, false);
    // Without the status records and with empty caches, an unswitched provider gives exactly four
    // rows, which the else branch checks.
    fs::remove_all(status_dir());
    struct Case {
        const char* env;          // null: unset
        std::optional<Json> settings_value;
        bool switched;
    };
    const Case cases[] = {
        {" False ", std::nullopt, false}, {"1", std::nullopt, true},   {"yes", std::nullopt, true},
        {"TRUE", std::nullopt, true},     {"", std::nullopt, false},   {"0", Json(true), false},
        {nullptr, Json(true), true},      {nullptr, Json("no"), false}, {nullptr, Json(1), false},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env("CLAUDE_CODE_USE_BEDROCK", c.env);
        Json settings = Json::object();
        // The settings file is rewritten on every pass, so a case without settings_value clears
        // the previous case's entry.
        if (c.settings_value) settings["env"] = {{"CLAUDE_CODE_USE_BEDROCK", *c.settings_value}};
        put(".claude/settings.json", settings.dump());
        Json rows = options(Json::object())["models"];
        SCOPED_TRACE(std::string("env ") + (c.env ? c.env : "(unset)") + ", settings " + settings.dump());
        if (c.switched) EXPECT_EQ(rows, fixed_rows_bare());
        else ASSERT_EQ(rows.size(), 4u);
    }
}

// The fixed opus, sonnet and haiku rows stay whatever `known` holds; only the catalogue and cached
// rows between them are filtered. Blank names keep none of those, " FABLE " keeps the Fable row
// despite its spaces and case, and null keeps all six. A string in place of an array is an error
// that names the key.
TEST_F(Home, KnownNamesFilterTheMiddleRows) {
    catalogue_fixture(*this, true);
    auto values = [&](Json known) {
        std::vector<std::string> out;
        const Json answer = options({{"known", known}});
        for (auto& r : answer["models"]) out.push_back(r["value"]);
        return out;
    };
    using V = std::vector<std::string>;
    EXPECT_EQ(values(Json::array({"  ", ""})), (V{"opus[1m]", "sonnet", "haiku"}));
    EXPECT_EQ(values(Json::array({" FABLE "})), (V{"opus[1m]", "claude-fable-2-1-20260101[1m]", "sonnet", "haiku"}));
    EXPECT_EQ(values(nullptr).size(), 6u);
    auto bad = test::invoke("agent_options", {{"known", "fable"}});
    ASSERT_FALSE(bad.answer);
    EXPECT_NE(bad.answer.error().find("known"), std::string::npos) << bad.answer.error();
}

// The first row has no cached option: its value is the bare id, its label the short_name, and its
// about "name · description"; 999999 input tokens fall short of earning "[1m]". The second takes
// the cached value with its suffix and the text after " · " from the cached description, keeping
// the catalogue's name and short_name. The third, with neither name nor description, falls back to
// the id as its about.
TEST(ClaudeModelRows, CatalogueRowsFollowTheirSizeAndCachedWording) {
    const Json fable = Json::parse(R"({"id":"claude-fable-2-1","short_name":"Fable","name":"Claude Fable 2.1",
                                       "description":"Stories","runtime":{"max_input_tokens":999999}})");
    auto row = catalog_model_row("fable", fable, std::nullopt);
    EXPECT_EQ(option_row_json(row), Json::parse(R"({"value":"claude-fable-2-1","label":"Fable","about":"Claude Fable 2.1 · Stories"})"));
    // A cached option of the same version lends its 1M suffix and its description.
    auto worded = catalog_model_row("fable", fable, OptionRow{"claude-fable-2-1[1m]", "Fable 2.1", "Fable 2.1 · Long tales", std::nullopt});
    EXPECT_EQ(option_row_json(worded), Json::parse(R"({"value":"claude-fable-2-1[1m]","label":"Fable","about":"Claude Fable 2.1 · Long tales"})"));
    auto bare = catalog_model_row("fable", Json::parse(R"({"id":"fable-2"})"), OptionRow{"fable-2", "Fable", "Fable 2", std::nullopt});
    EXPECT_EQ(option_row_json(bare), Json::parse(R"({"value":"fable-2","label":"Fable","about":"fable-2"})"));
}

// Two ids of version 4.5 outrank 4.1, and the fixed opus row is worded from that version; the list
// still has only the three fixed rows.
TEST(ClaudeModelRows, NewestLabelsKeepTheFirstOfEqualVersions) {
    auto rows = claude_model_rows({"claude-opus-4-5", "opus-4.5-x", "claude-opus-4-1"}, std::nullopt, {}, std::nullopt);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].about, "Opus 4.5 with 1M context · Best for everyday, complex tasks");
    auto overflow = claude_model_rows({}, std::nullopt, {Json::parse(R"({"id":"ember-1","section":"overflow","runtime":{"family":"ember"}})")},
                                      std::nullopt);
    EXPECT_EQ(overflow.size(), 3u) << "a family seen only in the overflow section gives no row";
}

// Case by case: an exact key for the model wins over another key containing it; without one,
// "a-opus" rather than "b-opus" gives the effort; with no model a single entry lends its effort,
// while two give none; empty strings come back as empty strings; a non-string model, a top-level
// effortLevel, a non-object modelSettings or text that is not JSON all give null.
TEST_F(Home, ClaudeSettingsNameTheModelAndItsEffort) {
    struct Case {
        const char* settings;
        Json model, effort;
    };
    const Case cases[] = {
        {R"({"model":"opus","modelSettings":{"opus":{"effortLevel":"low"},"claude-opus-x":{"effortLevel":"high"}}})", "opus", "low"},
        {R"({"model":"opus","modelSettings":{"b-opus":{"effortLevel":"high"},"a-opus":{"effortLevel":"medium"}}})", "opus", "medium"},
        {R"({"modelSettings":{"only":{"effortLevel":"max"}}})", nullptr, "max"},
        {R"({"modelSettings":{"a":{"effortLevel":"max"},"b":{"effortLevel":"low"}}})", nullptr, nullptr},
        {R"({"model":"","modelSettings":{"only":{"effortLevel":""}}})", "", ""},
        {R"({"model":5,"effortLevel":"high","modelSettings":[]})", nullptr, nullptr},
        {R"(not json)", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        put(".claude/settings.json", c.settings);
        Json a = options(Json::object());
        EXPECT_EQ(a["model"], c.model) << c.settings;
        EXPECT_EQ(a["effort"], c.effort) << c.settings;
    }
}

// Only keys before the first table header count, so a model set only under [profiles.fast] is
// absent. A trailing comment is dropped, a bare word or number comes back as text, escapes in
// double quotes are decoded, a quoted key matches, CRLF endings are accepted, and an unclosed
// quote or an empty value gives nullopt.
TEST(CodexConfig, TopLevelValuesAreReadAsCodexWouldTakeThem) {
    struct Case {
        const char* text;
        const char* key;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"model = \"gpt-5-codex\" # the main one\n\n[profiles.fast]\nmodel = \"o3\"\n", "model", "gpt-5-codex"},
        {"approval = \"never\"\n[profiles.fast]\nmodel = \"o3\"\n", "model", std::nullopt},
        {"model_reasoning_effort = high\n", "model_reasoning_effort", "high"},
        {"model = 'gpt-5\n", "model", std::nullopt},
        {"model = 'o4-mini'\r\nmodel_reasoning_effort = \"low\"\r\n", "model_reasoning_effort", "low"},
        {"model = 5 # a number\n", "model", "5"},
        {"model = \"a\\tb\"\n", "model", "a\tb"},
        {"\"model\" = \"quoted-key\"\n", "model", "quoted-key"},
        {"model =\n", "model", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(codex_config_value(c.text, c.key), c.value) << c.text;
}

// Beside two usable models, the cache holds entries the reader must pass over: one hidden by
// visibility, one without a slug, one that is not an object, and level entries that are a string
// or carry a number.
const char* models_cache = R"({"models":[
    {"slug":"gpt-5","display_name":"GPT-5","description":"General",
     "supported_reasoning_levels":[{"effort":"low","description":"Quick"},{"effort":"high","description":"Deep"}]},
    {"slug":"hidden-one","visibility":"hide","supported_reasoning_levels":[{"effort":"minimal"}]},
    {"slug":"gpt-5-codex","display_name":"","visibility":7,
     "supported_reasoning_levels":[{"effort":"high","description":"Deeper"},{"effort":"low"},"bad",{"effort":3}]},
    {"display_name":"no slug"},
    "not an object"
]})";

// The top-level model and effort are read while the profile's model is ignored; the hidden model's
// "minimal" level and its row do not appear, and gpt-5-codex's empty display name stays empty with
// no about. Each effort's "on" lists the models offering it, with the chosen model first.
TEST_F(Home, CodexReadsItsConfigAndModelsCache) {
    put(".codex/config.toml", "model = \"gpt-5-codex\" # set by hand\nmodel_reasoning_effort = \"high\"\n[profiles.x]\nmodel = \"o3\"\n");
    put(".codex/models_cache.json", models_cache);
    Json a = options({{"agent", "codex"}});
    EXPECT_EQ(a["model"], "gpt-5-codex");
    EXPECT_EQ(a["effort"], "high");
    EXPECT_EQ(a["commands"], Json::array());
    EXPECT_EQ(a["models"], Json::parse(R"([{"value":"gpt-5","label":"GPT-5","about":"General"},
                                            {"value":"gpt-5-codex","label":""}])"));
    // The configured model's efforts come first, in its own order.
    EXPECT_EQ(a["efforts"], Json::parse(R"([{"value":"high","label":"high","about":"Deeper","on":["gpt-5-codex","gpt-5"]},
                                             {"value":"low","label":"low","on":["gpt-5-codex","gpt-5"]}])"));
    // The running model passed by the block wins over the configured one.
    Json running = options({{"agent", "codex"}, {"model", "gpt-5"}});
    EXPECT_EQ(running["efforts"], Json::parse(R"([{"value":"low","label":"low","about":"Quick","on":["gpt-5","gpt-5-codex"]},
                                                   {"value":"high","label":"high","about":"Deep","on":["gpt-5","gpt-5-codex"]}])"));
}

// CODEX_HOME points at a folder that does not exist, so neither file can be read.
TEST_F(Home, CodexWithoutFilesAnswersEmptyLists) {
    env_.set("CODEX_HOME", (home_.path() / "nowhere").string());
    EXPECT_EQ(options({{"agent", "codex"}}), Json::parse(R"({"models":[],"commands":[],"efforts":[],"model":null,"effort":null})"));
}

// Manifests sit at host/namespace/model/tag. The expected names show the default registry's host
// and "library" namespace dropped, other namespaces kept, and another host kept in full with only
// its "library" removed; the tag follows a colon, a dot-named tag is kept, files at any other
// depth are skipped, and the list is sorted.
TEST_F(Home, OllamaNamesItsInstalledModels) {
    const std::string m = ".ollama/models/manifests/";
    put(m + "registry.ollama.ai/library/llama3/latest", "{}");
    put(m + "registry.ollama.ai/library/llama3/.hidden", "{}");
    put(m + "registry.ollama.ai/someone/tiny/q4", "{}");
    put(m + "example.com:5000/library/far/v1", "{}");
    put(m + "example.com:5000/team/near/v2", "{}");
    put(m + "registry.ollama.ai/library/llama3/folder-tag/x", "{}");
    put(m + "stray-file", "");
    put(m + "registry.ollama.ai/stray", "");
    put(m + "registry.ollama.ai/library/stray", "");
    Json a = options({{"agent", "ollama"}});
    std::vector<std::string> values;
    for (auto& r : a["models"]) {
        EXPECT_EQ(r["value"], r["label"]);
        EXPECT_EQ(r.size(), 2u);
        values.push_back(r["value"]);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"example.com:5000/far:v1", "example.com:5000/team/near:v2",
                                                "llama3:.hidden", "llama3:latest", "someone/tiny:q4"}));
    EXPECT_TRUE(a["model"].is_null());
    EXPECT_TRUE(a["effort"].is_null());
    // With the manifests folder gone the list is empty rather than an error.
    fs::remove_all(home_.path() / ".ollama");
    EXPECT_EQ(options({{"agent", "ollama"}})["models"], Json::array());
}

// Family and version are read in either order, past a "[1m]" suffix, and through separators such
// as "_", "." and "+" and upper case; a bare family, a long numeric suffix with no version, or a
// family outside the known ones gives nullopt.
TEST(ModelFamilyKey, ReadsFamilyAndVersion) {
    struct Case {
        const char* id;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"claude-opus-4-5-20251101", "Opus 4.5"}, {"claude-3-7-sonnet-latest", "Sonnet 3.7"},
        {"claude-opus-4-5[1m]", "Opus 4.5"},      {"opus", std::nullopt},
        {"haiku-20251001", std::nullopt},         {"Claude_Haiku.+4", "Haiku 4"},
        {"gpt-5", std::nullopt},
    };
    for (const auto& c : cases) {
        auto key = model_family_key(c.id);
        EXPECT_EQ(key ? std::optional(key->label) : std::nullopt, c.label) << c.id;
    }
    // Versions compare part by part as numbers, so 10 beats 9.9 and 4.5 beats 4; equal versions
    // are not newer.
    EXPECT_TRUE(version_newer({4, 5}, {4}));
    EXPECT_FALSE(version_newer({4}, {4, 5}));
    EXPECT_FALSE(version_newer({4, 5}, {4, 5}));
    EXPECT_TRUE(version_newer({10}, {9, 9}));
}

// Each row is looked up in the account catalogue: the exact id, the same id with "[1m]", and the
// alias "opus" all get the dated opus's levels, with its string and numeric entries dropped. A
// model without thinking gives an empty list, while "Opus", "default" and an unknown version are
// left out of the answer.
TEST_F(Home, EffortLevelsFollowTheAccountCatalogue) {
    put(".claude.json", Json{{"oauthAccount", {{"organizationUuid", org}}}}.dump());
    put(".claude/cache/model-catalog/" + org + "-a-cc.json", Json{{"catalog", {{"config", {{"models", Json::parse(R"([
        {"id":"claude-opus-4-1","thinking":{"effort_options":[{"id":"low"}]}},
        {"id":"claude-opus-4-5","thinking":{"effort_options":[{"id":"low"},{"id":"high"}]}},
        {"id":"claude-opus-4","thinking":{"effort_options":[{"id":"x"}]}},
        {"id":"claude-opus-4-5-20251101","thinking":{"effort_options":[{"id":"low"},{"id":"xhigh"},"bad",{"id":7}]}},
        {"id":"claude-sonnet-4-5"}
    ])")}}}}}}.dump());
    auto r = test::invoke("agent_model_levels",
                          {{"rows", {"claude-opus-4-5-20251101", "claude-opus-4-5-20251101[1m]", "opus", "Opus", "default",
                                     "claude-opus-9-9", "claude-sonnet-4-5"}}});
    ASSERT_TRUE(r.answer) << r.answer.error();
    EXPECT_EQ(*r.answer, Json::parse(R"({"claude-opus-4-5-20251101":["low","xhigh"],
                                         "claude-opus-4-5-20251101[1m]":["low","xhigh"],
                                         "opus":["low","xhigh"],
                                         "claude-sonnet-4-5":[]})"));
    // Signed out: nothing.
    put(".claude.json", Json{{"oauthAccount", {{"organizationUuid", ""}}}}.dump());
    auto signed_out = test::invoke("agent_model_levels", {{"rows", {"opus"}}});
    ASSERT_TRUE(signed_out.answer);
    EXPECT_EQ(*signed_out.answer, Json::object());
    EXPECT_FALSE(test::invoke("agent_model_levels", Json::object()).answer) << "rows is required";
}

// Only files starting with the account's id and ending in "-cc.json" count, so the unsuffixed file
// with fetchedAt 30 is ignored. The padded file with fetchedAt 40 holds no catalogue, yet "new"
// still wins, so it is passed over as unreadable rather than deciding as the last file below does.
TEST_F(Home, TheAccountCatalogueIsTheNewestReadableFileOfTheAccount) {
    const Json global = {{"oauthAccount", {{"organizationUuid", org}}}};
    auto catalogue = [&](const std::string& name, Json fetched, Json models) {
        Json file = {{"catalog", {{"config", {{"models", models}}}}}};
        if (!fetched.is_null()) file["fetchedAt"] = fetched;
        put(".claude/cache/model-catalog/" + name, file.dump());
    };
    catalogue(org + "-old-cc.json", 10, Json::array({{{"id", "old"}}}));
    catalogue(org + "-new-cc.json", 20, Json::array({{{"id", "new"}}}));
    catalogue(org + "-new.json", 30, Json::array({{{"id", "no suffix"}}}));
    put(".claude/cache/model-catalog/" + org + "-big-cc.json",
        Json{{"fetchedAt", 40}, {"pad", std::string(1'048'577, 'x')}}.dump());
    auto ids = [&] {
        std::vector<std::string> out;
        for (auto& e : claude_account_catalog(global)) out.push_back(e["id"]);
        return out;
    };
    EXPECT_EQ(ids(), std::vector<std::string>{"new"});
    catalogue(org + "-newest-cc.json", 50, "not a list");
    EXPECT_TRUE(ids().empty()) << "the newest file decides even when its models do not read";
    // With no global config there is no account, and hence no catalogue.
    EXPECT_TRUE(claude_account_catalog(std::nullopt).empty());
}

}  // namespace
}  // namespace sorvin
