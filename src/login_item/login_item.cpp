/*
 * Decides whether the login item's file is written, removed or left alone, and reports the
 * resulting state. Both public functions take the same path: find the file's place, read what
 * stands there, then compare it with what the setting asks for. No state is kept between calls, so
 * each one judges the disk afresh. The outcome carries what is registered after the attempt, which
 * on a failure can differ from what was asked for.
 */
#include "login_item/login_item.h"

#include <system_error>

#include "os/files.h"

namespace tw::login_item {
namespace {

constexpr const char* cannot_turn_on = "Launch at login could not be turned on: ";
constexpr const char* cannot_turn_off = "Launch at login could not be turned off: ";

// What stands at the login item's place.
struct Found {
    bool present = false;
    std::string text;
    LoginItemEntry entry;

    // The system starts the host at login from this file.
    bool registered() const { return present && !entry.disabled; }
};

// An unreadable file still counts as present, with empty text and a default entry: not ours, not
// disabled, and so registered. Its empty text equals no generated text, so turning the setting on
// tries to write over it.
Found look(os::LoginItemKind kind, const fs::path& file) {
    std::error_code ec;
    // A dangling link counts as present: it is still in the desktop's way.
    if (!fs::exists(fs::symlink_status(file, ec))) return {};
    Found found{true, {}, {}};
    if (auto text = os::read_file(file)) {
        found.text = std::move(text).value();
        found.entry = read_login_item(kind, found.text);
    }
    return found;
}

Result<void> write_entry(const fs::path& file, const std::string& text) {
    std::error_code ec;
    // A folder that already exists is no error here; on a new account the folder may not have been
    // made yet.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return fail("cannot create the folder " + file.parent_path().string() + ": " + ec.message());
    return os::write_file_atomically(file, text);
}

Result<void> remove_entry(const fs::path& file) {
    std::error_code ec;
    // A file that is already gone sets no error, and a symbolic link is removed itself, not its
    // target.
    fs::remove(file, ec);
    if (ec) return fail("cannot remove " + file.string() + ": " + ec.message());
    return {};
}

LoginItemOutcome failed(bool launch_at_startup, std::string message) {
    return LoginItemOutcome{launch_at_startup, message, {{"warning", message}}};
}

}  // namespace

Result<fs::path> login_item_file(const os::Platform& platform) {
    const std::string name = login_item_file_name(platform.login_items);
    if (platform.login_items == os::LoginItemKind::launch_agent) {
        if (!platform.home) return fail("there is no home directory to hold ~/Library/LaunchAgents");
        return *platform.home / "Library" / "LaunchAgents" / name;
    }
    if (!platform.config_dir) return fail("there is no home directory to hold ~/.config/autostart");
    return *platform.config_dir / "autostart" / name;
}

LoginItemOutcome apply_login_item_setting(const os::Platform& platform, bool was_on, bool wanted) {
    auto file = login_item_file(platform);
    // With no place for the file nothing can be registered, so "off" is already reached and
    // succeeds quietly.
    if (!file) return wanted ? failed(false, cannot_turn_on + file.error()) : LoginItemOutcome{};
    const Found found = look(platform.login_items, *file);

    if (!wanted) {
        // For an entry the user placed, going from on to off passes this test and removes it,
        // while off to off returns here and keeps it.
        if (!found.present || (!was_on && !found.entry.ours)) return {};
        if (auto removed = remove_entry(*file); !removed)
            return failed(found.registered(), cannot_turn_off + removed.error());
        return {};
    }
    auto text = login_item_text(platform.login_items, platform.executable);
    if (!text) return failed(found.registered(), cannot_turn_on + text.error());
    // The generated text carries no switch-off key, so equal text also means the entry is enabled.
    if (found.present && found.text == *text) return LoginItemOutcome{true, std::nullopt, {}};
    // The failed write may have come after a change on disk, so the state is read again instead of
    // taken from `found`.
    if (auto written = write_entry(*file, *text); !written)
        return failed(look(platform.login_items, *file).registered(), cannot_turn_on + written.error());
    return LoginItemOutcome{true, std::nullopt, {}};
}

LoginItemOutcome reconcile_login_item(const os::Platform& platform, bool setting) {
    auto file = login_item_file(platform);
    if (!file) return setting ? failed(false, cannot_turn_on + file.error()) : LoginItemOutcome{};
    const Found found = look(platform.login_items, *file);

    // A disabled entry overrules a setting that is on: the default outcome already says false,
    // whatever happens to the file below. An entry that is not ours stays in place.
    if (!setting || (found.present && found.entry.disabled)) {
        LoginItemOutcome outcome;
        if (setting)
            outcome.lines.push_back({"info", "Launch at login was switched off in the desktop's startup settings (" +
                                                 file->string() + "); the setting is now off"});
        if (!found.present || !found.entry.ours) return outcome;
        if (auto removed = remove_entry(*file); !removed) {
            auto failure = failed(found.registered(), cannot_turn_off + removed.error());
            // The line about the desktop's switch goes before the warning, to keep the log in the
            // order of events.
            failure.lines.insert(failure.lines.begin(), outcome.lines.begin(), outcome.lines.end());
            return failure;
        }
        outcome.lines.push_back({"info", "Launch at login is off: removed " + file->string()});
        return outcome;
    }

    auto text = login_item_text(platform.login_items, platform.executable);
    if (!text) return failed(found.registered(), cannot_turn_on + text.error());
    // An unchanged entry yields no log line, so an ordinary start stays silent.
    if (found.present && found.text == *text) return LoginItemOutcome{true, std::nullopt, {}};
    if (auto written = write_entry(*file, *text); !written)
        return failed(look(platform.login_items, *file).registered(), cannot_turn_on + written.error());

    // `found` still describes the file before the write, which lets the message name the program
    // that was replaced.
    std::string message;
    if (!found.present)
        message = "Launch at login is on: wrote " + file->string();
    else if (found.entry.program && *found.entry.program != platform.executable.string())
        message = "Launch at login now starts " + platform.executable.string() + " instead of " + *found.entry.program;
    else
        message = "Launch at login is on: rewrote " + file->string();
    return LoginItemOutcome{true, std::nullopt, {{"info", std::move(message)}}};
}

}  // namespace tw::login_item
