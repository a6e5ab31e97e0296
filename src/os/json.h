#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tw {

// Host records keep their members in the order they are declared.
using Json = nlohmann::ordered_json;

// Compact text of a value. Strings from outside were made valid UTF-8 before
// they got here; should one slip through, it is replaced rather than thrown.
inline std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Deeper documents than this are refused wherever JSON comes from outside:
// copying, printing and comparing a value recurse once per level, so a
// document nested a hundred thousand levels deep would overflow the stack.
inline constexpr size_t max_json_depth = 128;

// True when no array or object in `text` is nested deeper than `max_depth`.
// Brackets inside strings do not count. Text that is not JSON may pass; the
// parser rejects it afterwards.
bool within_nesting_limit(std::string_view text, size_t max_depth = max_json_depth);

// Parses one JSON document from outside: the value, or a discarded value
// when the text is not exactly one JSON value or is nested too deeply.
template <class J>
J parse_outside_json(std::string_view text) {
    if (!within_nesting_limit(text)) return J(J::value_t::discarded);
    return J::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace tw
