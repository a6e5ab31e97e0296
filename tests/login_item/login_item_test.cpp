/*
 * Checks how the launch-at-login setting and the entry on disk are kept in step, both when the
 * user saves the setting and when the application starts. Each test sets up a Machine, may place
 * an entry or an obstacle in its folders, and calls apply_login_item_setting or
 * reconcile_login_item. It then compares the returned setting, error and log lines with what is
 * really on disk. The executables are only paths here; nothing is started. Expected file contents
 * come from login_item_text, so these tests do not depend on its exact wording.
 */
#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "login_item/login_item.h"

namespace tw::login_item {
namespace {

using os::LoginItemKind;
using test::read_text;
using test::write_text;

// A machine in a temporary folder, the executable at `/opt/new/host`.
struct Machine {
    // The kind is set outright, so it does not follow the system the tests run on. Tests that need
    // a launch agent change it afterwards.
    Machine() {
        platform.home = dir / "home";
        platform.config_dir = dir / "config";
        platform.executable = "/opt/new/host";
        platform.login_items = LoginItemKind::xdg_autostart;
    }
    // Only the place of the XDG entry. For a launch agent the tests ask login_item_file instead.
    fs::path entry() const { return dir / "config" / "autostart" / "io.tidewharf.Host.desktop"; }
    // Follows the kind the platform has at the time of the call, so after a switch to launch_agent
    // it gives a property list. The path must be absolute, since login_item_text refuses others
    // and there would be no value to take.
    std::string text_for(const fs::path& executable) const {
        return login_item_text(platform.login_items, executable).value();
    }

