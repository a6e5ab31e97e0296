#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tw::os {

// A copy of a process environment. Children get an explicit one; nothing
// reads the live environment after start-up, but for the copy made for a
// child started without one.
class Environment {
public:
    static Environment from_process();

    std::optional<std::string> get(const std::string& name) const;
    void set(const std::string& name, std::string value);
    void unset(const std::string& name);

    // NAME=VALUE strings, for execve.
    std::vector<std::string> to_entries() const;

private:
    std::map<std::string, std::string> m_vars;
};

}  // namespace tw::os
