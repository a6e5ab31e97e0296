/*
 * Judges relay URLs from their text alone, without connecting. `relay_url_policy` trims the ends,
 * cuts out scheme, authority and host in turn, and fails at the first part that does not fit; only
 * then does the scheme decide between warn and pass. The trimming helpers decode just enough UTF-8
 * to recognise Unicode white space.
 */
#include "config/relay_url_policy.h"

#include <cstdint>
#include <optional>

namespace tw::config {
namespace {

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one well-formed UTF-8 sequence of `length` bytes; none else can be
// white space, so malformed bytes simply stop the trimming.
std::optional<char32_t> decode(std::string_view s, size_t length) {
    if (s.size() < length) return std::nullopt;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    for (size_t i = 1; i < length; ++i)
        if ((b(i) & 0xC0) != 0x80) return std::nullopt;
    switch (length) {
        case 1: return b(0) < 0x80 ? std::optional<char32_t>(b(0)) : std::nullopt;
        case 2: return (b(0) & 0xE0) == 0xC0 ? std::optional<char32_t>(((b(0) & 0x1F) << 6) | (b(1) & 0x3F)) : std::nullopt;
        case 3:
            // U+3000 is E3 80 80: the lead byte gives 3, both continuation bytes give 0, and 3 <<
            // 12 is 0x3000.
            return (b(0) & 0xF0) == 0xE0
                       ? std::optional<char32_t>(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F))
                       : std::nullopt;
        default: return std::nullopt;  // no white space lies above U+FFFF
    }
}

// Byte length of a white-space character at the start (or end) of `s`.
size_t leading_space(std::string_view s) {
    for (size_t length = 1; length <= 3; ++length)
        if (auto c = decode(s, length); c && is_unicode_white_space(*c)) return length;
    return 0;
}

size_t trailing_space(std::string_view s) {
    // The bound on `s.size()` keeps the subtraction from wrapping. For U+00A0, bytes C2 A0, the
    // lone A0 is not ASCII and is rejected, then both bytes together decode.
    for (size_t length = 1; length <= 3 && length <= s.size(); ++length)
        if (auto c = decode(s.substr(s.size() - length), length); c && is_unicode_white_space(*c)) return length;
    return 0;
}

// Returns a view into the caller's text. Each loop ends at a length of 0, which is also the answer
// for an empty view.
std::string_view trim(std::string_view s) {
    while (size_t n = leading_space(s)) s.remove_prefix(n);
    while (size_t n = trailing_space(s)) s.remove_suffix(n);
    return s;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

bool is_websocket_url(std::string_view url) { return url.starts_with("ws://") || url.starts_with("wss://"); }

RelayUrlVerdict relay_url_policy(std::string_view url) {
    const auto invalid = [] {
        return RelayUrlVerdict{"fail", "Relay URL is invalid or contains unsupported credentials."};
    };

    std::string_view text = trim(url);
    while (text.ends_with('/')) text.remove_suffix(1);

    const size_t separator = text.find("://");
    if (separator == std::string_view::npos) return invalid();
    const std::string scheme = ascii_lower(text.substr(0, separator));
    if (scheme != "ws" && scheme != "wss" && scheme != "http" && scheme != "https") return invalid();

    const std::string_view rest = text.substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.find('@') != std::string_view::npos) return invalid();

    std::string_view host;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return invalid();
        // In `[::1]:8443` the closing bracket is at index 4, giving `::1`; cutting at the first
        // colon, as below, would leave `[`.
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (is_blank(host)) return invalid();

    if (scheme == "ws" || scheme == "http") return {"warn", "Use a secure wss:// Relay URL for remote connections."};
    return {"pass", "Secure remote Relay URL is accepted."};
}

}  // namespace tw::config
