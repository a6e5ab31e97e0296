/*
 * Turns an executable's path into the text of a login item, and turns such text back into the few
 * facts the caller needs. There are two formats, a desktop entry and a property list, and the kind
 * passed in picks the writer or the reader. Paths are checked once, before either writer runs, and
 * the writers rely on that check. Each reader undoes its writer's escaping in reverse order, so a
 * path that was written comes back the same. Everything here works on strings alone, without
 * touching the disk.
 */
#include "login_item/login_item_text.h"

#include <map>

#include "os/utf8.h"

namespace tw::login_item {
namespace {

constexpr std::string_view desktop_group = "[Desktop Entry]";
// Marks the entries this host wrote, so that at start-up it removes only
// its own and never one the user added under the same name.
constexpr std::string_view desktop_marker = "X-Tidewharf-Login-Item";

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 letter would be negative
// there and count as control characters.
bool has_control_character(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') return true;
    return false;
}

// The escaping of a desktop entry's string value.
std::string desktop_string(std::string_view value) {
    std::string out;
    for (const char c : value) {
        // Only the backslash needs escaping here, as `login_item_text` has already refused paths
        // with newlines, tabs and other control characters.
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Undoes `desktop_string` and also reads the escapes other writers use. An unknown escape loses
// its backslash (`\q` gives `q`), while a lone backslash at the very end is kept.
std::string desktop_unescape(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += value[i]; break;
        }
    }
    return out;
}

// The first argument of an Exec value whose string escaping is undone.
std::string first_exec_argument(std::string_view exec) {
    std::string out;
    // An unquoted argument ends at the first space; without a space the whole value is taken.
    if (exec.empty() || exec.front() != '"') return std::string(exec.substr(0, exec.find(' ')));
    for (size_t i = 1; i < exec.size(); ++i) {
        if (exec[i] == '"') break;
        // Skips the escaping character so that the next one is taken literally, even a quote.
        // `"/opt/a\$b 50%%" --x` gives `/opt/a$b 50%`; a single `%` is kept as it is.
        if ((exec[i] == '\\' || (exec[i] == '%' && exec.substr(i + 1, 1) == "%")) && i + 1 < exec.size()) ++i;
        out += exec[i];
    }
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The keys of the [Desktop Entry] group, the first of each kept.
std::map<std::string, std::string, std::less<>> desktop_keys(std::string_view text) {
    // `std::less<>` allows a lookup by string_view without building a string first.
    std::map<std::string, std::string, std::less<>> keys;
    bool in_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // When no newline is left, `end` is npos and this takes the whole rest, so a last line
        // without a newline is still read.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            // Any other group header ends the group, so an Exec that belongs to a desktop action
            // cannot pass for the entry's own.
            in_group = line == desktop_group;
            continue;
        }
        const auto equals = line.find('=');
        if (!in_group || equals == std::string_view::npos) continue;
        // `emplace` does nothing for a key already in the map, which is what keeps the first of
        // two duplicates.
        keys.emplace(std::string(trim(line.substr(0, equals))), std::string(trim(line.substr(equals + 1))));
    }
    return keys;
}

LoginItemEntry read_desktop_entry(std::string_view text) {
    const auto keys = desktop_keys(text);
    // A missing key gives nullopt, which compares unequal to every string, so the tests below read
    // it as neither "true" nor "false".
    const auto value = [&keys](std::string_view key) -> std::optional<std::string> {
        const auto it = keys.find(key);
        if (it == keys.end()) return std::nullopt;
        return it->second;
    };
    LoginItemEntry entry;
    entry.ours = value(desktop_marker) == "true";
    entry.disabled = value("Hidden") == "true" || value("X-GNOME-Autostart-enabled") == "false";
    // TryExec is preferred because it is a bare path with only the string escaping. Exec has the
    // argument quoting as well, so its string escaping must be undone before the argument is cut
    // out.
    if (auto try_exec = value("TryExec"); try_exec && !try_exec->empty())
        entry.program = desktop_unescape(*try_exec);
    else if (auto exec = value("Exec"); exec && !exec->empty())
        entry.program = first_exec_argument(desktop_unescape(*exec));
    return entry;
}

// The path must have passed the checks in `login_item_text`: a newline in it would end its line
// and start another key.
std::string desktop_entry_text(const fs::path& executable) {
    const std::string path = executable.string();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tidewharf Host\n"
           "Comment=Manage the local bridge between your phone and this computer\n"
           "Exec=" + desktop_exec_argument(path) + "\n"
           "TryExec=" + desktop_string(path) + "\n"
           "Icon=" + std::string(login_item_id) + "\n"
           "Terminal=false\n"
           "StartupNotify=false\n"
           "X-GNOME-Autostart-enabled=true\n" +
           std::string(desktop_marker) + "=true\n";
}

// Works character by character, so the `&` of an entity just added is not escaped again.
std::string xml_text(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string xml_unescape(std::string_view value) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < value.size();) {
        bool replaced = false;
        // Reading goes on after the replaced entity, so the result is not decoded twice:
        // `&amp;lt;` becomes `&lt;`, not `<`. An entity missing from the table is copied
        // unchanged.
        for (const auto& [entity, c] : entities) {
            if (value.substr(i, entity.size()) == entity) {
                out += c;
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += value[i++];
    }
    return out;
}

// The path is a single element of the argument array, so spaces in it need no quoting.
// `read_launch_agent` looks for these same tags, so a change to the layout has to suit it too.
std::string launch_agent_text(const fs::path& executable) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n"
           "<dict>\n"
           "\t<key>Label</key>\n"
           "\t<string>" + std::string(login_item_id) + "</string>\n"
           "\t<key>ProgramArguments</key>\n"
           "\t<array>\n"
           "\t\t<string>" + xml_text(executable.string()) + "</string>\n"
           "\t</array>\n"
           "\t<key>RunAtLoad</key>\n"
           "\t<true/>\n"
           "\t<key>ProcessType</key>\n"
           "\t<string>Interactive</string>\n"
           "\t<key>LimitLoadToSessionType</key>\n"
           "\t<string>Aqua</string>\n"
           "</dict>\n"
           "</plist>\n";
}

// What follows `<key>NAME</key>` and the white space after it.
std::optional<std::string_view> after_key(std::string_view text, std::string_view name) {
    // The first exact occurrence of the key counts. The result is a view into the caller's text
    // and is valid only as long as that text is.
    const std::string key = "<key>" + std::string(name) + "</key>";
    const auto at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    text = text.substr(at + key.size());
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return std::nullopt;
    return text.substr(start);
}

// The text of the `<string>` element at the start of `text`.
std::optional<std::string> leading_string(std::string_view text) {
    constexpr std::string_view open = "<string>";
    // The element must come first: searching further on would pick up the string of a later key
    // when this one holds another type of value.
    if (!text.starts_with(open)) return std::nullopt;
    text.remove_prefix(open.size());
    const auto close = text.find("</string>");
    if (close == std::string_view::npos) return std::nullopt;
    return xml_unescape(text.substr(0, close));
}

// Reads the property lists this host writes; not a general plist reader.
LoginItemEntry read_launch_agent(std::string_view text) {
    LoginItemEntry entry;
    // A label that is missing or not a string gives nullopt, which differs from the id, so the
    // entry is not ours.
    if (auto label = after_key(text, "Label")) entry.ours = leading_string(*label) == login_item_id;
    if (auto disabled = after_key(text, "Disabled")) entry.disabled = disabled->starts_with("<true/>");
    if (auto arguments = after_key(text, "ProgramArguments"); arguments && arguments->starts_with("<array>")) {
        std::string_view inside = arguments->substr(std::string_view("<array>").size());
        // In an empty array the next tag is `</array>`, which is no `<string>`, so `program` stays
        // unset.
        const auto start = inside.find_first_not_of(" \t\r\n");
        if (start != std::string_view::npos) entry.program = leading_string(inside.substr(start));
    }
    return entry;
}

}  // namespace

