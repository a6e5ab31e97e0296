#pragma once

#include <filesystem>
#include <optional>

#include "desktop/app.h"
#include "os/environment.h"

namespace tw::shell {

// A copy started by an update's restart finds here the file it creates once
// it is up; the copy that started it waits for that file before it lets the
// previous version go.
inline constexpr char update_confirm_variable[] = "TW_UPDATE_CONFIRM";

// When a copy counts as up.
enum class ConfirmWhen {
    // Its page has answered its first command: the window application.
    first_answer,
    // Its start-up is done and it reads its input: hostctl.
    start_up,
};

// The file to create, taken out of `env` so that no child of ours (the
// bridge, the copy of a later update's restart) confirms in our name. Nothing when the variable
// is unset or not an absolute path.
std::optional<std::filesystem::path> take_update_confirmation(os::Environment& env);

// Creates `file` once this copy is up, as `when` says. A copy whose window
// starts hidden loads no page, so it counts as up once its start-up is done.
// UI thread, at the end of start-up.
void confirm_update_when_up(desktop::App& app, const std::filesystem::path& file, ConfirmWhen when,
                            bool window_hidden);

}  // namespace tw::shell
