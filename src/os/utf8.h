#pragma once

#include <string>
#include <string_view>

namespace tw::os {

// Text from children and from paths may hold any bytes. JSON needs UTF-8, so
// every invalid sequence becomes U+FFFD, one replacement per maximal invalid
// subpart, as the Unicode standard recommends.
std::string to_valid_utf8(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// `text` without the ASCII white space at both ends.
std::string trim_whitespace(std::string_view text);

}  // namespace tw::os
