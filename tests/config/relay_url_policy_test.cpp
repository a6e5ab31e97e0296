#include "config/relay_url_policy.h"

#include <gtest/gtest.h>

namespace tw::config {
namespace {

struct PolicyCase {
    std::string url;
    std::string status;
};

void PrintTo(const PolicyCase& c, std::ostream* os) { *os << ::testing::PrintToString(c.url); }

class RelayUrlPolicy : public ::testing::TestWithParam<PolicyCase> {};

TEST_P(RelayUrlPolicy, JudgesTheUrl) {
    const auto& c = GetParam();
    const auto verdict = relay_url_policy(c.url);
    EXPECT_EQ(verdict.status, c.status);
    const std::string message = c.status == "pass"   ? "Secure remote Relay URL is accepted."
                                : c.status == "warn" ? "Use a secure wss:// Relay URL for remote connections."
                                                     : "Relay URL is invalid or contains unsupported credentials.";
    EXPECT_EQ(verdict.message, message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayUrlPolicy,
    ::testing::Values(
        PolicyCase{"wss://relay.example.com", "pass"}, PolicyCase{"https://relay.example.com/path", "pass"},
        PolicyCase{"ws://relay.example.com", "warn"}, PolicyCase{"http://relay.example.com", "warn"},
        PolicyCase{"ws://127.0.0.1:8080", "warn"}, PolicyCase{"ws://localhost", "warn"},
        PolicyCase{"  WSS://Relay.Example.com//  ", "pass"}, PolicyCase{"\t\u3000wss://relay.example\u00A0", "pass"},
        PolicyCase{"", "fail"}, PolicyCase{"relay.example.com", "fail"}, PolicyCase{"ftp://relay.example", "fail"},
        PolicyCase{"wss:/relay.example", "fail"}, PolicyCase{"wss://user:pass@relay.example", "fail"},
        PolicyCase{"wss://relay.example@evil", "fail"}, PolicyCase{"wss://relay.example/path@x", "pass"},
        PolicyCase{"wss://:443", "fail"}, PolicyCase{"wss://[::1", "fail"}, PolicyCase{"wss://[::1]:443", "pass"},
        PolicyCase{"wss://[]:443", "fail"}, PolicyCase{"wss://", "fail"}, PolicyCase{"wss:///path", "fail"},
        PolicyCase{"wss://" "/", "fail"}, PolicyCase{"wss:// :443", "fail"},
        PolicyCase{"wss://relay.example?token=a@b", "fail"}, PolicyCase{"wss://relay.example#frag", "pass"},
        PolicyCase{"wss\xFF://relay.example", "fail"}, PolicyCase{"\xFFwss://relay.example", "fail"},
        PolicyCase{"ws+unix://relay", "fail"}));

TEST(WebSocketPrefix, IsAByteForByteTest) {
    EXPECT_TRUE(is_websocket_url("ws://x"));
    EXPECT_TRUE(is_websocket_url("wss://x"));
    EXPECT_TRUE(is_websocket_url("ws://"));
    EXPECT_FALSE(is_websocket_url("WSS://x"));
    EXPECT_FALSE(is_websocket_url(" wss://x"));
    EXPECT_FALSE(is_websocket_url("https://x"));
    EXPECT_FALSE(is_websocket_url(""));
}

}  // namespace
}  // namespace tw::config
