/*
 * Copies an offered update into the record the page receives and writes that as JSON, leaving out
 * the package's address, signature and file list.
 */
#include "updates/update_info.h"

namespace tw::updates {

UpdateInfo update_info(const Update& update) {
    UpdateInfo info{update.version, update.current_version, std::nullopt, update.body};
    if (update.date) info.date = display_text(*update.date);
    return info;
}

Json to_json(const UpdateInfo& info) {
    Json out = Json::object();
    out["version"] = info.version;
    out["current_version"] = info.current_version;
    out["date"] = info.date ? Json(*info.date) : Json(nullptr);
    out["body"] = info.body ? Json(*info.body) : Json(nullptr);
    return out;
}

}  // namespace tw::updates
