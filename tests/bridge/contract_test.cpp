/*
 * Checks the service label derived from an application identifier and the order of sources for the
 * state folder.
 */
#include "bridge/contract.h"

#include <gtest/gtest.h>

namespace tw::bridge {
namespace {

TEST(ServiceLabel, ReplacesTheLastComponentOfTheIdentifier) {
    EXPECT_EQ(bridge_service_label, "io.tidewharf.bridge");
    EXPECT_EQ(service_label("com.example.deep.App"), "com.example.deep.bridge");
    // Without a dot the whole identifier is the last component.
    EXPECT_EQ(service_label("single"), "bridge");
}

TEST(StateDir, EnvironmentThenHomeThenRelative) {
    os::Platform platform;
    platform.home = "/home/u";
    EXPECT_EQ(mac_bridge_state_dir(platform), fs::path("/home/u/.tidewharf"));
    // The variable wins over the home folder and is used as given, even when relative.
    platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", "rel/state");
    EXPECT_EQ(mac_bridge_state_dir(platform), fs::path("rel/state"));
    // Empty means the working directory: file names join to bare names.
    platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", "");
    EXPECT_EQ(mac_bridge_state_dir(platform) / daemon_config_file, fs::path("daemon-config.json"));
    platform.env.unset("TIDEWHARF_DEVICE_STATE_DIR");
    platform.home.reset();
    EXPECT_EQ(mac_bridge_state_dir(platform), fs::path(".tidewharf"));
}

}  // namespace
}  // namespace tw::bridge
