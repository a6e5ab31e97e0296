/*
 * Checks that the launch-at-login setting, the stored configuration and the autostart entry agree,
 * both after a save and after start-up. The save tests call save_config_cmd inside a run; the
 * start-up tests prepare the config file and the entry, then start the host. When the entry cannot
 * be changed, the setting follows what is really on disk, while the other fields of the request
 * are still saved.
 */
#include "shell/launch_settings.h"

#include <gtest/gtest.h>

#include "config/config_store.h"
#include "harness.h"
#include "login_item/login_item_text.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::read_text;
using test::ShellHarness;
using test::write_text;

class LaunchAtLogin : public ::testing::Test {
protected:
    // Only the path matters, since it goes into the entry's text; no file is created there.
    void SetUp() override { h.platform.executable = h.dir / "app" / "tidewharf-host"; }

    fs::path entry() const { return h.dir / "home" / ".config" / "autostart" / "io.tidewharf.Host.desktop"; }
    std::string entry_for(const fs::path& executable) const {
        return login_item::login_item_text(os::LoginItemKind::xdg_autostart, executable).value();
    }
    config::AppConfig file_config() { return config::parse_file_text(read_text(h.config_file())).value(); }
    // Reads the harness's record, so it also works after the run, when the app is gone.
    std::vector<std::pair<std::string, std::string>> log_lines() {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& line : h.events("log-entry")) out.emplace_back(line["level"], line["message"]);
        return out;
    }

    ShellHarness h;
};

// A save replaces every field, so the URL and setup_completed are sent along. The URL also shows
// whether the rest of a partly failed save was kept.
Json with_login(bool on) {
    return {{"config", {{"remote_relay_url", "wss://relay.example/r"}, {"launch_at_startup", on}, {"setup_completed", true}}}};
}

TEST_F(LaunchAtLogin, ASaveWritesTheEntryAndAnotherRemovesIt) {
    h.run([&](desktop::HeadlessApp& app) {
        auto on = call(app, "save_config_cmd", with_login(true));
        ASSERT_TRUE(on.ok()) << on.error();
        EXPECT_EQ(read_text(entry()), entry_for(h.platform.executable));
        EXPECT_EQ(call(app, "get_config").value()["launch_at_startup"], true);

        auto off = call(app, "save_config_cmd", with_login(false));
        ASSERT_TRUE(off.ok()) << off.error();
        EXPECT_FALSE(fs::exists(entry()));
        EXPECT_EQ(call(app, "get_config").value()["launch_at_startup"], false);
    });
    EXPECT_FALSE(file_config().launch_at_startup);
    // A save that succeeds writes no log line, for turning on or off.
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(LaunchAtLogin, AnEntryThatCannotBeWrittenFailsTheSaveAfterSavingTheRest) {
    // A regular file at the folder's path makes creating the folder fail, whatever rights the test
    // runs with.
    write_text(h.dir / "home" / ".config" / "autostart", "a file where the folder should be");
    const std::string reason = "Launch at login could not be turned on: cannot create the folder " +
                               (h.dir / "home" / ".config" / "autostart").string() + ": Not a directory";
    h.run([&](desktop::HeadlessApp& app) {
        auto saved = call(app, "save_config_cmd", with_login(true));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error(), reason);
        // What the settings view shows after a reload.
        const Json live = call(app, "get_config").value();
        // The request said true, but no entry exists, so the live value goes back to false while
        // the URL from the same request stays.
        EXPECT_EQ(live["launch_at_startup"], false);
        EXPECT_EQ(live["remote_relay_url"], "wss://relay.example/r");
    });
    const auto stored = file_config();
    EXPECT_FALSE(stored.launch_at_startup);
    EXPECT_EQ(stored.remote_relay_url, "wss://relay.example/r");
    EXPECT_TRUE(stored.setup_completed);
    EXPECT_EQ(log_lines(), (std::vector<std::pair<std::string, std::string>>{{"warning", reason}}));
}

