/*
 * Turns the text of an update feed into a FeedRelease for one platform. parse_feed checks the size
 * and the JSON shape, reads the release's own members, then looks up the target's entry and
 * decodes its signature text. The string helpers return an error that names the wrong member, and
 * the first error ends the parse. DateTime::parse_rfc3339 reads the publication date strictly, and
 * display_text writes such a date out again with its own offset.
 */
#include "updates/feed.h"

#include <sodium.h>

#include <cstdio>

#include "os/json.h"
#include "updates/installed_files.h"

namespace tw::updates {
namespace {

using Doc = nlohmann::json;

// Reads exactly `count` ASCII digits, with no sign or space allowed. It checks the bounds itself
// and leaves `out` alone on failure.
bool digits(std::string_view s, size_t at, size_t count, int& out) {
    if (at + count > s.size()) return false;
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    out = value;
    return true;
}

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// An optional string member: absent and null both read as nothing.
Result<std::optional<std::string>> optional_string(const Doc& object, const char* key, const char* where) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return fail(std::string(where) + "\"" + key + "\" must be a string");
    return std::optional<std::string>(it->get<std::string>());
}

// Unlike optional_string, null is an error here, just like a missing member.
Result<std::string> required_string(const Doc& object, const char* key, const char* where) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return fail(std::string(where) + "\"" + key + "\" must be a string");
    return it->get<std::string>();
}

Result<std::vector<std::string>> optional_names(const Doc& object, const char* key, const char* where) {
    const auto it = object.find(key);
    std::vector<std::string> names;
    if (it == object.end() || it->is_null()) return names;
    // One unacceptable name rejects the whole list, so a caller never works with part of it.
    const Error wrong = fail(std::string(where) + "\"" + key + "\" must be a list of file names");
    if (!it->is_array()) return wrong;
    for (const auto& name : *it) {
        if (!name.is_string() || !is_entry_name(name.get<std::string>())) return wrong;
        names.push_back(name.get<std::string>());
    }
    return names;
}

}  // namespace

std::optional<DateTime> DateTime::parse_rfc3339(std::string_view s) {
    DateTime t;
    // The order matters: the length test precedes the first direct index. The shortest valid text
    // has 20 characters, 19 up to the seconds plus "Z".
    if (!digits(s, 0, 4, t.year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, t.month) || s[7] != '-' ||
        !digits(s, 8, 2, t.day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, t.hour) ||
        s[13] != ':' || !digits(s, 14, 2, t.minute) || s[16] != ':' || !digits(s, 17, 2, t.second))
        return std::nullopt;
    // The month is tested before days_in_month uses it. A leap second, written as 60, is refused.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59)
        return std::nullopt;
    size_t at = 19;
    if (s[at] == '.') {
        ++at;
        const size_t start = at;
        uint32_t nanos = 0;
        size_t used = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            // Digits beyond nanoseconds are read and dropped.
            if (used < 9) {
                nanos = nanos * 10 + static_cast<uint32_t>(s[at] - '0');
                ++used;
            }
            ++at;
        }
        // A point needs at least one digit after it.
        if (at == start) return std::nullopt;
        // Scales a short fraction to nanoseconds: ".25" gives 25 with two digits used, and seven
        // more tens make 250000000.
        for (; used < 9; ++used) nanos *= 10;
        t.nanosecond = nanos;
    }
    // The fraction may have run to the end of the text; a date without an offset is refused.
    if (at >= s.size()) return std::nullopt;
    if ((s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) return t;
    if (s[at] != '+' && s[at] != '-') return std::nullopt;
    int oh = 0, om = 0;
    // The offset must be the last six characters, such as "+02:00". "-05:30" becomes -(5 * 3600 +
    // 30 * 60) = -19800 seconds.
    if (at + 6 != s.size() || !digits(s, at + 1, 2, oh) || s[at + 3] != ':' || !digits(s, at + 4, 2, om) || oh > 23 ||
        om > 59)
        return std::nullopt;
    t.offset_seconds = (s[at] == '-' ? -1 : 1) * (oh * 3600 + om * 60);
    return t;
}

std::string display_text(const DateTime& t) {
    char fraction[16];
    // Nine padded digits keep the leading zeros; trailing zeros then go, down to one digit.
    // 250000000 becomes "25" and 0 becomes "0".
    std::snprintf(fraction, sizeof fraction, "%09u", static_cast<unsigned>(t.nanosecond));
    std::string frac(fraction);
    while (frac.size() > 1 && frac.back() == '0') frac.pop_back();
    // The sign is printed separately, so the divisions work on a positive number: -19800 is shown
    // as "-05:30:00".
    const int offset = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%s %c%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, frac.c_str(), t.offset_seconds < 0 ? '-' : '+', offset / 3600,
                  offset / 60 % 60, offset % 60);
    return text;
}

Result<FeedRelease> parse_feed(std::string_view text, std::string_view target) {
    // Comes before parsing, so an oversized text costs no JSON work.
    if (text.size() > max_feed_bytes) return fail("the feed is larger than " + std::to_string(max_feed_bytes) + " bytes");
    const Doc doc = parse_outside_json<Doc>(text);
    if (doc.is_discarded()) return fail("the feed is not a JSON document");
    if (!doc.is_object()) return fail("the feed is not a JSON object");

    FeedRelease release;
    release.version = TW_TRY(required_string(doc, "version", "the feed's "));
    release.notes = TW_TRY(optional_string(doc, "notes", "the feed's "));

    const auto date = TW_TRY(optional_string(doc, "pub_date", "the feed's "));
    if (date) {
        // A missing date is accepted, but one that is present and malformed fails the whole feed.
        release.pub_date = DateTime::parse_rfc3339(*date);
        if (!release.pub_date) return fail("the feed's \"pub_date\" is not an RFC 3339 date-time: " + *date);
    }

    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) return fail("the feed's \"platforms\" must be an object");
    const auto entry = platforms->find(std::string(target));
    // Not an error: the version, notes and date are returned with `url` and `signature` empty,
    // which tells the caller that this platform has no package.
    if (entry == platforms->end()) return release;
    if (!entry->is_object()) return fail("the feed's platform \"" + std::string(target) + "\" must be an object");

    auto url = TW_TRY(required_string(*entry, "url", "the platform entry's "));
    const auto signature = TW_TRY(required_string(*entry, "signature", "the platform entry's "));
    release.files = TW_TRY(optional_names(*entry, "files", "the platform entry's "));

    // The signature file travels as standard Base64 of its text.
    std::string decoded(signature.size(), '\0');
    // Base64 yields three bytes for four characters, so a buffer as long as the input is large
    // enough.
    size_t decoded_len = 0;
    // No characters to ignore and no end pointer are given, so a line break or trailing text makes
    // the decoding fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(), signature.data(),
                          signature.size(), nullptr, &decoded_len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return fail("the platform entry's \"signature\" is not standard Base64");
    decoded.resize(decoded_len);
    // Set together and only after decoding worked, so a release has both or neither. The signature
    // is only decoded here, not checked against a package.
    release.url = std::move(url);
    release.signature = std::move(decoded);
    return release;
}

}  // namespace tw::updates
