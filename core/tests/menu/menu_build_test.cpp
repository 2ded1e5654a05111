/*
 * Tests building the application menu through the process's shell. app_menu_build skips a rebuild
 * when its signature of bindings, tab titles and interface language is unchanged. It also retries
 * in full after a failure and builds for a shell that shows no menu. Menu texts come from the
 * interface language's locale table, and menu_tabs stores titles per window, rebuilding only for
 * the focused one. menu_digits agrees with the menu on which Cmd+digit keys are free. palette_rows
 * enables agent rows without a rebuild, and menu clicks become actions or an exit request.
 * MenuShell counts successful menu sets and mirrors the enabled flags of plain items; the
 * MenuBuild fixture resets settings files, the palette count and stored titles.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "ipc/app_state.hpp"
#include "ipc/shell.hpp"
#include "config/locales.hpp"
#include "menu/build.hpp"
#include "menu/commands.hpp"
#include "support/app_log.hpp"
#include "support/invoke.hpp"
#include "support/recording_shell.hpp"

namespace sorvin {
namespace {

// A recording shell that also keeps the menu's enabled flags as a real one
// does, so the builds it takes and the rows it enables can be read back.
class MenuShell : public test::RecordingShell {
public:
    // A shell counts as having a menu once a set has been recorded, so a fresh MenuShell reports
    // none.
    bool app_menu_exists() const override { return menu().has_value(); }
    // Only successful sets are counted. The flags are cleared and refilled from the new items, so
    // ids from an earlier menu no longer answer.
    Status app_menu_set(const std::vector<MenuItem>& items) override {
        auto set = RecordingShell::app_menu_set(items);
        if (set) {
            std::lock_guard lock(mutex_);
            ++sets_;
            enabled_.clear();
            remember(items);
        }
        return set;
    }
    void app_menu_enable(std::string_view id, bool enabled) override {
        std::lock_guard lock(mutex_);
        // Ids missing from the last successful set are ignored, so enabled() keeps returning
        // nullopt for them.
        if (enabled_.contains(std::string(id))) enabled_[std::string(id)] = enabled;
    }
    int sets() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    // The enabled flag of a plain item as the menu shows it now.
    std::optional<bool> enabled(const std::string& id) const {
        std::lock_guard lock(mutex_);
        auto it = enabled_.find(id);
        if (it == enabled_.end()) return std::nullopt;
        return it->second;
    }

private:
    // Walks every level of submenus, recording only plain items.
    void remember(const std::vector<MenuItem>& items) {
        for (const auto& i : items) {
            if (i.kind == MenuItem::Kind::plain) enabled_[i.id] = i.enabled;
            remember(i.items);
        }
    }
    // Mutable so the const readers sets() and enabled() can lock it.
    mutable std::mutex mutex_;
    int sets_ = 0;
    std::map<std::string, bool> enabled_;
};

// Depth-first search that checks an item before its children. The result points into items and
// stays valid only while that vector lives.
const MenuItem* find_item(const std::vector<MenuItem>& items, const std::function<bool(const MenuItem&)>& match) {
    for (const auto& i : items) {
        if (match(i)) return &i;
        if (const auto* inner = find_item(i.items, match)) return inner;
    }
    return nullptr;
}

std::vector<std::string> top_titles(const std::vector<MenuItem>& menu) {
    std::vector<std::string> out;
    for (const auto& m : menu) out.push_back(m.text);
    return out;
}

class MenuBuild : public ::testing::Test {
protected:
    // Removing keys.json and settings.json starts each test with no bindings file and the default
    // language.
    void SetUp() override {
        folder_ = test::test_settings_folder();
        set_last_focused_window("");
        set_palette_row_count(0);
        remove_setting_files();
    }
    // Clears the titles that tests store for "main" and "ws-a", so they do not enter the next
    // test's signature.
    void TearDown() override {
        remove_setting_files();
        set_palette_row_count(0);
        menu_titles_remove("main");
        menu_titles_remove("ws-a");
    }
    void write(const char* name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary | std::ios::trunc) << text;
    }
    void remove_setting_files() {
        std::error_code ec;
        std::filesystem::remove(folder_ / "keys.json", ec);
        std::filesystem::remove(folder_ / "settings.json", ec);
    }

    std::filesystem::path folder_;
    MenuShell shell_;
};

TEST_F(MenuBuild, UnchangedInputsAreNotBuiltAgain) {
    // The first build sets the menu; a second build with the same keys matches the stored
    // signature and sets nothing.
    const Json keys = {{"cmd+d", "block.split"}};
    ASSERT_TRUE(app_menu_build(keys));
    EXPECT_EQ(shell_.sets(), 1);
    ASSERT_TRUE(app_menu_build(keys));
    EXPECT_EQ(shell_.sets(), 1);

    // Each input of the signature counts: the bindings, the titles, the language.
    ASSERT_TRUE(app_menu_build(Json{{"cmd+e", "block.split"}}));
    EXPECT_EQ(shell_.sets(), 2);
    menu_titles_put("main", {"one", "two"});
    ASSERT_TRUE(app_menu_build(Json{{"cmd+e", "block.split"}}));
    EXPECT_EQ(shell_.sets(), 3);
    write("settings.json", R"({"language": "de"})");
    ASSERT_TRUE(app_menu_build(Json{{"cmd+e", "block.split"}}));
    EXPECT_EQ(shell_.sets(), 4);
    // The palette's rows are not part of it: they are enabled in place.
    palette_rows(3);
    ASSERT_TRUE(app_menu_build(Json{{"cmd+e", "block.split"}}));
    EXPECT_EQ(shell_.sets(), 4);
}

TEST_F(MenuBuild, AFailedBuildIsTriedAgainInFull) {
    ASSERT_TRUE(app_menu_build(Json()));
    EXPECT_EQ(shell_.sets(), 1);
    // While fail_menu is active, setting the menu fails. The failed build must not keep its
    // signature, otherwise the retry below with the same keys would be skipped and sets() would
    // stay at 1.
    shell_.fail_menu("the menu cannot be made");
    auto failed = app_menu_build(Json{{"cmd+d", "block.split"}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the menu cannot be made");
    shell_.fail_menu(std::nullopt);
    ASSERT_TRUE(app_menu_build(Json{{"cmd+d", "block.split"}}));
    EXPECT_EQ(shell_.sets(), 2);
}

TEST_F(MenuBuild, AShellWithoutAMenuGetsOneWhateverWasBuiltBefore) {
    ASSERT_TRUE(app_menu_build(Json()));
    // A fresh shell reports no menu, so the build goes ahead even though its signature matches the
    // last one.
    MenuShell fresh;  // the process's shell now; it shows no menu yet
    ASSERT_TRUE(app_menu_build(Json()));
    EXPECT_EQ(fresh.sets(), 1);
}

TEST_F(MenuBuild, TextsComeFromTheInterfaceLanguage) {
    // The German table must hold every key the checks below read.
    const Json de = locale_table("de");
    ASSERT_TRUE(de.is_object());
    ASSERT_TRUE(de.contains("File") && de.contains("Version") && de.contains("Quit sorvin"));
    write("settings.json", R"({"language": "de"})");
    ASSERT_TRUE(app_menu_build(Json{{"cmd+n", "workspace.new"}}));
    auto menu = shell_.menu();
    ASSERT_TRUE(menu);
    // The first title stays "sorvin" in every language.
    EXPECT_EQ(top_titles(*menu)[0], "sorvin");
    EXPECT_EQ(top_titles(*menu)[1], de["File"].get<std::string>());
    const auto* version = find_item(*menu, [](const MenuItem& i) { return i.id == "app.version"; });
    ASSERT_NE(version, nullptr);
    // The version item is the translated word, one space, then the version.
    EXPECT_EQ(version->text, de["Version"].get<std::string>() + " 4.3.5");
    const auto* quit = find_item(*menu, [](const MenuItem& i) { return i.kind == MenuItem::Kind::quit; });
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text, de["Quit sorvin"].get<std::string>());

    // A language without a table leaves every text English.
    write("settings.json", R"({"language": "xx"})");
    ASSERT_TRUE(app_menu_build(Json{{"cmd+n", "workspace.new"}}));
    menu = shell_.menu();
    EXPECT_EQ(top_titles(*menu), (std::vector<std::string>{"sorvin", "File", "Edit", "View", "Agent", "Help"}));
    version = find_item(*menu, [](const MenuItem& i) { return i.id == "app.version"; });
    EXPECT_EQ(version->text, "Version 4.3.5");
}

TEST_F(MenuBuild, TabTitlesRebuildOnlyWhenTheyChange) {
    shell_.set_windows({"main", "ws-a"});
    shell_.set_focused("main");
    // Titles sent from the focused window are stored and shown at once, as tab.1 and tab.2.
    ASSERT_TRUE(menu_tabs({"build", "tests"}, Caller{"main", "main"}));
    const int builds = shell_.sets();
    EXPECT_EQ(builds, 1);
    auto tab2 = find_item(*shell_.menu(), [](const MenuItem& i) { return i.id == "tab.2"; });
    ASSERT_NE(tab2, nullptr);
    EXPECT_EQ(tab2->text, "tests");

    ASSERT_TRUE(menu_tabs({"build", "tests"}, Caller{"main", "main"}));
    EXPECT_EQ(shell_.sets(), builds);
    // A window in the background is stored; the menu keeps showing the focused one.
    ASSERT_TRUE(menu_tabs({"other"}, Caller{"ws-a", "ws-a"}));
    EXPECT_EQ(find_item(*shell_.menu(), [](const MenuItem& i) { return i.id == "tab.1"; })->text, "build");
    // Putting the same titles for ws-a returns false, which shows menu_tabs had already stored
    // them.
    EXPECT_FALSE(menu_titles_put("ws-a", {"other"}));

    // A failed rebuild is the command's failure.
    shell_.fail_menu("the menu cannot be made");
    auto failed = menu_tabs({"build"}, Caller{"main", "main"});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the menu cannot be made");
    shell_.fail_menu(std::nullopt);

    // Titles given as a string rather than a list are handled by the command but rejected.
    auto wrong = test::invoke("menu_tabs", {{"titles", "build"}});
    ASSERT_TRUE(wrong.handled);
    EXPECT_FALSE(wrong.answer);
}

TEST_F(MenuBuild, DigitsFreeOfOtherBindings) {
    struct Case {
        const char* keys;  // keys.json, "" for none
        Json digits;
    };
    // A digit drops out when its Cmd key is bound to another action, as cmd+3 or cmd+6 are here.
    // It stays when bound to its own tab number, like cmd+2 to tab.2, or when the value is not a
    // string, like 7.
    const Case cases[] = {
        {"", Json{1, 2, 3, 4, 5, 6}},
        {R"({"version": 17, "cmd+3": "block.split"})", Json{1, 2, 4, 5, 6}},
        {R"({"version": 17, "cmd+2": "tab.2", "cmd+6": "panel.files"})", Json{1, 2, 3, 4, 5}},
        {R"({"version": 17, "cmd+4": 7})", Json{1, 2, 3, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        remove_setting_files();
        if (*c.keys) write("keys.json", c.keys);
        auto r = test::invoke("menu_digits", Json::object());
        ASSERT_TRUE(r.answer) << r.answer.error();
        EXPECT_EQ(*r.answer, c.digits);
    }

    // The menu agrees: no third agent row and no Cmd+3 on the third tab.
    set_shell(&shell_);  // the calls above lent the process a shell of their own
    write("keys.json", R"({"version": 17, "cmd+3": "block.split"})");
    menu_titles_put("main", {"a", "b", "c"});
    // Rebuilds from keys.json and the stored titles of "main".
    menu_refresh();
    auto menu = shell_.menu();
    ASSERT_TRUE(menu);
    // Cmd+3 belongs to block.split, so the third agent row is left out and tab 3 appears without
    // an accelerator.
    EXPECT_EQ(find_item(*menu, [](const MenuItem& i) { return i.id == "palette.row:3"; }), nullptr);
    const auto* tab3 = find_item(*menu, [](const MenuItem& i) { return i.id == "tab.3"; });
    ASSERT_NE(tab3, nullptr);
    EXPECT_FALSE(tab3->accelerator);
}

TEST_F(MenuBuild, PaletteRowsEnableTheAgentRowsInPlace) {
    ASSERT_TRUE(app_menu_build(Json()));
    const int builds = shell_.sets();
    for (int d = 2; d <= 6; ++d) EXPECT_EQ(shell_.enabled("palette.row:" + std::to_string(d)), false);

    struct Case {
        std::uint32_t count;
        int enabled_up_to;
    };
    // A count of 9 enables rows 2 to 6, 3 enables rows 2 and 3, and 0 enables none. No case sets
    // the menu again.
    for (const auto& c : {Case{9, 6}, Case{3, 3}, Case{0, 0}}) {
        SCOPED_TRACE(c.count);
        palette_rows(c.count);
        for (int d = 2; d <= 6; ++d) EXPECT_EQ(shell_.enabled("palette.row:" + std::to_string(d)), d <= c.enabled_up_to) << d;
    }
    EXPECT_EQ(shell_.sets(), builds);

    // A later build shows the count by itself.
    palette_rows(4);
    ASSERT_TRUE(app_menu_build(Json{{"cmd+d", "block.split"}}));
    EXPECT_EQ(shell_.enabled("palette.row:4"), true);
    EXPECT_EQ(shell_.enabled("palette.row:5"), false);
}

TEST_F(MenuBuild, PaletteRowsCommandReadsItsCount) {
    struct Case {
        Json args;
        bool ok;
        unsigned count;
    };
    // A count of 9 is stored as 6. Rejected arguments leave the count at the 2 stored by the case
    // before.
    const Case cases[] = {
        {{{"count", 9}}, true, 6},
        {{{"count", 2}}, true, 2},
        {{{"count", -1}}, false, 2},
        {{{"count", "3"}}, false, 2},
        {Json::object(), false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto r = test::invoke("palette_rows", c.args);
        ASSERT_TRUE(r.handled);
        EXPECT_EQ(static_cast<bool>(r.answer), c.ok);
        if (r.answer) {
            // A successful palette_rows answer is null.
            EXPECT_TRUE(r.answer->is_null());
        }
        EXPECT_EQ(palette_row_count(), c.count);
    }
}

TEST_F(MenuBuild, ClicksBecomeActionsAndQuitBecomesAnExitRequest) {
    ASSERT_TRUE(app_menu_build(Json()));
    shell_.set_windows({"main", "ws-a"});
    shell_.set_focused("ws-a");

    // Quit records one exit request and sends no action to any window.
    menu_event_handler("app.quit");
    EXPECT_EQ(shell_.exit_codes().size(), 1u);
    EXPECT_TRUE(shell_.events_named("action").empty());

    // The click goes as an "action" event to the focused window, with the action id as payload.
    menu_event_handler("block.split");
    auto actions = shell_.events_named("action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].label, "ws-a");
    EXPECT_EQ(actions[0].payload, Json("block.split"));

    // No window has the focus and the last focused one is gone: "main".
    shell_.set_focused("");
    set_last_focused_window("ws-gone");
    menu_event_handler("palette.row:2");
    actions = shell_.events_named("action");
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[1].label, "main");
    EXPECT_EQ(actions[1].payload, Json("palette.row:2"));
    EXPECT_FALSE(test::log_lines_with("[menu] palette.row:2 sent to main").empty());
    EXPECT_EQ(shell_.exit_codes().size(), 1u);
}

}  // namespace
}  // namespace sorvin
