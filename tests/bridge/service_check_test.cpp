#include "bridge/service_check.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "bridge/contract.h"

namespace tw::bridge {
namespace {

using test::TempDir;
using test::write_script;
using test::write_text;

TEST(LaunchctlList, RunningNeedsAProcessIdFirstAndTheExactLabelLast) {
    struct Case {
        const char* output;
        bool running;
    };
    const Case cases[] = {
        {"PID\tStatus\tLabel\n412\t0\tio.tidewharf.bridge\n", true},
        {"-\t0\tio.tidewharf.bridge\n", false},  // loaded, not running
        {"412\t0\tio.tidewharf.bridge.helper\n", false},
        {"412\t0\tx.io.tidewharf.bridge\n", false},
        {"+412\t0\tio.tidewharf.bridge\r\n", true},
        {"  0007   -9   io.tidewharf.bridge  \n", true},
        {"4294967295\t0\tio.tidewharf.bridge", true},
        {"4294967296\t0\tio.tidewharf.bridge", false},  // not a 32-bit process id
        {"99999999999999999999999\t0\tio.tidewharf.bridge", false},
        {"+\t0\tio.tidewharf.bridge", false},
        {"-412\t0\tio.tidewharf.bridge", false},
        {"41a\t0\tio.tidewharf.bridge", false},
        {"io.tidewharf.bridge\n", false},
        {"1\t0\tother\n2\t0\tio.tidewharf.bridge\n", true},
        {"\xff\xfe 1 \xff io.tidewharf.bridge\n", false},
        {"5 \xff io.tidewharf.bridge\n", true},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launchctl_list_shows_running(c.output, bridge_service_label), c.running) << c.output;
}

class ServiceCheck : public ::testing::Test {
protected:
    void SetUp() override { platform.env.set("PATH", (dir / "bin").string()); }
    void fake_launchctl(const std::string& body) { write_script(dir / "bin" / "launchctl", "#!/bin/sh\n" + body); }

    TempDir dir;
    os::Platform platform;
};

TEST_F(ServiceCheck, AsksLaunchctlListOnTheHostsPath) {
    fake_launchctl("[ \"$*\" = list ] || exit 3\nprintf 'PID\\tStatus\\tLabel\\n77\\t0\\tio.tidewharf.bridge\\n'\n");
    EXPECT_TRUE(mac_bridge_service_running(platform));
}

TEST_F(ServiceCheck, FailingOrMissingLaunchctlMeansNotRunning) {
    EXPECT_FALSE(mac_bridge_service_running(platform));  // none on PATH
    fake_launchctl("printf '77\\t0\\tio.tidewharf.bridge\\n'\nexit 1\n");
    EXPECT_FALSE(mac_bridge_service_running(platform));
}

// An installation laid out as the package lays it out: the executable in
// `app`, the packaged component tree beside it.
class PackagedServiceCheck : public ServiceCheck {
protected:
    void SetUp() override {
        ServiceCheck::SetUp();
        platform.executable = app / "tidewharf-host";
        write_text(app / "bundled" / "relay" / "server.js", "");
        write_text(app / "bundled" / "tidewharf-bridge" / "bin" / "tidewharf.js", "");
    }
    void packaged_launchctl(const std::string& body) { write_script(packaged, "#!/bin/sh\n" + body); }

    fs::path app = dir / "app";
    fs::path packaged = app / "bundled" / "bin" / "launchctl";
};

TEST_F(PackagedServiceCheck, WithoutLaunchctlOnPathThePackagedOneAnswers) {
    packaged_launchctl("[ \"$*\" = list ] || exit 3\nprintf '78\\t0\\tio.tidewharf.bridge\\n'\n");
    EXPECT_EQ(launchctl_program(platform), packaged);
    EXPECT_TRUE(mac_bridge_service_running(platform));

    // The machine's own, on PATH, comes first.
    fake_launchctl("exit 1\n");
    EXPECT_EQ(launchctl_program(platform), dir / "bin" / "launchctl");
    EXPECT_FALSE(mac_bridge_service_running(platform));
}

TEST_F(PackagedServiceCheck, PackagedOneCountsOnlyAsAnExecutableFileInACompleteTree) {
    EXPECT_EQ(launchctl_program(platform), std::nullopt);  // the package has none

    write_text(packaged, "#!/bin/sh\nprintf '78\\t0\\tio.tidewharf.bridge\\n'\n");
    fs::permissions(packaged, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(launchctl_program(platform), std::nullopt);
    EXPECT_FALSE(mac_bridge_service_running(platform));

    packaged_launchctl("printf '78\\t0\\tio.tidewharf.bridge\\n'\n");
    fs::remove(app / "bundled" / "relay" / "server.js");  // no packaged tree any more
    EXPECT_EQ(launchctl_program(platform), std::nullopt);
    EXPECT_FALSE(mac_bridge_service_running(platform));
}

}  // namespace
}  // namespace tw::bridge
