/*
 * Checks command arguments and looks commands up by name. `string` and `object` both fetch through
 * `member`, so arguments of the wrong shape, a missing key and a wrong type each give an error
 * naming the key and the command.
 */
#include "desktop/command_registry.h"

#include "os/dev_log.h"

namespace tw::desktop {

Error ArgReader::invalid(std::string_view key, std::string_view why) const {
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(m_command) +
                "`: " + std::string(why));
}

Result<const Json*> ArgReader::member(std::string_view key) const {
    // Tested first because `find` on a non-object finds nothing, which would be reported as a
    // missing key.
    if (!m_args.is_object()) return invalid(key, "arguments must be a JSON object");
    const auto it = m_args.find(key);
    if (it == m_args.end()) return invalid(key, "missing required key " + std::string(key));
    // Points into the arguments and lasts only as long as they do; `string` and `object` hand out
    // copies.
    return &*it;
}

Result<std::string> ArgReader::string(std::string_view key) const {
    const Json* value = TW_TRY(member(key));
    if (!value->is_string()) return invalid(key, "expected a string, found " + std::string(value->type_name()));
    return value->get<std::string>();
}

Result<Json> ArgReader::object(std::string_view key) const {
    const Json* value = TW_TRY(member(key));
    if (!value->is_object()) return invalid(key, "expected an object, found " + std::string(value->type_name()));
    return *value;
}

void CommandRegistry::refuse_late(std::string_view name) {
    // The late command is dropped with no more than this warning; no error is returned.
    os::dev_warning("commands", "the command table is fixed once start-up is done; `" + std::string(name) +
                                    "` was not added");
}

const CommandRegistry::Command* CommandRegistry::find(std::string_view name) const {
    const auto it = m_commands.find(name);
    // Null means an unknown name, which `CommandDispatch::invoke` turns into an error answer.
    return it == m_commands.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    for (const auto& [name, command] : m_commands) out.push_back(name);
    return out;
}

}  // namespace tw::desktop