TEST_F(LaunchAtLogin, AnEntryThatCannotBeRemovedKeepsTheSettingOn) {
    // With the setting on, start-up may write the entry itself, so the body clears that path
    // before it puts a folder there.
    write_text(h.config_file(), R"({"launch_at_startup": true, "setup_completed": true})");
    h.run([&](desktop::HeadlessApp& app) {
        // A folder that is not empty cannot be removed like the entry's file.
        fs::remove(entry());
        write_text(entry() / "inside", "");
        auto saved = call(app, "save_config_cmd", with_login(false));
        ASSERT_FALSE(saved.ok());
        EXPECT_EQ(saved.error().rfind("Launch at login could not be turned off: cannot remove " + entry().string(), 0),
                  0u)
            << saved.error();
        // The entry is still in place, so the setting stays on although the save asked for off.
        EXPECT_EQ(call(app, "get_config").value()["launch_at_startup"], true);
    });
    EXPECT_TRUE(file_config().launch_at_startup);
    // This URL was not in the file at first, so it proves that the rest of the failed save was
    // stored.
    EXPECT_EQ(file_config().remote_relay_url, "wss://relay.example/r");
}

TEST_F(LaunchAtLogin, StartUpRewritesTheEntryOfAMovedApplication) {
    write_text(h.config_file(), R"({"launch_at_startup": true, "setup_completed": true})");
    write_text(entry(), entry_for("/opt/old/tidewharf-host"));
    // The empty body means that start-up alone makes the changes checked below.
    h.run([](desktop::HeadlessApp&) {});
    EXPECT_EQ(read_text(entry()), entry_for(h.platform.executable));
    EXPECT_EQ(log_lines(), (std::vector<std::pair<std::string, std::string>>{
                               {"info", "Launch at login now starts " + h.platform.executable.string() +
                                            " instead of /opt/old/tidewharf-host"}}));
    EXPECT_TRUE(file_config().launch_at_startup);
}

TEST_F(LaunchAtLogin, StartUpTakesTheDesktopsSwitchAsTheSettingAndSavesIt) {
    write_text(h.config_file(), R"({"remote_relay_url": "ws://lan", "launch_at_startup": true, "setup_completed": true})");
    // Hidden=true is how a desktop entry is marked as switched off. The rest is the text the host
    // would write, so the switch is the only difference.
    write_text(entry(), entry_for(h.platform.executable) + "Hidden=true\n");
    h.run([&](desktop::HeadlessApp& app) {
        // The setting is already off when the body begins, though the file said on.
        EXPECT_EQ(call(app, "get_config").value()["launch_at_startup"], false);
    });
    const auto stored = file_config();
    EXPECT_FALSE(stored.launch_at_startup);
    EXPECT_EQ(stored.remote_relay_url, "ws://lan");
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::pair<std::string, std::string>{
                            "info", "Launch at login was switched off in the desktop's startup settings (" +
                                        entry().string() + "); the setting is now off"}));
    // Once the switch has been taken over as the setting, the entry itself is removed.
    EXPECT_FALSE(fs::exists(entry()));
}

TEST_F(LaunchAtLogin, StartUpWithTheSettingOffRemovesOnlyOurEntry) {
    write_text(h.config_file(), R"({"setup_completed": true})");
    write_text(entry(), entry_for(h.platform.executable));
    h.run([](desktop::HeadlessApp&) {});
    EXPECT_FALSE(fs::exists(entry()));
    // Nothing about the setting changed, so the file is not rewritten.
    EXPECT_EQ(read_text(h.config_file()), R"({"setup_completed": true})");

    // Sits at the same path, but its text is not what the host generates, so start-up must leave
    // it alone.
    const std::string users = "[Desktop Entry]\nType=Application\nName=Tidewharf Host\nExec=tidewharf-host\n";
    write_text(entry(), users);
    h.run([](desktop::HeadlessApp&) {});
    EXPECT_EQ(read_text(entry()), users);
}

}  // namespace
}  // namespace tw::shell
