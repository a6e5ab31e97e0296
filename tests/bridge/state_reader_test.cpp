/*
 * Checks how the bridge's status is put together from launchctl's answer, three JSON files and the
 * time. The first tests call the parser, `status_from_files` and `to_json` directly, with the
 * running flag and the time as plain arguments. The `BridgeStatusOnDisk` tests then go through
 * `mac_bridge_status`, with real files, a scripted launchctl and a clock that the test sets.
 * Unreadable JSON becomes null, which `status_from_files` treats like a file that says nothing.
 */
#include "bridge/state_reader.h"


#include <gtest/gtest.h>

#include "../support/fixed_clock.h"
#include "../support/temp_dir.h"
#include "bridge/contract.h"

namespace tw::bridge {
namespace {

using test::TempDir;
using test::write_script;
using test::write_text;

// The tests' present, in milliseconds. Most expiry times below are placed just before or after it.
constexpr int64_t now_ms = 1'800'000'000'000;

StateJson parse(const char* text) { return parse_state_text(text); }

// White space around the value is accepted. A second value, trailing text, a byte order mark or an
// invalid UTF-8 byte inside a string makes the whole text read as null, with no partial result.
TEST(StateText, OnlyOneWholeJsonValueReads) {
    EXPECT_EQ(parse(" {\"relayUrl\": \"ws://a\"} \n"), StateJson({{"relayUrl", "ws://a"}}));
    EXPECT_EQ(parse("[1, 2]"), StateJson({1, 2}));
    for (const char* unreadable : {"{\"relayUrl\": \"ws://a\"} x", "{\"a\":1}{}", "", "{", "\xEF\xBB\xBF{}",
                                   "{\"a\":\"\xff\"}", "nul"})
        EXPECT_TRUE(parse(unreadable).is_null()) << unreadable;
    // The text is well formed, so only its 200 nested arrays can make it unreadable.
    const std::string deep = "{\"pairingPayload\":" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_TRUE(parse_state_text(deep).is_null());
}

// The decision table: whether the service runs and what bridge-status.json
// says decide the state words and the phone flag.
TEST(StatusFromFiles, DecisionTable) {
    struct Case {
        bool running;
        const char* bridge_status;
        const char* state;
        const char* relay;
        bool phone;
    };
    // A stopped service overrides whatever the file says. While it runs, "connectionStatus" must
    // match "connected" in exact case for the relay to count, and the phone flag must be the JSON
    // value true, not "true" or 1. The state is "connected" only when both hold. An array in place
    // of the object gives the same result as no information.
    const Case cases[] = {
        {false, R"({"connectionStatus":"connected","phone_connected":true})", "stopped", "external", false},
        {true, R"({"connectionStatus":"connecting","phone_connected":true})", "waiting_for_connection", "external",
         false},
        {true, R"({"connectionStatus":"Connected","phone_connected":true})", "waiting_for_connection", "external",
         false},
        {true, R"({"connectionStatus":"connected","phone_connected":false})", "waiting_for_connection", "connected",
         false},
        {true, R"({"connectionStatus":"connected","phone_connected":"true"})", "waiting_for_connection",
         "connected", false},
        {true, R"({"connectionStatus":"connected","phone_connected":1})", "waiting_for_connection", "connected",
         false},
        {true, R"({"connectionStatus":"connected","phone_connected":true})", "connected", "connected", true},
        {true, "[]", "waiting_for_connection", "external", false},
    };
    for (const auto& c : cases) {
        // The null arguments stand for a daemon configuration and a pairing session that could not
        // be read.
        const auto status = status_from_files(c.running, nullptr, parse(c.bridge_status), nullptr, now_ms);
        EXPECT_EQ(status.state, c.state) << c.bridge_status;
        EXPECT_EQ(status.relay, c.relay) << c.bridge_status;
        EXPECT_EQ(status.bridge, c.running ? "running" : "stopped");
        EXPECT_EQ(status.phone_connected, c.phone) << c.bridge_status;
        EXPECT_EQ(status.relay_mode, "remote");
        EXPECT_EQ(status.network, "");
    }
}

TEST(StatusFromFiles, PayloadOnlyWhileRunningAndFresh) {
    struct Case {
        bool running;
        std::string expires_at;
        bool shown;
    };
    const std::string now = std::to_string(now_ms);
    // The expiry must be an integer within signed 64 bits and later than now. 1.9e12 lies in the
    // future but is a float, so nothing is shown; 9223372036854775807 is the largest value that
    // still works.
    const Case cases[] = {
        {true, std::to_string(now_ms + 1), true},
        {true, now, false},  // expiring this very millisecond is expired
        {true, std::to_string(now_ms - 1), false},
        {false, std::to_string(now_ms + 60000), false},
        {true, "1.9e12", false},  // a float gives no expiry at all
        {true, "\"" + std::to_string(now_ms + 1) + "\"", false},
        {true, "18446744073709551615", false},  // beyond a signed 64-bit value
        {true, "9223372036854775807", true},
        {true, "null", false},
    };
    for (const auto& c : cases) {
        // The expiry is pasted in as raw JSON text, which lets a case supply a number, a quoted
        // string or null.
        const auto session = parse_state_text(R"({"pairingCode":"123456","pairingPayload":{"expiresAt":)" +
                                              c.expires_at + "}}");
        const auto status = status_from_files(c.running, nullptr, nullptr, session, now_ms);
        EXPECT_EQ(status.pairing_payload.has_value(), c.shown) << c.expires_at;
        // The code shares the payload's fate: a code whose payload is expired or missing is not
        // shown either.
        EXPECT_EQ(status.pairing_code.has_value(), c.shown) << c.expires_at;
        if (c.shown) {
            EXPECT_EQ(status.pairing_code, "123456");
        }
    }
    const auto no_payload = status_from_files(true, nullptr, nullptr, parse(R"({"pairingCode":"1"})"), now_ms);
    EXPECT_FALSE(no_payload.pairing_code);
}

TEST(StatusFromFiles, PayloadIsWrittenBackCanonically) {
    const std::string expires = std::to_string(now_ms + 1000);
    // In this raw string the \n after 桥 is a JSON escape, while the line break before "expiresAt"
    // is mere white space between members.
    const auto session = parse_state_text(R"({"pairingPayload": {"z": 1, "a": {"y": true, "b": null}, "k": "桥\n",
        "expiresAt": )" + expires + R"(}, "pairingCode": 42})");
    const auto status = status_from_files(true, nullptr, nullptr, session, now_ms);
    // Keys are sorted at both levels and white space is gone, but 桥 stays as it is and the line
    // break is written as an escape again.
    EXPECT_EQ(status.pairing_payload, R"({"a":{"b":null,"y":true},"expiresAt":)" + expires + R"(,"k":"桥\n","z":1})");
    EXPECT_FALSE(status.pairing_code);  // a number is not a code
}

