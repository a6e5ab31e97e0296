#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "os/json.h"
#include "os/result.h"

namespace tw::desktop {

class App;

enum class RunsOn { ui, worker };

// Reads the named arguments of one call. Every failure says which command
// and which argument, so the page's developer sees what to fix.
class ArgReader {
public:
    ArgReader(std::string_view command, const Json& args) : m_command(command), m_args(args) {}

    Result<std::string> string(std::string_view key) const;
    Result<Json> object(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view why) const;

private:
    Result<const Json*> member(std::string_view key) const;

    std::string_view m_command;
    const Json& m_args;
};

// Arguments of a command that takes none; extra members are ignored.
struct NoArgs {
    static Result<NoArgs> from_args(const ArgReader&) { return NoArgs{}; }
};

// The table of commands the page may call. Arguments are decoded into the
// handler's own struct (its static `from_args`) before the handler runs.
// The table is fixed once start-up is done (`seal`): a worker may be running
// a command, so none may be replaced or added under it.
class CommandRegistry {
public:
    using Call = std::function<Result<Json>(App&, const Json& args)>;

    struct Command {
        RunsOn runs_on;
        Call call;
    };

    // Refused, with a warning on standard error, once the table is sealed.
    template <class Args, class Handler>
    void add(std::string name, RunsOn runs_on, Handler handler) {
        if (m_sealed) {
            refuse_late(name);
            return;
        }
        Call call = [name, handler = std::move(handler)](App& app, const Json& args) -> Result<Json> {
            return handler(app, TW_TRY(Args::from_args(ArgReader(name, args))));
        };
        m_commands.insert_or_assign(std::move(name), Command{runs_on, std::move(call)});
    }

    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;

    void seal() { m_sealed = true; }
    bool sealed() const { return m_sealed; }

private:
    static void refuse_late(std::string_view name);

    std::map<std::string, Command, std::less<>> m_commands;
    bool m_sealed = false;
};

}  // namespace tw::desktop
