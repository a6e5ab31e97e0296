#include "shell/runtime_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "../runtime/fixtures.h"
#include "harness.h"
#include "runtime/refresh.h"
#include "shell/setup.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::call;
using test::ShellHarness;
using test::write_script;
using test::write_text;

// The host installed in the harness's folder: the executable with a packaged
// copy beside it, a runtime copy under the configuration directory, and a
// launchctl on PATH that reports the bridge running while `running` exists.
class RuntimeCommands : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path d = h.dir.path();
        h.platform.executable = d / "app" / "bin" / "tidewharf-host";
        test::write_markers(bundled);
        write_text(bundled / "tidewharf-bundle.json", test::manifest_text("relay-2", "bridge-2"));
        write_script(d / "bin" / "launchctl", "#!/bin/sh\n[ -e '" + (d / "running").string() +
                                                  "' ] && printf '5\\t0\\tio.tidewharf.bridge\\n'\nexit 0\n");
    }
    void old_runtime_copy() {
        test::write_markers(runtime);
        write_text(runtime / "tidewharf-bundle.json", test::manifest_text("relay-1", "bridge-1"));
    }
    std::vector<Json> log_lines() {
        std::vector<Json> out;
        for (auto& entry : h.events("log-entry")) out.push_back(Json{entry["level"], entry["message"]});
        return out;
    }

    ShellHarness h;
    fs::path bundled = h.dir / "app" / "bin" / "bundled";
    fs::path runtime = h.dir / "home" / ".config" / "tidewharf-host" / "runtime";
};

TEST_F(RuntimeCommands, StartUpMakesTheRuntimeCopyAndSaysItIsCurrent) {
    write_text(h.config_file(), R"({"setup_completed": true})");
    h.run([&](desktop::HeadlessApp& app) {
        EXPECT_EQ(log_lines(), (std::vector<Json>{Json{"info", "Runtime bridge and relay are current"}}));
        auto status = call(app, "refresh_bundled_runtime");
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ((*status)["runtime_current"], true);
        EXPECT_EQ((*status)["bundled_path"], bundled.string());
    });
    EXPECT_TRUE(fs::exists(runtime / "tidewharf-bridge" / "bin" / "tidewharf.js"));
    EXPECT_EQ(log_lines().size(), 2u);
}

// The old copy a refresh leaves in its work directory is removed after the
// refresh, at start-up and for the command alike; by the time the host has
// ended, nothing of it is left.
TEST_F(RuntimeCommands, TheOldCopyGoesAfterEachRefresh) {
    write_text(h.config_file(), R"({"setup_completed": true})");
    old_runtime_copy();
    const fs::path work = runtime.parent_path() / runtime::refresh_temp_dir;
    h.run([&](desktop::HeadlessApp& app) {
        write_text(bundled / "tidewharf-bundle.json", test::manifest_text("relay-3", "bridge-3"));
        auto status = call(app, "refresh_bundled_runtime");
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ((*status)["runtime_current"], true);
    });
    EXPECT_EQ(test::read_text(runtime / "tidewharf-bundle.json"), test::manifest_text("relay-3", "bridge-3"));
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(runtime.parent_path() / runtime::refresh_backup_dir));
}

TEST_F(RuntimeCommands, WhileTheBridgeRunsTheRefreshWaitsAndSaysSo) {
    write_text(h.config_file(), R"({"setup_completed": true})");
    old_runtime_copy();
    write_text(h.dir / "running", "");
    h.run([&](desktop::HeadlessApp& app) {
        auto status = call(app, "refresh_bundled_runtime");
        ASSERT_TRUE(status.ok()) << status.error();
        EXPECT_EQ((*status)["refresh_deferred"], true);
    });
    EXPECT_EQ(log_lines(),
              (std::vector<Json>{Json{"warning", "Restart Host to apply the packaged bridge and relay update."},
                                 Json{"warning", "Runtime refresh deferred until bridge and relay stop"}}));
    EXPECT_EQ(test::read_text(runtime / "tidewharf-bundle.json"), test::manifest_text("relay-1", "bridge-1"));
}

TEST_F(RuntimeCommands, AFailedStartUpRefreshIsLoggedAndStartUpGoesOn) {
    // The runtime directory's parent cannot be made: a file stands in its way.
    write_text(h.dir / "blocker", "");
    h.platform.config_dir = h.dir / "blocker" / "config";
    bool ran = false;
    h.run([&](desktop::HeadlessApp& app) {
        ran = true;
        EXPECT_TRUE(app.tray().has_value());
    });
    EXPECT_TRUE(ran);
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0][0], "error");
    EXPECT_TRUE(lines[0][1].get<std::string>().starts_with("Runtime refresh failed: runtime parent create failed: "))
        << lines[0][1];
}

TEST_F(RuntimeCommands, DevelopmentModeTouchesNothingAndLogsNothing) {
    write_text(h.config_file(), R"({"setup_completed": true})");
    fs::remove_all(h.dir / "app");
    h.run([&](desktop::HeadlessApp& app) {
        auto status = call(app, "refresh_bundled_runtime");
        EXPECT_EQ((*status)["bundled_path"], "(development mode)");
    });
    EXPECT_TRUE(log_lines().empty());
    EXPECT_FALSE(fs::exists(runtime));
}

// A refresh asked for while a bridge start is under way waits for it: the
// runtime copy is never swapped under a running bridge command.
TEST_F(RuntimeCommands, ARefreshWaitsForAStartUnderWay) {
    write_text(h.config_file(), R"({"remote_relay_url": "ws://r", "setup_completed": true})");
    const fs::path d = h.dir.path();
    h.platform.node_candidates = {d / "node"};
    write_script(d / "node", "#!/bin/sh\nwhile [ -e '" + (d / "hold").string() + "' ]; do sleep 0.02; done\n: > '" +
                                 (d / "running").string() + "'\n");
    write_text(d / "hold", "");
    // Outside the loop's body: the answers arrive on worker threads.
    std::vector<std::string> order;
    std::mutex mutex;
    std::atomic<int> answers{0};
    Json refreshed;
    h.run([&](desktop::HeadlessApp& app) {
        // The runtime copy from start-up has no package.json: no npm run.
        app.commands().invoke("start_bridge", Json::object(), [&](Result<Json> r) {
            std::lock_guard lock(mutex);
            order.push_back(r.ok() ? r->get<std::string>() : r.error());
            ++answers;
        });
        std::this_thread::sleep_for(100ms);
        app.commands().invoke("refresh_bundled_runtime", Json::object(), [&](Result<Json> r) {
            std::lock_guard lock(mutex);
            order.push_back("refresh");
            if (r) refreshed = *r;
            ++answers;
        });
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(answers, 0);
        fs::remove(d / "hold");
        while (answers < 2) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(order, (std::vector<std::string>{"Mac Bridge started as a background service.", "refresh"}));
        // Current already, so nothing to defer; what matters is that it ran
        // after the start.
        EXPECT_EQ(refreshed["runtime_current"], true);
    });
}

TEST_F(RuntimeCommands, DebugPathsShowTheRuntimeCopyInPackagedMode) {
    write_text(h.config_file(), R"({"setup_completed": true})");
    h.run([&](desktop::HeadlessApp& app) {
        auto info = call(app, "debug_paths");
        ASSERT_TRUE(info.ok()) << info.error();
        EXPECT_EQ((*info)["repo_root"], runtime.string());
        EXPECT_EQ((*info)["bridge_bin_exists"], true);
        EXPECT_EQ((*info)["config_exists"], true);
    });
}

}  // namespace
}  // namespace tw::shell
