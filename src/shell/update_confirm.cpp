/*
 * Tells the copy that started this one that it is up, by creating the file named in the
 * environment. take_update_confirmation must run before child processes inherit that environment.
 */
#include "shell/update_confirm.h"

#include "os/dev_log.h"
#include "os/files.h"

namespace tw::shell {
namespace {

void confirm(const std::filesystem::path& file) {
    if (auto written = os::write_file_atomically(file, ""); !written)
        os::dev_warning("update", "cannot confirm the update's start: " + written.error());
}

}  // namespace

std::optional<std::filesystem::path> take_update_confirmation(os::Environment& env) {
    auto value = env.get(update_confirm_variable);
    // Unset before the checks, so a rejected relative path is not inherited either.
    env.unset(update_confirm_variable);
    if (!value) return std::nullopt;
    std::filesystem::path file(*value);
    if (!file.is_absolute()) return std::nullopt;
    return file;
}

void confirm_update_when_up(desktop::App& app, const std::filesystem::path& file, ConfirmWhen when,
                            bool window_hidden) {
    if (when == ConfirmWhen::start_up || window_hidden) {
        confirm(file);
        return;
    }
    // Captured by value, as the callback may outlive the caller's path.
    app.lifecycle().after_first_answer([file] { confirm(file); });
}

}  // namespace tw::shell
