// The host's own update check on the headless shell, five times a second,
// against a loopback feed made by the release tool; notify-send on PATH
// records each notification as "title|body".
#include "shell/update_schedule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../shell/harness.h"
#include "../support/eventually.h"
#include "config/config_store.h"
#include "../updates/fixtures.h"
#include "shell/update_work.h"

namespace tw::test {
namespace {

using namespace std::chrono_literals;

constexpr auto announced_0_4_0 = "Tidewharf Host|Tidewharf Host 有可用更新：0.4.0\n";
// The fixture's period: a test waits for checks as they come, and watches
// several periods go by where none may come.
constexpr auto interval = 200ms;

struct ScheduleFixture {
    ScheduleFixture() {
        write_script(shell.dir / "bin" / "notify-send",
                     "#!/bin/sh\nprintf '%s|%s\\n' \"$2\" \"$3\" >> '" + (shell.dir / "notified").string() + "'\n");
        configure(R"({"setup_completed": true, "start_minimized": true})");
    }

    void configure(const std::string& config) { write_text(shell.config_file(), config); }

    // This build's settings with the fixture's feed, checked every `interval`.
    shell::RunOptions options() const {
        shell::RunOptions options;
        options.updater = release.setup();
        options.updater->settings.check_interval = interval;
        return options;
    }

    std::string notified() const {
        const fs::path file = shell.dir / "notified";
        return fs::exists(file) ? read_text(file) : "";
    }
    size_t offers() { return shell.events("update-available").size(); }
    fs::path announced_file() const { return config::host_file_path(shell.platform, shell::announced_update_file); }

    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& line : shell.events("log-entry"))
            if (line["level"] == "warning") out.push_back(line["message"].get<std::string>());
        return out;
    }

    // Runs the host until `done` holds or 20 s pass.
    template <class Done>
    bool run_until(Done done) {
        bool held = false;
        shell.run(
            [&](desktop::HeadlessApp& app) {
                held = eventually(done, 20s);
                app.lifecycle().exit(0);
            },
            options());
        return held;
    }

    ReleaseFixture release;
    ShellHarness shell;
};

TEST(UpdateSchedule, TheFirstCheckComesAfterOnePeriodOrTenMinutesWhicheverIsSooner) {
    const struct {
        std::chrono::milliseconds interval, first;
    } cases[] = {{200ms, 200ms}, {1s, 1s}, {599s, 599s}, {600s, 600s}, {601s, 600s}, {86400s, 600s}};
    for (const auto& c : cases) EXPECT_EQ(shell::first_check_delay(c.interval), c.first) << c.interval.count();
}

