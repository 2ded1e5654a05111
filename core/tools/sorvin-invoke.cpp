// sorvin-invoke [--label LABEL] COMMAND [JSON]
//
// Runs one named command through the command gate and the command table in
// this process, against the settings folder SORVIN_CONFIG names, as a page with
// that label would call it (default "main"). The answer goes to standard
// output as JSON and the tool exits 0; an error sentence goes to standard
// error and it exits 1. Every event the command sends is one JSON line on
// standard error. No window is open, so commands that need one answer as
// they would without it. For people and tests debugging the core.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/commands.hpp"
#include "lib/gate.hpp"
#include "ipc/shell.hpp"
#include "base/json.hpp"
#include "config/later.hpp"
#include "pty/spawn.hpp"

namespace sorvin {
namespace {

constexpr const char* usage = "usage: sorvin-invoke [--label LABEL] COMMAND [JSON]\n";

// A shell without windows that shows what the command sends.
class PrintingShell final : public Shell {
public:
    bool emit_to(std::string_view label, std::string_view event, const Json& payload) override {
        print(Json(label), event, payload);
        return false;
    }
    void emit_all(std::string_view event, const Json& payload) override { print("*", event, payload); }
    void run_on_main(std::function<void()> fn) override { fn(); }
    std::vector<std::string> window_labels() const override { return {}; }

private:
    void print(const Json& label, std::string_view event, const Json& payload) {
        Json line = {{"label", label}, {"name", event}, {"payload", payload}};
        std::lock_guard lock(mutex_);
        std::fprintf(stderr, "%s\n", json_compact(line).c_str());
        std::fflush(stderr);
    }
    std::mutex mutex_;
};

[[noreturn]] void finish(int status) {
    // Window state, session and history writes answer at once and leave the
    // disk to the deferred writer: the files must be on disk before the tool
    // ends, or the command it ran did nothing.
    later_drain();
    std::fflush(stdout);
    std::fflush(stderr);
    // Tasks may still run on detached workers; leave without tearing down
    // the statics they use.
    std::_Exit(status);
}

int run(int argc, char** argv) {
    std::string label = "main";
    int i = 1;
    if (i < argc && std::string_view(argv[i]) == "--label") {
        if (i + 1 >= argc) {
            std::fputs(usage, stderr);
            return 2;
        }
        label = argv[i + 1];
        i += 2;
    }
    if (i >= argc || argc - i > 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    InvokeCall call;
    call.command = argv[i];
    call.label = label;
    if (i + 1 < argc) {
        auto args = json_parse(argv[i + 1]);
        if (!args) {
            std::fprintf(stderr, "sorvin-invoke: the arguments are not JSON: %s\n", args.error().c_str());
            return 2;
        }
        call.args = std::move(*args);
    }

    static PrintingShell printing;
    set_shell(&printing);
    // A block's keeper is the program's own mode, which this tool does not
    // have: it starts the program built beside it.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && std::filesystem::exists(self.parent_path() / "sorvin")) keeper_executable_set(self.parent_path() / "sorvin");

    auto answered = std::make_shared<std::promise<Result<Json>>>();
    auto answer = answered->get_future();
    call.answer = [answered, once = std::make_shared<std::once_flag>()](Result<Json> r) {
        std::call_once(*once, [&] { answered->set_value(std::move(r)); });
    };
    std::string command = call.command;
    if (!command_gate(call)) {
        std::fprintf(stderr, "%s\n", command_not_found(command).c_str());
        return 1;
    }
    Result<Json> result = answer.get();
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    std::fputs(json_pretty(*result).c_str(), stdout);
    return 0;
}

}  // namespace
}  // namespace sorvin

int main(int argc, char** argv) { sorvin::finish(sorvin::run(argc, argv)); }
