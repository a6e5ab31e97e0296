#pragma once

#include <chrono>
#include <string>

#include "desktop/app.h"
#include "os/result.h"
#include "updates/install.h"

namespace tw::shell {

// After an install: starts the new version as this copy was started, with
// TW_UPDATE_CONFIRM naming the file it creates once it is up, and waits for
// that file with the window hidden and the single-instance name given up.
//  - Confirmed: the previous version is removed and the application ends;
//    success.
//  - The new copy exits, or `wait` passes without the file: the new copy is
//    ended, the previous version put back, the name taken back and the
//    window shown again if it was; the failure is logged and notified, and
//    the error says what was seen.
// Runs on a worker thread.
Result<void> restart_into_update(desktop::App& app, const updates::Installed& installed,
                                 const std::string& previous_version, std::chrono::seconds wait);

}  // namespace tw::shell