TEST(UpdateSchedule, AHiddenHostAnnouncesANewReleaseOnceWhateverTheChecksAndRestarts) {
    ScheduleFixture f;
    f.release.make_release("0.4.0", f.release.dir / "build-0.4.0");
    ASSERT_TRUE(f.run_until([&] { return f.offers() >= 3; }));
    // The payload is what `check_for_update` answers.
    EXPECT_EQ(f.shell.events("update-available").front().dump(),
              R"({"version":"0.4.0","current_version":"0.3.0","date":"2025-03-01 9:05:00.0 +00:00:00",)"
              R"("body":"Notes of 0.4.0"})");
    EXPECT_TRUE(eventually([&] { return !f.notified().empty(); }));
    EXPECT_EQ(f.notified(), announced_0_4_0);
    EXPECT_EQ(read_text(f.announced_file()), "0.4.0");
    EXPECT_EQ(f.warnings(), std::vector<std::string>{});

    // After a restart the same release is offered to the page, not announced.
    f.shell.clear_record();
    ASSERT_TRUE(f.run_until([&] { return f.offers() >= 2; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(f.notified(), announced_0_4_0);

    // A newer one is; a feed going back to an older one is not.
    f.release.make_release("0.5.0", f.release.dir / "build-0.4.0");
    f.shell.clear_record();
    ASSERT_TRUE(f.run_until([&] { return f.offers() >= 2; }));
    f.release.make_release("0.4.0", f.release.dir / "build-0.4.0");
    f.shell.clear_record();
    ASSERT_TRUE(f.run_until([&] { return f.offers() >= 2; }));
    EXPECT_TRUE(eventually([&] { return f.notified().size() > std::string(announced_0_4_0).size(); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(f.notified(), std::string(announced_0_4_0) + "Tidewharf Host|Tidewharf Host 有可用更新：0.5.0\n");
    EXPECT_EQ(read_text(f.announced_file()), "0.5.0");
}

TEST(UpdateSchedule, NeverAnOlderOrEqualVersion) {
    for (const char* version : {"0.3.0", "0.2.9", "0.3.0-rc.1"}) {
        SCOPED_TRACE(version);
        ScheduleFixture f;
        make_app(f.release.dir / "old", version);
        f.release.make_release(version, f.release.dir / "old");
        ASSERT_TRUE(f.run_until([&] { return f.release.requests() >= 3; }));
        EXPECT_EQ(f.offers(), 0u);
        EXPECT_EQ(f.notified(), "");
        EXPECT_FALSE(fs::exists(f.announced_file()));
        EXPECT_EQ(f.warnings(), std::vector<std::string>{});
    }
}

// While the window shows, the page's banner is the announcement; a hidden
// window gets the notification at the next check.
TEST(UpdateSchedule, AShownWindowGetsTheOfferButNoNotification) {
    ScheduleFixture f;
    f.configure(R"({"setup_completed": true})");
    f.release.make_release("0.4.0", f.release.dir / "build-0.4.0");
    f.shell.run(
        [&](desktop::HeadlessApp& app) {
            ASSERT_TRUE(eventually([&] { return f.offers() >= 2; }, 20s));
            EXPECT_EQ(f.notified(), "");
            EXPECT_FALSE(fs::exists(f.announced_file()));
            {
                auto ui = app.ui_lock();
                ASSERT_TRUE(app.request_close().ok());
            }
            EXPECT_TRUE(eventually([&] { return f.notified() == announced_0_4_0; }, 20s)) << f.notified();
            app.lifecycle().exit(0);
        },
        f.options());
}

// Off stops the check at once: no request while it is off, and the answer
// of a check under way when it goes off is dropped.
TEST(UpdateSchedule, NothingWhileTheSettingIsOffAndChecksAgainOnceItIsOn) {
    ScheduleFixture f;
    f.configure(R"({"setup_completed": true, "start_minimized": true, "auto_check_updates": false})");
    f.release.make_release("0.4.0", f.release.dir / "build-0.4.0");
    const Json on = {{"setup_completed", true}, {"start_minimized", true}, {"auto_check_updates", true}};
    const Json off = {{"setup_completed", true}, {"start_minimized", true}, {"auto_check_updates", false}};
    f.shell.run(
        [&](desktop::HeadlessApp& app) {
            std::this_thread::sleep_for(5 * interval);
            EXPECT_EQ(f.release.requests(), 0u);

            ASSERT_TRUE(call(app, "save_config_cmd", {{"config", on}}).ok());
            ASSERT_TRUE(eventually([&] { return f.offers() >= 1; }, 20s));
            EXPECT_TRUE(eventually([&] { return f.notified() == announced_0_4_0; }));

            ASSERT_TRUE(call(app, "save_config_cmd", {{"config", off}}).ok());
            const size_t offers = f.offers();
            const size_t requests = f.release.requests();
            std::this_thread::sleep_for(5 * interval);
            EXPECT_EQ(f.offers(), offers);
            EXPECT_LE(f.release.requests(), requests + 1) << "at most the check under way";
            app.lifecycle().exit(0);
        },
        f.options());
    EXPECT_EQ(f.notified(), announced_0_4_0);
}

// The page's commands and the diagnostics hold the guard while they ask the
// feed; the periodic check waits for its next turn meanwhile.
TEST(UpdateSchedule, NoPeriodicCheckWhileAnotherCheckOrAnInstallIsUnderWay) {
    ScheduleFixture f;
    f.release.make_release("0.4.0", f.release.dir / "build-0.4.0");
    f.shell.run(
        [&](desktop::HeadlessApp& app) {
            {
                const auto install_under_way = app.state<shell::UpdateWork>().hold();
                // A check that began before the hold may still ask; the
                // periodic checks would ask five times meanwhile.
                const size_t before = f.release.requests();
                std::this_thread::sleep_for(5 * interval);
                EXPECT_LE(f.release.requests(), before + 1);
            }
            EXPECT_TRUE(eventually([&] { return f.offers() >= 1; }, 20s));
            app.lifecycle().exit(0);
        },
        f.options());
}

TEST(UpdateWork, ThePeriodicCheckGetsItOnlyWhenNothingElseHoldsIt) {
    shell::UpdateWork work;
    {
        auto periodic = work.hold_if_idle();
        ASSERT_TRUE(periodic);
        EXPECT_FALSE(work.hold_if_idle());
        // The user's own check is never refused.
        const auto page = work.hold();
        auto moved = std::move(*periodic);
        EXPECT_FALSE(work.hold_if_idle());
    }
    {
        const auto page = work.hold();
        const auto install = work.hold();
        EXPECT_FALSE(work.hold_if_idle());
    }
    EXPECT_TRUE(work.hold_if_idle());
}

TEST(UpdateSchedule, AFailedCheckIsLoggedOncePerFailureUntilACheckSucceeds) {
    ScheduleFixture f;
    const std::string missing = "Automatic update check failed: update check failed: no update endpoint gave a "
                                "usable feed: " + f.release.server.url("/feed.json") + ": " +
                                f.release.server.url("/feed.json") + " answered with HTTP status 404";
    f.shell.run(
        [&](desktop::HeadlessApp& app) {
            // No feed yet: every check fails the same way.
            ASSERT_TRUE(eventually([&] { return f.release.requests() >= 3; }, 20s));
            EXPECT_EQ(f.warnings(), std::vector<std::string>{missing});

            // Then it works, and then it fails again: a new outage is worth a line.
            f.release.make_release("0.4.0", f.release.dir / "build-0.4.0");
            ASSERT_TRUE(eventually([&] { return f.offers() >= 1; }, 20s));
            fs::remove(f.release.site / "feed.json");
            const size_t before = f.release.requests();
            ASSERT_TRUE(eventually([&] { return f.release.requests() >= before + 3; }, 20s));
            app.lifecycle().exit(0);
        },
        f.options());
    EXPECT_EQ(f.warnings(), (std::vector<std::string>{missing, missing}));
}

}  // namespace
}  // namespace tw::test
