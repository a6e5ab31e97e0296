// The page and the command table must agree: every command the page calls is
// registered, and every registered command is either called by the page or
// listed below with the reason it is not.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell/commands.h"

namespace tw::shell {
namespace {

namespace fs = std::filesystem;

// Registered commands the page never calls, each with its reason.
const std::map<std::string, std::string> not_called_by_the_page = {
    {"debug_paths", "for developers; the page reads the debug paths inside the diagnostics snapshot"},
    {"get_pairing_payload", "always null; the page reads the pairing payload from get_status"},
    {"notify", "for other callers of the host; the page reports through its own banners"},
    {"set_remote_relay_url", "the page saves the whole configuration with save_config_cmd"},
    {"show_main_window", "the page is the main window; the tray menu shows it"},
};

struct PageCalls {
    std::set<std::string> commands;
    // Calls whose command is not a string literal, as "file: call(argument".
    std::vector<std::string> computed;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every `call(...)` and `invoke(...)` in the page's scripts. `fn.call(...)`
// is JavaScript's own and does not count.
PageCalls page_calls(const fs::path& dir) {
    static const std::regex host_call(R"((?:^|[^\w$.])call\s*\(\s*([^,)]*)|\binvoke\s*\(\s*([^,)]*))");
    static const std::regex literal(R"(^(['"])([A-Za-z0-9_]+)\1$)");
    PageCalls out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".js" && ext != ".jsx" && ext != ".mjs")) continue;
        const std::string text = read_all(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), host_call), end; it != end; ++it) {
            const bool is_invoke = (*it)[2].matched;
            const std::string argument = is_invoke ? (*it)[2].str() : (*it)[1].str();
            std::smatch name;
            if (std::regex_match(argument, name, literal))
                out.commands.insert(name[2]);
            else
                out.computed.push_back(entry.path().filename().string() + ": " + (is_invoke ? "invoke(" : "call(") +
                                       argument);
        }
    }
    return out;
}

std::set<std::string> registered_commands() {
    desktop::CommandRegistry registry;
    register_commands(registry);
    const auto names = registry.names();
    return {names.begin(), names.end()};
}

TEST(PageCommands, EveryCommandThePageCallsIsRegistered) {
    const auto page = page_calls(TW_PAGE_SOURCE_DIR);
    const auto registered = registered_commands();
    // The page's calls as its views describe them; a miss here means the
    // scan no longer sees the page's call helper.
    ASSERT_TRUE(page.commands.contains("get_status")) << "no host calls found in " << TW_PAGE_SOURCE_DIR;
    for (const auto& command : page.commands)
        EXPECT_TRUE(registered.contains(command)) << "the page calls `" << command << "`, which is not registered";
}

TEST(PageCommands, EveryRegisteredCommandIsCalledByThePageOrHasAReason) {
    const auto page = page_calls(TW_PAGE_SOURCE_DIR);
    for (const auto& command : registered_commands())
        EXPECT_TRUE(page.commands.contains(command) || not_called_by_the_page.contains(command))
            << "`" << command << "` is registered, but the page never calls it and no reason is given";
    // A reason goes when its command goes, or once the page calls it.
    const auto registered = registered_commands();
    for (const auto& [command, reason] : not_called_by_the_page) {
        EXPECT_TRUE(registered.contains(command)) << "`" << command << "` is listed but not registered";
        EXPECT_FALSE(page.commands.contains(command)) << "`" << command << "` is listed but the page calls it";
    }
}

// A command named at run time would escape the checks above; the page's one
// call helper is the only place that passes a name along.
TEST(PageCommands, ThePageNamesEveryCommandLiterally) {
    EXPECT_EQ(page_calls(TW_PAGE_SOURCE_DIR).computed, std::vector<std::string>{"page.js: invoke(command"});
}

}  // namespace
}  // namespace tw::shell
