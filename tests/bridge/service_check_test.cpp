#include "bridge/service_check.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"
#include "bridge/contract.h"

namespace tw::bridge {
namespace {

using test::TempDir;
using test::write_script;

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

}  // namespace
}  // namespace tw::bridge
