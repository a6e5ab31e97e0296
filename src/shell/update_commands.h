#pragma once

#include "desktop/app.h"

// The page's update commands. Both run on the worker pool and build a fresh
// updater from the registered updates::UpdaterSetup on every call; each
// holds the UpdateWork guard while it runs, so that the host's own check
// keeps out of its way.
namespace tw::shell {

using desktop::App;
using desktop::NoArgs;

// An UpdateInfo when the feed offers a newer release, else null.
Result<Json> check_for_update(App& app, NoArgs);

// Checks again and installs what the feed offers now, then hands over to
// the new version (the update's restart); null when there is nothing newer.
Result<Json> install_update(App& app, NoArgs);

}  // namespace tw::shell
