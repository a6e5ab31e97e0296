#pragma once

#include <optional>
#include <string>

#include "os/json.h"
#include "updates/updater.h"

namespace tw::updates {

// The update offer as the page receives it.
struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
};

UpdateInfo update_info(const Update& update);

// {"version", "current_version", "date", "body"}, in this order; absent
// values are null.
Json to_json(const UpdateInfo& info);

}  // namespace tw::updates
