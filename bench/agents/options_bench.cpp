// What an agent bar's menus cost once the agents' files are warm in the page
// cache: `agent_options` for Claude, Codex and Ollama over a home folder the
// size of a busy person's (20 status records, a global configuration with
// cached options and 200 project entries, an account catalogue, a Codex
// models cache, ten Ollama models), asked from a runtime worker as the page
// asks it, beside plain reads of the same files in the same run.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "agent/agent.hpp"
#include "ipc/runtime.hpp"
#include "status/status.hpp"

namespace fs = std::filesystem;
using namespace sorvin;
using Clock = std::chrono::steady_clock;

namespace {

// Creates any missing parent folders, then writes text through a temporary stream. The stream
// truncates an existing file and closes at the end of the statement.
void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

void fixture(const fs::path& home) {
    // The same organisation id goes into the account field of .claude.json and into the catalogue
    // file name below, so the two always match.
    const std::string org = "4d1c-org";
    Json projects = Json::object();
    // 200 project entries, each with a 400-character history, give the global configuration its
    // bulk.
    for (int i = 0; i < 200; ++i)
        projects[fmt::format("/home/me/work/project-{}", i)] = {{"allowedTools", Json::array()}, {"history", std::string(400, 'h')}};
    Json options = Json::array();
    // Twelve option entries are stored under two keys of the same file.
    for (int i = 0; i < 12; ++i)
        options.push_back({{"value", fmt::format("claude-opus-4-{}-2025", i)}, {"label", fmt::format("Opus 4.{}", i)},
                           {"description", fmt::format("Opus 4.{} · Older model", i)}});
    put(home / ".claude.json", Json{{"oauthAccount", {{"organizationUuid", org}}}, {"projects", projects},
                                    {"additionalModelOptionsCache", options}, {"modelAccessCache", options}}.dump());
    put(home / ".claude/settings.json", R"({"model":"opus","modelSettings":{"opus":{"effortLevel":"high"}}})");
    Json models = Json::array();
    // Five families times six versions gives 30 catalogue models, each with two effort options.
    for (const char* family : {"opus", "sonnet", "haiku", "fable", "quill"})
        for (int v = 0; v < 6; ++v)
            models.push_back({{"id", fmt::format("claude-{}-4-{}-20251101", family, v)}, {"name", fmt::format("Claude {} 4.{}", family, v)},
                              {"description", "A model"}, {"runtime", {{"max_input_tokens", 1'000'000}}},
                              {"thinking", {{"effort_options", {{{"id", "low"}}, {{"id", "high"}}}}}}});
    put(home / ".claude/cache/model-catalog" / (org + "-a-cc.json"), Json{{"fetchedAt", 5}, {"catalog", {{"config", {{"models", models}}}}}}.dump());
    // Twenty status records named 1000.json to 1019.json go into status_dir(), which depends on
    // SORVIN_CONFIG being set first.
    for (int pid = 1000; pid < 1020; ++pid)
        put(status_dir() / fmt::format("{}.json", pid),
            Json{{"model", {{"id", "claude-opus-4-5-20251101"}}}, {"rate_limits", {{"five_hour", {{"used_percentage", 12}}}}},
                 {"transcript_path", "/home/me/.claude/projects/x/y.jsonl"}, {"cwd", "/home/me/work"}}.dump());
    // The TOML has a trailing comment on a value, a profile table and a server table, so a reader
    // must pick out the top-level model among them.
    put(home / ".codex/config.toml", "model = \"gpt-5-codex\" # main\nmodel_reasoning_effort = \"high\"\n\n[profiles.fast]\nmodel = \"o3\"\n"
                                     "[mcp_servers.docs]\ncommand = \"docs-server\"\nargs = [\"--port\", \"4000\"]\n");
    Json cache = Json::array();
    for (int i = 0; i < 15; ++i)
        cache.push_back({{"slug", fmt::format("gpt-5.{}", i)}, {"display_name", fmt::format("GPT-5.{}", i)}, {"description", "A model"},
                         {"supported_reasoning_levels", {{{"effort", "low"}, {"description", "Fast"}}, {{"effort", "medium"}},
                                                         {{"effort", "high"}}, {{"effort", "xhigh"}}}}});
    put(home / ".codex/models_cache.json", Json{{"models", cache}}.dump());
    // Ten model manifests, each holding just "{}".
    for (int i = 0; i < 10; ++i) put(home / fmt::format(".ollama/models/manifests/registry.ollama.ai/library/model{}/latest", i), "{}");
}

struct Figures {
    double median, p99;
};

// Runs call the given number of times and sorts the times. The median is at index size/2; p99 is
// at index size*99/100, which is 198 for 200 rounds, the 199th smallest.
template <class F>
Figures time_calls(int rounds, F&& call) {
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        auto t = Clock::now();
        call();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    std::ranges::sort(ms);
    return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

// The call as a command task makes it: on a runtime worker, answered by a future.
Json on_worker(const std::string& agent) {
    // The promise is held by a shared_ptr because the task copied into spawn must keep it alive
    // after this function waits. f.get() blocks until the worker sets the value.
    auto p = std::make_shared<std::promise<Json>>();
    auto f = p->get_future();
    spawn([p, agent] { p->set_value(agent_options(agent, std::nullopt, std::nullopt, std::nullopt)); });
    return f.get();
}

}  // namespace

int main() {
    std::string tmpl = (fs::temp_directory_path() / "options-bench-XXXXXX").string();
    // A std::string's buffer is writable through data(), so mkdtemp can fill in the template
    // directly.
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path dir = tmpl;
    ::setenv("SORVIN_CONFIG", (dir / "settings").c_str(), 1);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::unsetenv("CLAUDE_CONFIG_DIR");
    ::unsetenv("CODEX_HOME");
    // The fixture runs after the environment is changed, because status_dir() and the home paths
    // are read from it.
    fixture(dir / "home");

    // Every file the fixture made, status records included, is listed once for the plain-read
    // baseline.
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::uint64_t bytes = 0;
    // bytes accumulates over all 200 rounds, which is why the print below divides it by 200.
    const Figures plain = time_calls(200, [&] {
        for (const auto& f : files) {
            std::ifstream in(f, std::ios::binary);
            std::string s((std::istreambuf_iterator<char>(in)), {});
            bytes += s.size();
        }
    });
    fmt::print("fixture: {} files, {:.0f} KiB\n", files.size(), static_cast<double>(bytes) / 200 / 1024);
    fmt::print("{:<28} {:>10} {:>10}\n", "call (200 rounds, warm)", "median ms", "p99 ms");
    fmt::print("{:<28} {:>10.3f} {:>10.3f}\n", "plain read of every file", plain.median, plain.p99);
    for (const std::string agent : {"claude", "codex", "ollama"}) {
        // This first call, made outside the timing, warms the cache. Its model count is what gets
        // printed.
        const Json first = on_worker(agent);
        const Figures f = time_calls(200, [&] { (void)on_worker(agent); });
        fmt::print("{:<28} {:>10.3f} {:>10.3f}   ({} models)\n", "agent_options " + agent, f.median, f.p99, first["models"].size());
    }
    fs::remove_all(dir);
    return 0;
}