std::string login_item_file_name(os::LoginItemKind kind) {
    return std::string(login_item_id) + (kind == os::LoginItemKind::launch_agent ? ".plist" : ".desktop");
}

Result<std::string> login_item_text(os::LoginItemKind kind, const fs::path& executable) {
    const std::string path = executable.string();
    // Both checks come before either writer is called, since the writers cannot fail and would put
    // any path into the file.
    if (!executable.is_absolute())
        return fail("the executable's path \"" + path + "\" is not absolute, so the system could not find it at login");
    if (!os::is_valid_utf8(path) || has_control_character(path))
        return fail("the executable's path \"" + os::to_valid_utf8(path) +
                    "\" holds bytes that a login item cannot name");
    return kind == os::LoginItemKind::launch_agent ? launch_agent_text(executable) : desktop_entry_text(executable);
}

LoginItemEntry read_login_item(os::LoginItemKind kind, std::string_view text) {
    return kind == os::LoginItemKind::launch_agent ? read_launch_agent(text) : read_desktop_entry(text);
}

// The order of the two passes matters, as the reader undoes them the other way round. `/a$b%` is
// first quoted as `"/a\$b%%"`, then the string escaping doubles the backslash: `"/a\\$b%%"`. One
// backslash in the path therefore ends up as four.
std::string desktop_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return desktop_string(quoted);
}

}  // namespace tw::login_item
