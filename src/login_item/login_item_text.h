#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "os/platform.h"
#include "os/result.h"

// The file that makes the system start the host at login, as text: written
// and read here for every platform, so that both run in the tests on any
// machine. Where the file goes and when is login_item.h's job.
namespace tw::login_item {

namespace fs = std::filesystem;

// The application's id: the name of the file and of the LaunchAgent's label,
// the same as the packaged desktop entry's and icon's.
inline constexpr std::string_view login_item_id = "io.tidewharf.Host";

// `io.tidewharf.Host.desktop` or `io.tidewharf.Host.plist`.
std::string login_item_file_name(os::LoginItemKind kind);

// The file's whole text, starting `executable` with no arguments. Fails when
// the path is not absolute, not UTF-8, or holds a control character, which
// neither format can carry to the program unchanged.
Result<std::string> login_item_text(os::LoginItemKind kind, const fs::path& executable);

// What a file found at the login item's place says.
struct LoginItemEntry {
    // Written by this host (the desktop entry's marker key, or the
    // LaunchAgent's label), as opposed to one the user placed there.
    bool ours = false;
    // Switched off by the desktop's own startup settings: `Hidden=true` or
    // `X-GNOME-Autostart-enabled=false`; a LaunchAgent's `Disabled`.
    bool disabled = false;
    // The program it starts: TryExec, else Exec's first argument; the
    // LaunchAgent's first program argument.
    std::optional<std::string> program;
};

// Never fails: what cannot be read counts as absent.
LoginItemEntry read_login_item(os::LoginItemKind kind, std::string_view text);

// One argument of a desktop entry's Exec key, quoted and escaped by the
// Desktop Entry rules: the argument quoting (`"`, `` ` ``, `$` and `\`
// escaped, `%` doubled), then the string escaping of the value.
std::string desktop_exec_argument(std::string_view argument);

}  // namespace tw::login_item
