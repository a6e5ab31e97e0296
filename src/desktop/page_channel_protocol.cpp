/*
 * Turns one posted message into a `PageRequest` or the error text for the page. The checks run
 * from the outside in: what the view shows, the token, the kind, and for an invoke the name and
 * arguments. A caller refused at either of the first two gets the same text.
 */
#include "desktop/page_channel_protocol.h"

#include "desktop/page_channel_script.h"

namespace tw::desktop {
namespace {

constexpr std::string_view foreign_caller = "the host accepts calls only from the application's own page";

// The result points into `object`, so it is valid only while the message lives; `read_command`
// copies the name out.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* string_member(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

Result<PageRequest> read_command(const Json& message) {
    const std::string* name = string_member(message, "command");
    if (!name) return fail("the command name must be a string");
    if (name->size() > max_command_name_size) {
        return fail("the command name is longer than " + std::to_string(max_command_name_size) + " bytes");
    }
    const std::string* args_text = string_member(message, "args");
    // The message's own parse saw `args` as a plain string, so its nesting is measured here,
    // before the parser descends into it.
    if (args_text && !within_nesting_limit(*args_text)) {
        return fail("invalid args for command `" + *name + "`: nested deeper than " +
                    std::to_string(max_json_depth) + " levels");
    }
    // Missing or non-string `args` becomes the discarded value that a failed parse also gives, so
    // one test refuses both; the text `null` parses and passes.
    Json args = args_text ? Json::parse(*args_text, nullptr, false) : Json(Json::value_t::discarded);
    if (args.is_discarded()) return fail("the arguments of " + *name + " are not JSON");
    return PageRequest(PageCommand{*name, std::move(args)});
}

}  // namespace

Result<PageRequest> read_page_message(std::string_view message_json, std::string_view token, ViewShows view) {
    if (view != ViewShows::own_page) return fail(std::string(foreign_caller));
    const Json message = parse_outside_json<Json>(message_json);
    const std::string* sent_token = message.is_object() ? string_member(message, "token") : nullptr;
    if (!sent_token || *sent_token != token) return fail(std::string(foreign_caller));

    const std::string* kind = string_member(message, "kind");
    const std::string_view kind_text = kind ? std::string_view(*kind) : std::string_view();
    if (kind_text == page_message_kind_show) return PageRequest(PageWindowAction::show);
    if (kind_text == page_message_kind_focus) return PageRequest(PageWindowAction::focus);
    if (kind_text == page_message_kind_invoke) return read_command(message);
    return fail("unknown page message: " + std::string(kind_text));
}

}  // namespace tw::desktop
