#pragma once

#include <string>
#include <string_view>

namespace tw::config {

// The prefix test the start routines and `set_remote_relay_url` apply: the
// bytes begin with "ws://" or "wss://", nothing trimmed or folded.
bool is_websocket_url(std::string_view url);

struct RelayUrlVerdict {
    std::string status;  // "pass", "warn" or "fail"
    std::string message;

    bool operator==(const RelayUrlVerdict&) const = default;
};

// How the diagnostics judge a relay URL. Never fails: anything malformed is
// a "fail" verdict.
RelayUrlVerdict relay_url_policy(std::string_view url);

}  // namespace tw::config
