/*
 * Runs the configuration commands on the headless shell and compares three views of the result:
 * the command's reply, the live values from get_config, and the text of the config file. Tests
 * write the file before the run, because start-up loads it, and read it again after the run has
 * ended. The failure tests block the write or poison the config lock from inside the run, once
 * start-up is over.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "harness.h"
#include "poison.h"
#include "shell/app_state.h"
#include "shell/event_log.h"

// get_config, save_config_cmd, complete_setup and set_remote_relay_url.
namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::poison;
using test::poisoned;
using test::read_text;
using test::ShellHarness;
using test::write_text;

// The old file turns on auto_start and setup_completed, which the save leaves out. Both come back
// false, so a field missing from the request takes its default and not its former value.
TEST(ConfigCommands, SaveReplacesEverythingAndWritesTheExactFile) {
    ShellHarness h;
    write_text(h.config_file(), R"({"remote_relay_url": "wss://old.example", "auto_start": true, "setup_completed": true})");
    // A custom bridge folder is saved only when it holds a bridge.
    const std::string bridge = (h.dir / "桥").string();
    write_text(h.dir / "桥" / "bin" / "tidewharf.js", "");
    h.run([&](desktop::HeadlessApp& app) {
        auto saved = call(app, "save_config_cmd", {{"config", {{"auto_restart", true}, {"bridge_path", bridge}}}});
        ASSERT_TRUE(saved.ok()) << saved.error();
        EXPECT_TRUE(saved->is_null());
        auto config = call(app, "get_config");
        // Comparing the dumped text fixes the order of the keys as well as their values.
        EXPECT_EQ(config->dump(), R"({"remote_relay_url":"","auto_start":false,"auto_restart":true,)"
                                  R"("start_minimized":false,"launch_at_startup":false,"setup_completed":false,)"
                                  R"("bridge_path":")" + bridge + R"(","log_level":"info","auto_check_updates":true})");
    });
    // The file holds the same fields in the same order, indented by two spaces and with no newline
    // at the end.
    EXPECT_EQ(read_text(h.config_file()),
              "{\n  \"remote_relay_url\": \"\",\n  \"auto_start\": false,\n  \"auto_restart\": true,\n"
              "  \"start_minimized\": false,\n  \"launch_at_startup\": false,\n  \"setup_completed\": false,\n"
              "  \"bridge_path\": \"" + bridge + "\",\n  \"log_level\": \"info\",\n  \"auto_check_updates\": true\n}");
}

TEST(ConfigCommands, CompleteSetupChangesOnlyThatField) {
    ShellHarness h;
    write_text(h.config_file(), R"({"remote_relay_url": "ws://lan", "log_level": "debug"})");
    h.run([&](desktop::HeadlessApp& app) { ASSERT_TRUE(call(app, "complete_setup").ok()); });
    config::AppConfig expected;
    expected.remote_relay_url = "ws://lan";
    expected.log_level = "debug";
    expected.setup_completed = true;
    // Comparing the whole file catches a change to any other field, including those the input left
    // at their defaults.
    EXPECT_EQ(read_text(h.config_file()), config::to_file_text(expected));
}

// Root writes through any permission bits, so the file is blocked by what
// stands in its place instead.
struct BlockedWrite {
    const char* how;
    // Called inside the run, so start-up still finds an ordinary folder and only the command meets
    // the obstacle.
    std::function<void(const fs::path& file)> block;
    // The reason after "<file>: ", up to the temporary file's unique suffix.
    std::string reason_start;
    // Empty when nothing follows reason_start; ends_with then accepts every message.
    std::string reason_end;
};

// The two obstacles stop the save at different steps. With a directory at the file's path the
// temporary file can be written but not moved into place; with a file at the folder's path not
// even the temporary file can be created.
std::vector<BlockedWrite> blocked_writes(const fs::path& file) {
    return {
        {"a directory where the file goes", [](const fs::path& f) { fs::create_directories(f / "inside"); },
         "cannot replace " + file.string() + ": Is a directory", ""},
        {"a regular file where its folder goes",
         [](const fs::path& f) {
             // The folder must go first, since its path is then reused for a regular file.
             fs::remove_all(f.parent_path());
             test::write_text(f.parent_path(), "not a folder");
         },
         "cannot create " + file.string() + ".tmp-", ": Not a directory"},
    };
}

// The new value stays in memory although the save failed, and one error text appears in the reply,
// the log and the log-entry event.
TEST(ConfigCommands, AFailedWriteKeepsTheLiveValuesWarnsInTheLogAndFails) {
    struct Case {
        std::string command;
        Json args;
        std::string field;
        Json live;
    };
    const std::vector<Case> cases{
        {"save_config_cmd", {{"config", {{"log_level", "debug"}}}}, "log_level", "debug"},
        {"complete_setup", Json::object(), "setup_completed", true},
        {"set_remote_relay_url", {{"url", "wss://unsaved.example"}}, "remote_relay_url", "wss://unsaved.example"},
    };
    for (const auto& c : cases) {
        // Both obstacles for a command share this harness, so each round has to clear the record
        // first and remove its obstacle last.
        ShellHarness h;
        const fs::path file = h.config_file();
        for (const auto& blocked : blocked_writes(file)) {
            SCOPED_TRACE(c.command + " with " + blocked.how);
            std::string error;
            // The record outlives a run. Without this the second round would see two log-entry
            // events where one is expected.
            h.clear_record();
            h.run([&](desktop::HeadlessApp& app) {
                blocked.block(file);
                auto result = call(app, c.command, c.args);
                // A failed ASSERT leaves only this lambda. The checks after the run still execute,
                // and they fail on the empty error.
                ASSERT_FALSE(result.ok());
                error = result.error();
                EXPECT_EQ(call(app, "get_config").value()[c.field], c.live);
                auto logs = call(app, "get_logs").value();
                ASSERT_EQ(logs.size(), 1u) << logs.dump();
                EXPECT_EQ(logs[0]["message"], error);
            });
            const std::string prefix = "Settings could not be saved to " + file.string() + ": ";
            // rfind with position 0 matches at the start only. The message cannot be compared
            // whole because the temporary file's suffix differs each time.
            ASSERT_EQ(error.rfind(prefix + blocked.reason_start, 0), 0u) << error;
            EXPECT_TRUE(error.ends_with(blocked.reason_end)) << error;

            const auto lines = h.events("log-entry");
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0]["source"], "app");
            EXPECT_EQ(lines[0]["level"], "warning");
            EXPECT_EQ(lines[0]["message"], error);
            // Works for both obstacles: the path is a folder in the first round and a regular file
            // in the second.
            fs::remove_all(file.parent_path());
        }
    }
}

TEST(SetRemoteRelayUrl, StoresWebSocketUrlsAsGivenAndLogs) {
    struct Case {
        std::string url;
        bool accepted;
    };
    ShellHarness h;
    h.run([&](desktop::HeadlessApp& app) {
        for (const auto& c : {Case{"WSS://relay.example", false}, Case{" wss://relay.example", false},
                              Case{"https://relay.example", false}, Case{"", false},
                              Case{"ws://user:secret@relay.example", true}, Case{"wss://relay.example/ ", true}}) {
            auto result = call(app, "set_remote_relay_url", {{"url", c.url}});
            EXPECT_EQ(result.ok(), c.accepted) << c.url;
            if (c.accepted) {
                EXPECT_EQ(call(app, "get_config").value()["remote_relay_url"], c.url);
            } else {
                EXPECT_EQ(result.error(), "Remote URL must start with ws:// or wss://");
            }
        }
    });
    const auto lines = h.events("log-entry");
    // Two of the six URLs are accepted, so the refused ones leave no log line.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["source"], "app");
    EXPECT_EQ(lines[0]["level"], "info");
    EXPECT_EQ(lines[0]["message"], "Remote relay URL updated");
    // The last accepted URL is the one left in the file, trailing blank included.
    EXPECT_NE(read_text(h.config_file()).find("\"remote_relay_url\": \"wss://relay.example/ \""), std::string::npos);
}

TEST(Poisoning, ConfigCommandsFailAndChangeNothing) {
    ShellHarness h;
    write_text(h.config_file(), R"({"remote_relay_url": "wss://kept.example", "setup_completed": true})");
    const std::string before = read_text(h.config_file());
    h.run([&](desktop::HeadlessApp& app) {
        // Poisoned only after start-up, which needs the config itself. From here even get_config,
        // which just reads, returns the poison error.
        poison(app.state<AppState>().config);
        for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
                 {"get_config", Json::object()},
                 {"save_config_cmd", {{"config", Json::object()}}},
                 {"complete_setup", Json::object()},
                 {"set_remote_relay_url", {{"url", "wss://new.example"}}}}) {
            auto result = call(app, name, args);
            ASSERT_FALSE(result.ok()) << name;
            EXPECT_EQ(result.error(), poisoned) << name;
        }
        // The log has a lock of its own, so get_logs still answers while the config is poisoned.
        EXPECT_TRUE(call(app, "get_logs").value().empty()) << "no log line for a refused update";
    });
    EXPECT_EQ(read_text(h.config_file()), before);
}

}  // namespace
}  // namespace tw::shell
