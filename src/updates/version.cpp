/*
 * Parses semantic versions, orders them and decides which of them a running build is offered.
 * `Version::parse` cuts optional parts off the end, so that exactly three numbers must remain. It
 * refuses leading zeros in numeric parts, and `compare` relies on that when it orders numeric
 * identifiers as text. `is_offered` adds the pre-release rule to that order.
 */
#include "updates/version.h"

#include <charconv>

namespace tw::updates {
namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_identifier(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
        if (!ok) return false;
    }
    return true;
}

// A numeric part: digits without a leading zero, within 64 bits.
std::optional<unsigned long long> number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    unsigned long long value = 0;
    // A value above 64 bits is reported through `ec`, so 18446744073709551616 is refused and does
    // not wrap to 0.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and empty text gives one empty part. The
// parsers depend on this to refuse such input. The views point into `s`, which must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// By these rules "9" sorts before "10", and "10" before "alpha".
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        // Both are canonical (no leading zeros), so length orders them first.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::optional<Version> Version::parse(std::string_view text) {
    Version v;
    // Build metadata goes first because it may itself contain a "-": "1.0.0+a-b" has no
    // pre-release part.
    if (const size_t plus = text.find('+'); plus != std::string_view::npos) {
        const std::string_view build = text.substr(plus + 1);
        for (auto part : split(build, '.'))
            if (!is_identifier(part)) return std::nullopt;
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    // Only the first dash separates; later ones belong to an identifier, so "1.0.0-a-b" has the
    // single identifier "a-b".
    if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (!is_identifier(part)) return std::nullopt;
            // "1.0.0-01" is refused here, while "1.0.0-0a" passes because it is not purely
            // numeric.
            if (is_digits(part) && !number(part)) return std::nullopt;
            v.prerelease.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    const auto core = split(text, '.');
    if (core.size() != 3) return std::nullopt;
    const auto major = number(core[0]);
    const auto minor = number(core[1]);
    const auto patch = number(core[2]);
    if (!major || !minor || !patch) return std::nullopt;
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const size_t n = std::min(a.prerelease.size(), b.prerelease.size());
    for (size_t i = 0; i < n; ++i)
        if (auto c = compare_identifier(a.prerelease[i], b.prerelease[i]); c != 0) return c;
    return a.prerelease.size() <=> b.prerelease.size();
}

bool is_offered(const Version& offered, const Version& running) {
    if (compare(offered, running) <= 0) return false;
    // At 1.3.0-rc.1 both 1.3.0-rc.2 and 1.3.0 are offered; at 1.2.0 only the latter is.
    return offered.prerelease.empty() || !running.prerelease.empty();
}

}  // namespace tw::updates
