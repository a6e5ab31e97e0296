/*
 * Holds one line of the log and turns it into a JSON object whose four keys match the field names.
 */
#pragma once

#include <string>

#include "os/json.h"

namespace tw::shell {

struct LogEntry {
    std::string timestamp;  // local "%H:%M:%S"
    std::string source;
    std::string level;
    std::string message;

    bool operator==(const LogEntry&) const = default;
};

inline Json to_json(const LogEntry& entry) {
    Json out = Json::object();
    out["timestamp"] = entry.timestamp;
    out["source"] = entry.source;
    out["level"] = entry.level;
    out["message"] = entry.message;
    return out;
}

}  // namespace tw::shell
