#pragma once

#include <nlohmann/json.hpp>

namespace tw {

// Host records keep their members in the order they are declared.
using Json = nlohmann::ordered_json;

// Compact text of a value. Strings from outside were made valid UTF-8 before
// they got here; should one slip through, it is replaced rather than thrown.
inline std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tw
