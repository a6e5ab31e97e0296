#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "os/json.h"
#include "os/result.h"

namespace tw::desktop {

// `window.show()` and `window.focus()` of the page channel.
enum class PageWindowAction { show, focus };

// A host command the page calls, with its decoded arguments. The arguments
// are whatever JSON the page sent, not necessarily an object: the command's
// argument reader says what it expects.
struct PageCommand {
    std::string name;
    Json args;
};

using PageRequest = std::variant<PageCommand, PageWindowAction>;

// What the web view shows when a message arrives.
enum class ViewShows { own_page, other_page };

// No host command has a longer name. A longer one is refused without being
// echoed back, which would copy a page's megabyte name into the answer.
inline constexpr size_t max_command_name_size = 128;

// Reads one message posted to the page channel's handler, given as JSON text
// (`{kind, command, args, token}`, `args` itself JSON text). `token` is this
// run's page channel token. Returns what to do, or the error text the page gets
// instead.
// NOTE: a message passes only when both hold. The view showing our page
// is not enough: another frame or a script posting to the handler directly
// lacks the token, which only the page channel's closure holds.
Result<PageRequest> read_page_message(std::string_view message_json, std::string_view token, ViewShows view);

}  // namespace tw::desktop