TEST(StatusFromFiles, RelayUrlFromDaemonConfigWhenAString) {
    // The service is stopped here, so the address does not depend on it running. A value that is
    // not a string gives an empty address, as the next check shows.
    EXPECT_EQ(status_from_files(false, parse(R"({"relayUrl":"wss://r.example/relay"})"), nullptr, nullptr, now_ms)
                  .relay_url,
              "wss://r.example/relay");
    EXPECT_EQ(status_from_files(true, parse(R"({"relayUrl":7})"), nullptr, nullptr, now_ms).relay_url, "");
}

TEST(AppStatusJson, EveryMemberInOrderWithNulls) {
    AppStatus status;
    // Comparing the dumped text also pins the order of the members. A default `AppStatus`
    // describes a stopped bridge.
    EXPECT_EQ(to_json(status).dump(),
              R"({"state":"stopped","relay_mode":"remote","relay":"external","bridge":"stopped","network":"",)"
              R"("relay_url":"","pairing_payload":null,"pairing_code":null,"phone_connected":false})");
    status.pairing_payload = R"({"a":1})";
    status.pairing_code = "9";
    // The payload stays a JSON string that contains JSON; it is not unpacked into an object.
    EXPECT_EQ(to_json(status)["pairing_payload"], R"({"a":1})");
    EXPECT_EQ(to_json(status)["pairing_code"], "9");
}

// The whole reader on disk: launchctl on PATH, the files in the state
// directory, the time from the clock.
class BridgeStatusOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        platform.env.set("PATH", (dir / "bin").string());
        platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", (dir / "state").string());
        platform.clock = clock;
        // The script prints a separate file, so a test can switch the service on or off by
        // rewriting that file alone. `cat` is named by its full path because PATH leads only to
        // the temporary folder.
        write_script(dir / "bin" / "launchctl", "#!/bin/sh\nexec /bin/cat '" + (dir / "bin" / "list").string() + "'\n");
    }
    // When not running, the listing is empty but launchctl still succeeds, so "stopped" comes from
    // the missing line and not from a failed call.
    void set_running(bool running) {
        write_text(dir / "bin" / "list", running ? "PID\tStatus\tLabel\n31\t0\tio.tidewharf.bridge\n" : "");
    }

    TempDir dir;
    // The platform holds the same clock object, so setting it in a test moves the time that the
    // reader sees.
    std::shared_ptr<test::FixedClock> clock = std::make_shared<test::FixedClock>(now_ms);
    os::Platform platform;
};

