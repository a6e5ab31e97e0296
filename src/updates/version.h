#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::updates {

// A semantic version: MAJOR.MINOR.PATCH, an optional pre-release after "-"
// and optional build metadata after "+", which takes no part in ordering.
struct Version {
    unsigned long long major = 0;
    unsigned long long minor = 0;
    unsigned long long patch = 0;
    std::vector<std::string> prerelease;
    std::string build;

    static std::optional<Version> parse(std::string_view text);
};

// Precedence: numbers first, then a version with a pre-release sorts before
// the same version without one; pre-release identifiers compare one by one,
// numeric ones as numbers and below alphanumeric ones, and a shorter list of
// equal leading identifiers sorts first.
std::strong_ordering compare(const Version& a, const Version& b);

// Whether a build at `running` is offered `offered`: only a newer version,
// and a release build (no pre-release part) only a release; a pre-release
// build is offered both.
bool is_offered(const Version& offered, const Version& running);

}  // namespace tw::updates