    test::TempDir dir;
    os::Platform platform;
};

// An entry the user placed under our name, as a desktop's startup settings
// do by copying the application's own desktop entry.
constexpr const char* users_entry = "[Desktop Entry]\nType=Application\nName=Tidewharf Host\nExec=tidewharf-host\n";

// The two kinds hang on different folders: the XDG entry on config_dir, the launch agent on home.
// So taking home away leaves the launch agent without a place, and that is reported as an error.
TEST(LoginItemFile, FollowsTheSystemsKind) {
    Machine m;
    EXPECT_EQ(login_item_file(m.platform).value(), m.entry());
    m.platform.login_items = LoginItemKind::launch_agent;
    EXPECT_EQ(login_item_file(m.platform).value(), m.dir / "home" / "Library" / "LaunchAgents" / "io.tidewharf.Host.plist");
    m.platform.home.reset();
    EXPECT_EQ(login_item_file(m.platform).error(), "there is no home directory to hold ~/Library/LaunchAgents");
}

TEST(SavedSetting, OnWritesTheEntryAndOffRemovesIt) {
    for (const auto kind : {LoginItemKind::xdg_autostart, LoginItemKind::launch_agent}) {
        Machine m;
        m.platform.login_items = kind;
        const fs::path file = login_item_file(m.platform).value();
        // The two flags are the setting before and after the save. Here false, true is the user
        // ticking the box, and true, false further down is unticking it.
        auto on = apply_login_item_setting(m.platform, false, true);
        EXPECT_TRUE(on.launch_at_startup);
        EXPECT_FALSE(on.error);
        // A save that succeeds logs nothing, unlike reconciling at start-up, which reports each
        // change it makes.
        EXPECT_TRUE(on.lines.empty());
        EXPECT_EQ(read_text(file), m.text_for("/opt/new/host"));

        auto off = apply_login_item_setting(m.platform, true, false);
        EXPECT_FALSE(off.launch_at_startup);
        EXPECT_FALSE(off.error);
        EXPECT_FALSE(fs::exists(file));
    }
}

// The setting was on and stays on, yet the file is rewritten: an unchanged setting must not skip
// the comparison with the entry on disk.
TEST(SavedSetting, OnReplacesAnEntryForAnotherExecutable) {
    Machine m;
    write_text(m.entry(), m.text_for("/opt/old/host"));
    EXPECT_TRUE(apply_login_item_setting(m.platform, true, true).launch_at_startup);
    EXPECT_EQ(read_text(m.entry()), m.text_for("/opt/new/host"));
}

// Who wrote the entry matters only while the setting stays off. users_entry lacks the
// X-Tidewharf-Login-Item key, so false, false keeps it but removes an entry with that key, while
// true, false removes users_entry as well.
TEST(SavedSetting, TurningOffRemovesAnyEntryButStayingOffKeepsTheUsersOwn) {
    Machine m;
    write_text(m.entry(), users_entry);
    auto kept = apply_login_item_setting(m.platform, false, false);
    EXPECT_FALSE(kept.launch_at_startup);
    EXPECT_EQ(read_text(m.entry()), users_entry);

    write_text(m.entry(), m.text_for("/opt/new/host"));
    (void)apply_login_item_setting(m.platform, false, false);
    EXPECT_FALSE(fs::exists(m.entry())) << "our own entry goes whenever the setting is off";

    write_text(m.entry(), users_entry);
    (void)apply_login_item_setting(m.platform, true, false);
    EXPECT_FALSE(fs::exists(m.entry())) << "unticking asks for no login item at all";
}

// On failure the returned setting tells what is on disk and not what was asked for, so the
// settings page cannot show a state that the system does not have. The three blocks fail in
// different ways and end up off, on and on.
TEST(SavedSetting, AFailureReportsTheReasonAndWhatIsReallyRegistered) {
    {
        Machine m;
        // A file where the autostart folder should be.
        write_text(m.dir / "config" / "autostart", "");
        auto on = apply_login_item_setting(m.platform, false, true);
        EXPECT_FALSE(on.launch_at_startup);
        ASSERT_TRUE(on.error);
        EXPECT_EQ(*on.error, "Launch at login could not be turned on: cannot create the folder " +
                                 (m.dir / "config" / "autostart").string() + ": Not a directory");
        // The same text goes to the caller and to the log, where it is the only line.
        EXPECT_EQ(on.lines, (std::vector<LogLine>{{"warning", *on.error}}));
    }
    {
        Machine m;
        // A folder that is not empty where the entry should be: it cannot be
        // removed, and the desktop still finds something there.
        write_text(m.entry() / "inside", "");
        auto off = apply_login_item_setting(m.platform, true, false);
        EXPECT_TRUE(off.launch_at_startup);
        ASSERT_TRUE(off.error);
        // rfind with position 0 looks only at the start, so a result of 0 means the message begins
        // with this text. What follows is the system's own reason, which is left open.
        EXPECT_EQ(off.error->rfind("Launch at login could not be turned off: cannot remove " + m.entry().string() + ": ",
                                   0),
                  0u)
            << *off.error;
    }
    {
        Machine m;
        // A relative path is refused before the file is touched, so the entry for /opt/old/host
        // survives and the setting is reported as on.
        m.platform.executable = "relative/host";
        write_text(m.entry(), m.text_for("/opt/old/host"));
        auto on = apply_login_item_setting(m.platform, false, true);
        EXPECT_TRUE(on.launch_at_startup) << "the old entry still starts something at login";
        EXPECT_EQ(*on.error, "Launch at login could not be turned on: the executable's path \"relative/host\" is not "
                             "absolute, so the system could not find it at login");
    }
}

// The setting loaded at start-up and what stands in the autostart folder,
// against the setting afterwards, the folder afterwards and the log.
TEST(ReconcileLoginItem, BringsTheEntryAndTheSettingInLine) {
    // These machines are temporary and serve only to produce the text; their folders play no part.
    const std::string ours_here = Machine().text_for("/opt/new/host");
    const std::string ours_moved = Machine().text_for("/opt/old/host");
    // Two conditions at once: the entry names the old path and GNOME has switched it off. Switched
    // off must win, because rewriting the entry for the new path would turn launch at login on
    // again against the user's choice.
    std::string moved_and_gnome_disabled = ours_moved;
    const std::string enabled = "X-GNOME-Autostart-enabled=true";
    moved_and_gnome_disabled.replace(moved_and_gnome_disabled.find(enabled), enabled.size(),
                                     "X-GNOME-Autostart-enabled=false");
    // For before and after, no value means that there is no file, which differs from an empty one.
    struct Case {
        const char* what;
        bool setting;
        std::optional<std::string> before;
        bool setting_after;
        std::optional<std::string> after;
        std::vector<std::string> lines;  // "level: message", FILE for the entry's path
    };
    // An entry counts as ours by its marker and not by its path, so with the setting off the one
    // for /opt/old/host is removed too. With the setting on, the user's own entry is replaced, and
    // the log names its old program as its Exec line had it. If that entry is hidden, the setting
    // goes off but the file stays, since it is not ours to delete.
    const std::vector<Case> cases{
        {"on, in place", true, ours_here, true, ours_here, {}},
        {"on, missing", true, std::nullopt, true, ours_here, {"info: Launch at login is on: wrote FILE"}},
        {"on, the application moved",
         true,
         ours_moved,
         true,
         ours_here,
         {"info: Launch at login now starts /opt/new/host instead of /opt/old/host"}},
        {"on, the user's own entry", true, users_entry, true, ours_here,
         {"info: Launch at login now starts /opt/new/host instead of tidewharf-host"}},
        {"on, hidden by the desktop",
         true,
         ours_here + "Hidden=true\n",
         false,
         std::nullopt,
         {"info: Launch at login was switched off in the desktop's startup settings (FILE); the setting is now off",
          "info: Launch at login is off: removed FILE"}},
        {"on, disabled in GNOME's startup settings",
         true,
         moved_and_gnome_disabled,
         false,
         std::nullopt,
         {"info: Launch at login was switched off in the desktop's startup settings (FILE); the setting is now off",
          "info: Launch at login is off: removed FILE"}},
        {"on, the user's own entry hidden",
         true,
         std::string(users_entry) + "Hidden=true\n",
         false,
         std::string(users_entry) + "Hidden=true\n",
         {"info: Launch at login was switched off in the desktop's startup settings (FILE); the setting is now off"}},
        {"off, ours in place", false, ours_moved, false, std::nullopt, {"info: Launch at login is off: removed FILE"}},
        {"off, the user's own entry", false, users_entry, false, users_entry, {}},
        {"off, nothing there", false, std::nullopt, false, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new machine for each case, so no entry is left over from the case before.
        Machine m;
        if (c.before) write_text(m.entry(), *c.before);
        const auto outcome = reconcile_login_item(m.platform, c.setting);
        EXPECT_EQ(outcome.launch_at_startup, c.setting_after);
        EXPECT_FALSE(outcome.error);
        if (c.after)
            EXPECT_EQ(read_text(m.entry()), *c.after);
        else
            EXPECT_FALSE(fs::exists(m.entry()));
        std::vector<std::string> lines;
        for (const auto& line : outcome.lines) {
            std::string text = line.level + ": " + line.message;
            // The real path changes with each run, so it becomes FILE before the comparison. The
            // search starts over after each replacement because a message may name the path more
            // than once.
            for (auto at = text.find(m.entry().string()); at != std::string::npos; at = text.find(m.entry().string()))
                text.replace(at, m.entry().string().size(), "FILE");
            lines.push_back(text);
        }
        EXPECT_EQ(lines, c.lines);
    }
}

// The same obstacle as in the failed save: a file stands where the folder should be. At start-up
// the setting is then turned off rather than left claiming an entry that does not exist, and the
// reason is logged as a warning.
TEST(ReconcileLoginItem, AnEntryThatCannotBeWrittenLeavesTheSettingAsRegistered) {
    Machine m;
    write_text(m.dir / "config" / "autostart", "");
    const auto outcome = reconcile_login_item(m.platform, true);
    EXPECT_FALSE(outcome.launch_at_startup);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.lines, (std::vector<LogLine>{{"warning", *outcome.error}}));
}

}  // namespace
}  // namespace tw::login_item
