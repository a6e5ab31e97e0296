/*
 * Recovers the command name and id from a request line, even one that is refused or malformed.
 * request_header first has without_lone_surrogates replace escapes the JSON parser would stop at,
 * then makes the bytes valid UTF-8, and then parses with a callback that copies out the two
 * members and drops the rest. The functions share no state, and the repaired text has to outlive
 * the parse.
 */
#include "request_header.h"

#include "os/utf8.h"

namespace tw::hostctl {
namespace {

// The code unit of the \u escape at `at` (the backslash), if there is one.
std::optional<unsigned> escaped_unit(std::string_view text, size_t at) {
    // The length is checked first, so a position at or past the end gives nothing and callers may
    // look ahead freely.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
    unsigned unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        const char c = text[i];
        unit <<= 4;
        if (c >= '0' && c <= '9')
            unit |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            unit |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            unit |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return unit;
}

// No escape at all counts as neither kind of surrogate.
bool is_high_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xD800 && *unit <= 0xDBFF; }
bool is_low_surrogate(std::optional<unsigned> unit) { return unit && *unit >= 0xDC00 && *unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> without_lone_surrogates(std::string_view line) {
    std::string out;
    bool found = false;
    bool in_string = false;
    for (size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (!in_string) {
            in_string = c == '"';
            out += c;
            ++i;
        } else if (c == '"') {
            in_string = false;
            out += c;
            ++i;
        } else if (c != '\\' || i + 1 >= line.size()) {
            // Takes ordinary characters and also a backslash that ends the line, which has nothing
            // after it to examine.
            out += c;
            ++i;
        } else if (const auto unit = escaped_unit(line, i); is_high_surrogate(unit) || is_low_surrogate(unit)) {
            if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit(line, i + 6))) {
                out.append(line.substr(i, 12));
                i += 12;
            } else {
                out += "\\ufffd";
                found = true;
                i += 6;
            }
        } else {
            out.append(line.substr(i, 2));  // the escaped character cannot end the string
            i += 2;
        }
    }
    if (!found) return std::nullopt;
    return out;
}

RequestHeader request_header(std::string_view line) {
    const auto repaired = without_lone_surrogates(line);
    const std::string text = os::to_valid_utf8(repaired ? std::string_view(*repaired) : line);

    // Only the top-level members "invoke" and "id" are kept; every other
    // value is skipped as soon as it starts, so a deep one costs nothing.
    RequestHeader header;
    std::string member;
    bool id_too_deep = false;
    const Json::parser_callback_t keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
        using Event = Json::parse_event_t;
        if (depth == 0) return true;
        if (event == Event::key && depth == 1) {
            // Set by top-level keys alone, so it still names the outer member while the parser is
            // inside an id.
            member = parsed.get<std::string>();
            // A repeated "id" starts afresh, so the last one counts, whether it is kept or too
            // deep.
            if (member == "id") id_too_deep = false;
            return true;
        }
        const bool in_id = member == "id";
        if (event == Event::object_start || event == Event::array_start) {
            if (!in_id) return false;
            // The outer object has depth 0, so depth d is level d + 1. With a limit of 3, the
            // third array in {"id": [[[]]]} has depth 3 and is refused.
            if (depth >= static_cast<int>(max_json_depth)) {
                id_too_deep = true;
                return false;
            }
            return true;
        }
        if (depth == 1 && (event == Event::value || event == Event::object_end || event == Event::array_end)) {
            if (member == "invoke") {
                if (parsed.is_string())
                    header.name = parsed.get<std::string>();
                else
                    header.name.reset();
            } else if (in_id) {
                // The refused part is already missing from the value here, so the whole id is
                // dropped instead of being echoed incomplete.
                if (id_too_deep)
                    header.id.reset();
                else
                    header.id = parsed;
            }
            // The value has been copied where it was wanted, so the parser need not keep it.
            return false;
        }
        // The contents of an id must stay, since it is copied as a whole when its outermost
        // bracket closes.
        return true;
    };
    // Only what the callback kept matters, not the value.
    const Json skipped = Json::parse(text, keep, /*allow_exceptions=*/false);
    (void)skipped;
    // Members read before a syntax error remain: {"id": 7, "invoke": "x", oops still gives both.
    return header;
}

}  // namespace tw::hostctl
