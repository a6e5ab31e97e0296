#include "config/config_store.h"

#include "bridge/contract.h"

#include <gtest/gtest.h>

#include "../support/temp_dir.h"

namespace tw::config {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

class ConfigStore : public ::testing::Test {
protected:
    ConfigStore() {
        fs::create_directories(m_dir / "home");
        fs::create_directories(m_dir / "cwd");
        platform.home = m_dir / "home";
        platform.config_dir = m_dir / "home" / ".config";
        platform.current_dir = m_dir / "cwd";
    }

    fs::path config_file() const { return m_dir / "home" / ".config" / "tidewharf-host" / "config.json"; }
    fs::path daemon_config() const { return m_dir / "home" / ".tidewharf" / "daemon-config.json"; }

    TempDir m_dir;
    os::Platform platform;
};

TEST_F(ConfigStore, PathIsInTheConfigDirectoryWhichItCreates) {
    EXPECT_EQ(config_path(platform), config_file());
    EXPECT_TRUE(fs::is_directory(config_file().parent_path()));
}

TEST_F(ConfigStore, TheHostsOtherFilesFollowTheConfigurationsRule) {
    EXPECT_EQ(host_file_path(platform, "announced-update"), config_file().parent_path() / "announced-update");
    platform.home.reset();
    platform.config_dir.reset();
    EXPECT_EQ(host_file_path(platform, "announced-update"), m_dir / "cwd" / "tidewharf-host-announced-update");
}

TEST_F(ConfigStore, NothingOnDiskGivesDefaultsAndWritesNoFile) {
    EXPECT_EQ(load_config(platform), AppConfig{});
    EXPECT_FALSE(fs::exists(config_file()));
}

struct SeedCase {
    const char* name;
    std::string daemon_config;
    std::string relay_url;
    bool setup_completed;
};

void PrintTo(const SeedCase& c, std::ostream* os) { *os << c.name; }

class RelayUrlSeeding : public ConfigStore, public ::testing::WithParamInterface<SeedCase> {};

TEST_P(RelayUrlSeeding, TakesAStringRelayUrlAndNothingElse) {
    write_text(daemon_config(), GetParam().daemon_config);
    const AppConfig config = load_config(platform);
    EXPECT_EQ(config.remote_relay_url, GetParam().relay_url);
    EXPECT_EQ(config.setup_completed, GetParam().setup_completed);
    EXPECT_FALSE(fs::exists(config_file()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayUrlSeeding,
    ::testing::Values(SeedCase{"string", R"({"relayUrl": "wss://relay.example", "other": 1})", "wss://relay.example", true},
                      SeedCase{"kept as written", R"({"relayUrl": "  not a url "})", "  not a url ", true},
                      SeedCase{"empty string", R"({"relayUrl": ""})", "", true},
                      SeedCase{"number", R"({"relayUrl": 42})", "", false},
                      SeedCase{"null", R"({"relayUrl": null})", "", false},
                      SeedCase{"missing", R"({"relay": "wss://x"})", "", false},
                      SeedCase{"array", R"(["wss://x"])", "", false}, SeedCase{"not json", "relayUrl=wss://x", "", false}));

TEST_F(ConfigStore, AUsableFileWinsOverTheBridgeConfiguration) {
    write_text(config_file(), R"({"remote_relay_url": "wss://mine.example"})");
    write_text(daemon_config(), R"({"relayUrl": "wss://bridge.example"})");
    const AppConfig config = load_config(platform);
    EXPECT_EQ(config.remote_relay_url, "wss://mine.example");
    EXPECT_FALSE(config.setup_completed);
}

TEST_F(ConfigStore, AnUnusableFileFallsBackToSeededDefaults) {
    write_text(config_file(), R"({"auto_start": "yes", "start_minimized": true})");
    write_text(daemon_config(), R"({"relayUrl": "wss://bridge.example"})");
    AppConfig expected;
    expected.remote_relay_url = "wss://bridge.example";
    expected.setup_completed = true;
    EXPECT_EQ(load_config(platform), expected);
}

TEST_F(ConfigStore, DeviceStateDirectoryComesFromTheEnvironmentWhenSet) {
    write_text(daemon_config(), R"({"relayUrl": "wss://home.example"})");
    write_text(m_dir / "state" / "daemon-config.json", R"({"relayUrl": "wss://state.example"})");
    platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", (m_dir / "state").string());
    EXPECT_EQ(load_config(platform).remote_relay_url, "wss://state.example");
}

TEST_F(ConfigStore, SaveThenLoadRoundTripsAndDropsUnknownKeys) {
    write_text(config_file(), R"({"remote_relay_url": "wss://a.example", "theme": "dark"})");
    AppConfig config = load_config(platform);
    config.launch_at_startup = true;
    ASSERT_TRUE(save_config(platform, config).ok());
    EXPECT_EQ(read_text(config_file()).find("theme"), std::string::npos);
    EXPECT_EQ(load_config(platform), config);
}

TEST_F(ConfigStore, WithoutAHomeTheFileLivesInTheCurrentDirectory) {
    platform.home.reset();
    platform.config_dir.reset();
    const fs::path fallback = m_dir / "cwd" / "tidewharf-host-config.json";
    EXPECT_EQ(config_path(platform), fallback);

    write_text(fallback, R"({"start_minimized": true})");
    EXPECT_TRUE(load_config(platform).start_minimized);

    AppConfig config;
    config.log_level = "debug";
    ASSERT_TRUE(save_config(platform, config).ok());
    EXPECT_EQ(read_text(fallback), to_file_text(config));
    EXPECT_FALSE(fs::exists(m_dir / "home" / ".config"));
}

TEST_F(ConfigStore, DeviceStateDirectoryRule) {
    EXPECT_EQ(bridge::mac_bridge_state_dir(platform), m_dir / "home" / ".tidewharf");
    platform.home.reset();
    EXPECT_EQ(bridge::mac_bridge_state_dir(platform), fs::path(".tidewharf"));
    // Set but empty is still "set": the working directory, unchanged.
    platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", "");
    EXPECT_EQ(bridge::mac_bridge_state_dir(platform), fs::path(""));
    platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", "relative/state");
    EXPECT_EQ(bridge::mac_bridge_state_dir(platform), fs::path("relative/state"));
}

}  // namespace
}  // namespace tw::config