TEST_F(BridgeStatusOnDisk, ReadsTheThreeFilesWithTheClock) {
    write_text(dir / "state" / daemon_config_file, R"({"relayUrl":"ws://127.0.0.1:9/"} )");
    write_text(dir / "state" / bridge_status_file, R"({"connectionStatus":"connected","phone_connected":false})");
    write_text(dir / "state" / pairing_session_file,
               R"({"pairingCode":"654321","pairingPayload":{"expiresAt":)" + std::to_string(now_ms + 5) + "}}");
    set_running(true);
    auto status = mac_bridge_status(platform);
    // The relay is connected but the phone is not, so the state keeps waiting.
    EXPECT_EQ(status.state, "waiting_for_connection");
    EXPECT_EQ(status.relay, "connected");
    EXPECT_EQ(status.relay_url, "ws://127.0.0.1:9/");
    EXPECT_EQ(status.pairing_code, "654321");

    // The files are unchanged; only the time has reached the expiry, and that alone hides the
    // payload.
    clock->set(now_ms + 5);
    EXPECT_FALSE(mac_bridge_status(platform).pairing_payload);

    set_running(false);
    status = mac_bridge_status(platform);
    EXPECT_EQ(status.state, "stopped");
    // The address is still read from disk after the service has stopped.
    EXPECT_EQ(status.relay_url, "ws://127.0.0.1:9/");
}

TEST_F(BridgeStatusOnDisk, StrayTextAfterTheValueMakesTheFileEmpty) {
    // The object itself is valid and holds an address, so the single "x" after it is what empties
    // the result.
    write_text(dir / "state" / daemon_config_file, R"({"relayUrl":"ws://a"}x)");
    set_running(true);
    EXPECT_EQ(mac_bridge_status(platform).relay_url, "");
}

TEST_F(BridgeStatusOnDisk, EmptyStateDirMeansTheWorkingDirectory) {
    platform.env.set("TIDEWHARF_DEVICE_STATE_DIR", "");
    write_text(dir / "cwd" / daemon_config_file, R"({"relayUrl":"ws://here"})");
    // The working directory belongs to the whole process, so it is put back right after the one
    // call that needs it, before the result is checked.
    const auto previous = fs::current_path();
    fs::current_path(dir / "cwd");
    const auto status = mac_bridge_status(platform);
    fs::current_path(previous);
    EXPECT_EQ(status.relay_url, "ws://here");
}

}  // namespace
}  // namespace tw::bridge
