/*
 * Checks the command registry in two ways: by reading its contents directly, and by sending calls
 * through a headless host and comparing the answers. The first test fills a registry of its own
 * with `register_commands` and needs no host. The other two do their work inside the callback
 * given to `ShellHarness::run`, where the host's own table is already filled and sealed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "shell/commands.h"

// The shell's table of commands: what it registers, the arguments each
// command takes, and that it is fixed once start-up is done.
namespace tw::shell {
namespace {

namespace fs = std::filesystem;

using test::call;
using test::ShellHarness;

TEST(CommandTable, RegistersTheCommandsThatExist) {
    desktop::CommandRegistry registry;
    register_commands(registry);
    // Vector equality covers order and length too, so a command added, dropped or renamed fails
    // here until this alphabetical list is changed to match.
    EXPECT_EQ(registry.names(),
              (std::vector<std::string>{"check_for_update", "clear_logs", "complete_setup", "debug_paths", "get_config",
                                        "get_diagnostics", "get_logs", "get_pairing_payload", "get_status",
                                        "install_update", "notify", "refresh_bundled_runtime", "save_config_cmd",
                                        "set_remote_relay_url", "show_main_window", "start_all", "start_bridge",
                                        "stop_all", "stop_bridge"}));
    // Starts and stops may wait minutes for npm, and the runtime commands
    // wait for them: never on the UI thread.
    for (const char* name : {"start_all", "start_bridge", "stop_all", "stop_bridge", "refresh_bundled_runtime",
                             "debug_paths", "get_diagnostics", "check_for_update", "install_update"})
        EXPECT_EQ(registry.find(name)->runs_on, desktop::RunsOn::worker) << name;
    EXPECT_EQ(registry.find("get_status")->runs_on, desktop::RunsOn::ui);
}

// One call that must be refused. `error` is compared whole, so rewording a message breaks its
// case.
struct RejectCase {
    std::string command;
    Json args;
    std::string error;
};

TEST(CommandTable, RejectsBadCallsBeforeAnyHandlerRuns) {
    ShellHarness h;
    h.run([&](desktop::HeadlessApp& app) {
        // The cases go from an unknown name to a missing key, a null, a wrong type and a wrong
        // field inside `config`. In the last one the arguments as a whole are an array, yet the
        // message still names `config`.
        for (const auto& c : std::vector<RejectCase>{
                 {"no_such_command", Json::object(), "unknown command: no_such_command"},
                 {"set_remote_relay_url", Json::object(),
                  "invalid args `url` for command `set_remote_relay_url`: missing required key url"},
                 {"set_remote_relay_url", {{"url", nullptr}},
                  "invalid args `url` for command `set_remote_relay_url`: expected a string, found null"},
                 {"notify", {{"title", "t"}, {"body", 3}},
                  "invalid args `body` for command `notify`: expected a string, found number"},
                 {"save_config_cmd", {{"config", "x"}},
                  "invalid args `config` for command `save_config_cmd`: expected an object, found string"},
                 {"save_config_cmd", {{"config", {{"auto_start", "yes"}}}},
                  "invalid args `config` for command `save_config_cmd`: invalid type for `auto_start`: expected a "
                  "boolean, found string"},
                 {"save_config_cmd", Json::array(),
                  "invalid args `config` for command `save_config_cmd`: arguments must be a JSON object"},
             }) {
            auto result = call(app, c.command, c.args);
            // A failed ASSERT leaves only this lambda, so `error()` is not read from a call that
            // succeeded, and the remaining cases are skipped.
            ASSERT_FALSE(result.ok()) << c.command;
            EXPECT_EQ(result.error(), c.error);
        }
        // The refused save left the configuration alone.
        EXPECT_EQ(call(app, "get_config").value()["auto_start"], false);
    });
    // Looked for once `run` has returned, so a write made while the host ends would show up as
    // well.
    EXPECT_FALSE(fs::exists(h.config_file()));
}

TEST(CommandTable, TheTableIsFixedOnceStartUpIsDone) {
    ShellHarness h;
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_TRUE(app.commands().table().sealed());
        app.commands().table().add<desktop::NoArgs>("late", desktop::RunsOn::ui,
                                            [](desktop::App&, desktop::NoArgs) -> Result<Json> { return Json(1); });
        // A name already taken: had this handler replaced the real one, `get_config` would answer
        // the number 1 and the `is_object` check below would fail.
        app.commands().table().add<desktop::NoArgs>("get_config", desktop::RunsOn::ui,
                                            [](desktop::App&, desktop::NoArgs) -> Result<Json> { return Json(1); });
        EXPECT_EQ(app.commands().table().find("late"), nullptr);
        // A late name gets the same answer as one never registered.
        EXPECT_EQ(call(app, "late").error(), "unknown command: late");
        EXPECT_TRUE(call(app, "get_config").value().is_object());
    });
}

}  // namespace
}  // namespace tw::shell
