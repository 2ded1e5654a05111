// A person's agents.json read over the shipped agents, as config_read hands it
// to the window.
#include <gtest/gtest.h>

#include "config/folder.hpp"
#include "config/shipped.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace sorvin;

TEST(AgentsFile, ConfigReadMergesThePersonsAgents) {
    // Codex's `closed` exactly as an earlier release shipped it, a colour of the
    // person's own, a retired agent, a "retired" list of the person's and an
    // agent the shipped file lacks.
    const Json person = Json::parse(R"({
      "codex": {
        "closed": ["-c", "projects={ \"{here}\" = { trust_level = \"trusted\" } }", "-c",
                   "notify=[\"{notify}\", \"--member\"]", "-c", "features.agent_message_board=false"],
        "color": "#123456"
      },
      "gpt": {"label": "GPT", "start": "gpt\n"},
      "retired": ["codex"],
      "agent1": {"label": "Mine", "detect": ["mine"], "color": "#3b82f6", "buttons": []}
    })");
    fs::create_directories(settings_folder());
    test::write_file(settings_folder() / "agents.json", person.dump(2));
    auto r = test::invoke("config_read", Json::object());
    std::error_code ec;
    fs::remove(settings_folder() / "agents.json", ec);
    ASSERT_TRUE(r.answer) << r.answer.error();
    const Json& agents = (*r.answer)["agents"];
    const Json shipped = Json::parse(*shipped_default_text("agents.json"));

    EXPECT_EQ(agents["codex"]["closed"], shipped["codex"]["closed"]);
    EXPECT_EQ(agents["codex"]["color"], "#123456");
    EXPECT_EQ(agents["codex"]["hire"], shipped["codex"]["hire"]);
    EXPECT_FALSE(agents.contains("gpt"));
    EXPECT_FALSE(agents.contains("retired"));
    EXPECT_EQ(agents["agent1"], person["agent1"]);
    EXPECT_EQ(agents["claude"], shipped["claude"]);
}
