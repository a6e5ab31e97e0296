/*
 * Walks bytes from the front, one UTF-8 sequence at a time, to check or repair them. Both walks
 * share one step, which gives the length of a valid sequence or else how many bytes to skip. That
 * skip is at least one, so a walk over bad input still ends. Trimming is separate and knows only
 * bytes.
 */
#include "os/utf8.h"

namespace tw::os {
namespace {

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the
// number of bytes forming the maximal invalid subpart.
size_t valid_sequence_length(std::string_view s, size_t i, size_t& bad) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    bad = 1;
    if (lead < 0x80) return 1;

    // `need` counts the bytes after the lead. `lo` and `hi` narrow only the first of them, which
    // is enough to refuse overlong forms: in E0 80 80 the 80 is below A0, so `bad` stays 1.
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    for (size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            bad = k;
            return 0;
        }
        const unsigned char c = byte(i + k);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (c < min || c > max) {
            // The offending byte is left out, as it may start a sequence itself: E2 82 41 gives 2,
            // and the 41 survives as "A".
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = valid_sequence_length(bytes, i, bad);
        if (n > 0) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            i += bad;
        }
    }
    return out;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        size_t bad = 0;
        const size_t n = valid_sequence_length(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string trim_whitespace(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const size_t begin = text.find_first_not_of(space);
    // Without this, `substr` would throw on text that is empty or all white space.
    if (begin == std::string_view::npos) return {};
    return std::string(text.substr(begin, text.find_last_not_of(space) - begin + 1));
}

}  // namespace tw::os
