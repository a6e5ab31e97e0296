/*
 * Checks how a running bridge service is recognised in launchctl's listing, and which launchctl is
 * asked. The table passes listings straight to the parser; the fixtures put shell scripts in
 * launchctl's place, on PATH or in a packaged tree beside the executable. Several tests change
 * those files step by step, so their later checks depend on the earlier steps.
 */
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
        std::optional<std::uint32_t> pid;  // nothing: not running
    };
    // The first field must be a decimal number that fits 32 bits, with an optional plus sign and
    // leading zeros allowed: "0007" reads as 7, and 4294967295 is the largest accepted. The last
    // field must equal the label exactly. What stands between them is not examined, so an invalid
    // byte there does no harm. A line that fails is skipped and the search goes on.
    const Case cases[] = {
        {"PID\tStatus\tLabel\n412\t0\tio.tidewharf.bridge\n", 412},
        {"-\t0\tio.tidewharf.bridge\n", std::nullopt},  // loaded, not running
        {"412\t0\tio.tidewharf.bridge.helper\n", std::nullopt},
        {"412\t0\tx.io.tidewharf.bridge\n", std::nullopt},
        {"+412\t0\tio.tidewharf.bridge\r\n", 412},
        {"  0007   -9   io.tidewharf.bridge  \n", 7},
        {"4294967295\t0\tio.tidewharf.bridge", 4294967295u},
        {"4294967296\t0\tio.tidewharf.bridge", std::nullopt},  // not a 32-bit process id
        {"99999999999999999999999\t0\tio.tidewharf.bridge", std::nullopt},
        {"+\t0\tio.tidewharf.bridge", std::nullopt},
        {"-412\t0\tio.tidewharf.bridge", std::nullopt},
        {"41a\t0\tio.tidewharf.bridge", std::nullopt},
        {"io.tidewharf.bridge\n", std::nullopt},
        {"1\t0\tother\n2\t0\tio.tidewharf.bridge\n", 2},
        // The first line that names it with a process id.
        {"-\t0\tio.tidewharf.bridge\n31\t0\tio.tidewharf.bridge\n32\t0\tio.tidewharf.bridge\n", 31},
        {"\xff\xfe 1 \xff io.tidewharf.bridge\n", std::nullopt},
        {"5 \xff io.tidewharf.bridge\n", 5},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(launchctl_list_pid(c.output, bridge_service_label), c.pid) << c.output;
    }
}

class ServiceCheck : public ::testing::Test {
protected:
    // PATH holds only the temporary folder, so the machine's real launchctl cannot answer in a
    // test's place.
    void SetUp() override { platform.env.set("PATH", (dir / "bin").string()); }
    void fake_launchctl(const std::string& body) { write_script(dir / "bin" / "launchctl", "#!/bin/sh\n" + body); }

    TempDir dir;
    os::Platform platform;
};

TEST_F(ServiceCheck, AsksLaunchctlListOnTheHostsPath) {
    // The script exits with 3 unless its arguments are exactly "list", so a different call would
    // read as not running.
    fake_launchctl("[ \"$*\" = list ] || exit 3\nprintf 'PID\\tStatus\\tLabel\\n77\\t0\\tio.tidewharf.bridge\\n'\n");
    EXPECT_TRUE(mac_bridge_service_running(platform));
    EXPECT_EQ(mac_bridge_service_pid(platform), 77u);
}

TEST_F(ServiceCheck, FailingOrMissingLaunchctlMeansNotRunning) {
    EXPECT_FALSE(mac_bridge_service_running(platform));  // none on PATH
    // The listing names the service with a process id, but the failing exit status makes the
    // output count for nothing.
    fake_launchctl("printf '77\\t0\\tio.tidewharf.bridge\\n'\nexit 1\n");
    EXPECT_FALSE(mac_bridge_service_running(platform));
    EXPECT_EQ(mac_bridge_service_pid(platform), std::nullopt);
}

// An installation laid out as the package lays it out: the executable in
// `app`, the packaged component tree beside it.
class PackagedServiceCheck : public ServiceCheck {
protected:
    void SetUp() override {
        ServiceCheck::SetUp();
        platform.executable = app / "tidewharf-host";
        // These two files are what makes the folder a complete component tree; a later test
        // removes one to show that the packaged launchctl then no longer counts.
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
    // The one on PATH is chosen because it exists. When it fails, the packaged one, which would
    // report the service as running, is not asked instead.
    EXPECT_EQ(launchctl_program(platform), dir / "bin" / "launchctl");
    EXPECT_FALSE(mac_bridge_service_running(platform));
}

TEST_F(PackagedServiceCheck, PackagedOneCountsOnlyAsAnExecutableFileInACompleteTree) {
    EXPECT_EQ(launchctl_program(platform), std::nullopt);  // the package has none

    write_text(packaged, "#!/bin/sh\nprintf '78\\t0\\tio.tidewharf.bridge\\n'\n");
    // The content would answer correctly, so the missing execute permission is the only thing that
    // can rule the file out.
    fs::permissions(packaged, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(launchctl_program(platform), std::nullopt);
    EXPECT_FALSE(mac_bridge_service_running(platform));

    // The file becomes executable again first, which leaves the incomplete tree as the only reason
    // for the refusals below.
    packaged_launchctl("printf '78\\t0\\tio.tidewharf.bridge\\n'\n");
    fs::remove(app / "bundled" / "relay" / "server.js");  // no packaged tree any more
    EXPECT_EQ(launchctl_program(platform), std::nullopt);
    EXPECT_FALSE(mac_bridge_service_running(platform));
}

}  // namespace
}  // namespace tw::bridge
