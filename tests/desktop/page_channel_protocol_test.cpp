/*
 * Checks how read_page_message turns the text a page posts into a window action, a command with
 * arguments, or a refusal. Each case goes through the same path: message or invoke builds the JSON
 * text, check hands it over with the expected token and what the view shows, and outcome flattens
 * the result into one line to compare. The tests follow the order in which a message is judged:
 * first its origin and token, then its kind, then the command name, and last the arguments. Since
 * refusal texts are compared whole, a change of wording in the reader must be made here too.
 */
#include "desktop/page_channel_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::desktop {
namespace {

// The token check always passes as the right one; cases vary only the token inside the message. It
// has 32 characters, so substr(0, 31) is one short and an appended "0" is one too many.
constexpr std::string_view token = "0123456789abcdef0123456789abcdef";
constexpr std::string_view foreign = "refused: the host accepts calls only from the application's own page";

// Gives balanced arrays of exactly the wanted depth: nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A message as the page channel posts it, turned into text as the GTK page does.
std::string message(Json members, std::string_view with_token = token) {
    // Set after the caller's members, so a token among them would be replaced; cases with a
    // missing or non-string token therefore write their JSON by hand.
    members["token"] = std::string(with_token);
    return to_json_text(members);
}

// Both parameters are Json rather than strings so that cases can send wrong types. In a
// well-formed call args is a string that itself holds JSON text, which makes the arguments JSON
// inside JSON.
std::string invoke(Json command, Json args) {
    return message(Json{{"kind", "invoke"}, {"command", std::move(command)}, {"args", std::move(args)}});
}

// One line for any outcome, so that a table can state it exactly: the
// refusal's text, the window action, or the command with its arguments'
// JSON text (which shows their order of keys).
std::string outcome(const Result<PageRequest>& request) {
    if (!request) return "refused: " + request.error();
    if (const auto* command = std::get_if<PageCommand>(&request.value())) {
        return "invoke " + command->name + " " + to_json_text(command->args);
    }
    // std::get throws if the request holds neither a command nor an action, so an added
    // alternative needs a branch here. An action other than show prints as "focus", which also
    // matters if a third action is added.
    return std::get<PageWindowAction>(request.value()) == PageWindowAction::show ? "show" : "focus";
}

struct Case {
    std::string why;
    std::string message;
    ViewShows view;
    std::string expected;
};

void check(const Case& c) {
    EXPECT_EQ(outcome(read_page_message(c.message, token, c.view)), c.expected) << c.why;
}

TEST(PageMessage, OnlyThePageChannelOfOurOwnPageIsHeard) {
    const std::string get_config = invoke("get_config", "{}");
    // Every case after the first expects the same refusal, so the page learns nothing about which
    // check failed. A wrong token or another page must win over an unknown kind, and text that
    // cannot be parsed gets the same answer, since no token can be read from it.
    const Case cases[] = {
        {"our page channel on our page", get_config, ViewShows::own_page, "invoke get_config {}"},
        {"another page, however right the message", get_config, ViewShows::other_page, std::string(foreign)},
        {"another page asking for an unknown kind", message({{"kind", "eval"}}), ViewShows::other_page,
         std::string(foreign)},
        {"a guessed token", message({{"kind", "invoke"}, {"command", "get_config"}, {"args", "{}"}}, "guess"),
         ViewShows::own_page, std::string(foreign)},
        {"a wrong token before an unknown kind", message({{"kind", "eval"}}, "guess"), ViewShows::own_page,
         std::string(foreign)},
        {"the token in capitals", message({{"kind", "window.show"}}, "0123456789ABCDEF0123456789ABCDEF"),
         ViewShows::own_page, std::string(foreign)},
        {"a prefix of the token", message({{"kind", "window.show"}}, token.substr(0, 31)), ViewShows::own_page,
         std::string(foreign)},
        {"the token and more", message({{"kind", "window.show"}}, std::string(token) + "0"), ViewShows::own_page,
         std::string(foreign)},
        {"an empty token", message({{"kind", "window.show"}}, ""), ViewShows::own_page, std::string(foreign)},
        {"no token", R"({"kind":"invoke","command":"get_config","args":"{}"})", ViewShows::own_page,
         std::string(foreign)},
        {"the token as a number", R"({"kind":"window.show","token":123})", ViewShows::own_page,
         std::string(foreign)},
        {"the token inside an array", "[\"" + std::string(token) + "\"]", ViewShows::own_page,
         std::string(foreign)},
        {"the token as the whole message", "\"" + std::string(token) + "\"", ViewShows::own_page,
         std::string(foreign)},
        {"a message WebKit could not turn into JSON", "", ViewShows::own_page, std::string(foreign)},
        {"a message that is not JSON", "{kind: invoke}", ViewShows::own_page, std::string(foreign)},
        {"a message nested past the limit",
         message({{"kind", "window.show"}, {"extra", Json::parse(nested(200))}}), ViewShows::own_page,
         std::string(foreign)},
    };
    for (const auto& c : cases) check(c);
}

TEST(PageMessage, KindSelectsWindowActionOrCommand) {
    // These messages carry the right token on the right page, so only the kind decides. A missing
    // kind and one that is not a string both read as an empty name, which is why those refusals
    // end right after the colon and space.
    const Case cases[] = {
        {"show", message({{"kind", "window.show"}}), ViewShows::own_page, "show"},
        {"focus", message({{"kind", "window.focus"}}), ViewShows::own_page, "focus"},
        {"members a window action does not use are ignored",
         message({{"kind", "window.focus"}, {"command", 5}, {"args", "not json"}}), ViewShows::own_page, "focus"},
        {"an unknown kind", message({{"kind", "eval"}}), ViewShows::own_page, "refused: unknown page message: eval"},
        {"kinds are exact", message({{"kind", "Invoke"}}), ViewShows::own_page,
         "refused: unknown page message: Invoke"},
        {"no kind", message(Json::object()), ViewShows::own_page, "refused: unknown page message: "},
        {"a kind that is not a string", message({{"kind", Json::array({"invoke"})}}), ViewShows::own_page,
         "refused: unknown page message: "},
    };
    for (const auto& c : cases) check(c);
}

TEST(PageMessage, CommandNameIsAShortString) {
    // The limit is inclusive: a name of max_command_name_size bytes passes and one more is
    // refused. The expected texts spell out 128, so they must change together with the constant.
    const std::string longest(max_command_name_size, 'x');
    // Refusals for length must not contain the name, or a megabyte would travel back to the page.
    // The last case breaks both rules at once, with a huge name and arguments 200 levels deep, and
    // expects the complaint about the name; this fixes the order of the checks.
    const Case cases[] = {
        {"a name the host may not know: the command table answers it", invoke("no_such_command", "{}"),
         ViewShows::own_page, "invoke no_such_command {}"},
        {"no name", message({{"kind", "invoke"}, {"args", "{}"}}), ViewShows::own_page,
         "refused: the command name must be a string"},
        {"a number", invoke(42, "{}"), ViewShows::own_page, "refused: the command name must be a string"},
        {"null", invoke(nullptr, "{}"), ViewShows::own_page, "refused: the command name must be a string"},
        {"the longest name", invoke(longest, "{}"), ViewShows::own_page, "invoke " + longest + " {}"},
        {"one byte longer", invoke(longest + "x", "{}"), ViewShows::own_page,
         "refused: the command name is longer than 128 bytes"},
        {"a megabyte, not echoed back", invoke(std::string(1 << 20, 'x'), "{}"), ViewShows::own_page,
         "refused: the command name is longer than 128 bytes"},
        {"the name is checked before the arguments", invoke(std::string(1 << 20, 'x'), nested(200)),
         ViewShows::own_page, "refused: the command name is longer than 128 bytes"},
    };
    for (const auto& c : cases) check(c);
}

TEST(PageMessage, ArgumentsAreJsonTextWithinTheNestingLimit) {
    // The depth limit is inclusive too: 128 levels pass and 129 do not. Brackets inside a string
    // add no depth to the outer message, so deep arguments get past the message's own parsing and
    // earn a refusal that names the command. The run of 100000 opening braces is already bad JSON
    // at its second character, yet the depth refusal is expected, so depth has to be judged before
    // syntax. Missing arguments, an object instead of text, and empty text all count as not JSON.
    const Case cases[] = {
        {"an object keeps its order of keys", invoke("save_config_cmd", R"({"b":1,"a":{"d":2,"c":3}})"),
         ViewShows::own_page, R"(invoke save_config_cmd {"b":1,"a":{"d":2,"c":3}})"},
        {"not an object: the command's reader decides", invoke("get_config", "[1,2]"), ViewShows::own_page,
         "invoke get_config [1,2]"},
        {"null", invoke("get_config", "null"), ViewShows::own_page, "invoke get_config null"},
        {"a string", invoke("get_config", R"("text")"), ViewShows::own_page, R"(invoke get_config "text")"},
        {"at the nesting limit", invoke("get_config", nested(128)), ViewShows::own_page,
         "invoke get_config " + nested(128)},
        {"past the nesting limit", invoke("save_config_cmd", nested(129)), ViewShows::own_page,
         "refused: invalid args for command `save_config_cmd`: nested deeper than 128 levels"},
        {"a hundred thousand levels, not even closed", invoke("save_config_cmd", std::string(100000, '{')),
         ViewShows::own_page, "refused: invalid args for command `save_config_cmd`: nested deeper than 128 levels"},
        {"not JSON", invoke("get_config", "{"), ViewShows::own_page, "refused: the arguments of get_config are not JSON"},
        {"JSON and more", invoke("get_config", "{} x"), ViewShows::own_page,
         "refused: the arguments of get_config are not JSON"},
        {"empty text", invoke("get_config", ""), ViewShows::own_page,
         "refused: the arguments of get_config are not JSON"},
        {"an object, not text", invoke("get_config", Json::object()), ViewShows::own_page,
         "refused: the arguments of get_config are not JSON"},
        {"no arguments", message({{"kind", "invoke"}, {"command", "get_config"}}), ViewShows::own_page,
         "refused: the arguments of get_config are not JSON"},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace tw::desktop
