/*
 * Keeps variables in a map sorted by name, copied from the live `environ`; later changes touch the
 * copy alone, and `to_entries` turns it back into strings.
 */
#include "os/environment.h"

#include <cstring>

extern char** environ;

namespace tw::os {

Environment Environment::from_process() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        // The first '=' ends the name: "A=b=c" gives the name A and the value "b=c".
        const char* eq = std::strchr(*entry, '=');
        if (!eq) continue;
        // The first occurrence wins, as getenv does.
        env.m_vars.emplace(std::string(*entry, static_cast<size_t>(eq - *entry)), std::string(eq + 1));
    }
    return env;
}

std::optional<std::string> Environment::get(const std::string& name) const {
    const auto it = m_vars.find(name);
    // Tells an unset variable from one set to an empty value.
    if (it == m_vars.end()) return std::nullopt;
    return it->second;
}

void Environment::set(const std::string& name, std::string value) { m_vars[name] = std::move(value); }

void Environment::unset(const std::string& name) { m_vars.erase(name); }

std::vector<std::string> Environment::to_entries() const {
    std::vector<std::string> entries;
    entries.reserve(m_vars.size());
    for (const auto& [name, value] : m_vars) entries.emplace_back(name).append("=").append(value);
    return entries;
}

}  // namespace tw::os
