#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "os/json.h"

namespace tw::hostctl {

// What a request line says about the answer it wants: the command's name
// (`invoke`, when it is a string) and the `id`, each when the line has it.
struct RequestHeader {
    std::optional<std::string> name;
    std::optional<Json> id;
};

// The header of `line`, read as far as the line parses, so that a refusal
// can still say which request it refuses. Text that is not Unicode (a lone
// surrogate escape, bytes that are not UTF-8) is read as U+FFFD; members
// after a syntax error are not seen, nor an `id` nested deeper than
// `max_json_depth`.
RequestHeader request_header(std::string_view line);

// `line` with every \u escape of a surrogate that lacks its pair replaced by
// \ufffd, or nothing when it holds none. The JSON parser refuses such an
// escape, as it cannot become UTF-8.
std::optional<std::string> without_lone_surrogates(std::string_view line);

}  // namespace tw::hostctl
