/*
 * Runs the application on the headless shell and translates between JSON lines and calls on it.
 * run_hostctl turns the flags into a platform, builds the HeadlessApp with callbacks that print
 * its events, and passes drive as the function that reads input. drive hands each non-blank line
 * to handle_line, which refuses it or dispatches it under the UI lock. Replies, events and
 * refusals all leave through print_line, which takes the output mutex. A command's reply comes
 * from its callback, so a reader should match replies by id and not by order.
 */
#include "driver.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/headless.app.h"
#include "os/input_lines.h"
#include "os/platform.h"
#include "request_header.h"
#include "shell/run.h"

namespace tw::hostctl {
namespace {

using tw::Json;
using tw::desktop::HeadlessApp;

std::mutex output_mutex;

// The text is built before the lock is taken, and the line goes out with its newline under one
// lock, so lines of different threads do not mix. The flush matters when stdout is a pipe, which
// is otherwise buffered in blocks and would leave the reader waiting.
void print_line(const Json& line) {
    const std::string text = tw::to_json_text(line) + "\n";
    std::lock_guard lock(output_mutex);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Refuses the request `text` with its command's name and id where it has
// them, so that the driver knows which request failed.
void refuse(std::string_view text, const std::string& message) {
    // Reads the header from the raw text and not from a parsed request, because refusals also
    // cover lines that did not parse.
    auto header = tw::hostctl::request_header(text);
    Json line = Json::object();
    if (header.name) line["reply"] = std::move(*header.name);
    if (header.id) line["id"] = std::move(*header.id);
    line["ok"] = false;
    line["error"] = message;
    print_line(line);
}

// Empty parts are kept as empty paths: "a::b" gives three entries and an empty list gives one.
std::vector<std::filesystem::path> split_paths(const std::string& list) {
    std::vector<std::filesystem::path> out;
    size_t begin = 0;
    for (;;) {
        const size_t end = list.find(':', begin);
        // For the last part end is npos, and substr cuts the oversized count down to the rest of
        // the text.
        out.emplace_back(list.substr(begin, end - begin));
        if (end == std::string::npos) return out;
        begin = end + 1;
    }
}

void handle_invoke(HeadlessApp& app, std::string_view text, const Json& request) {
    // The request must have "invoke", which handle_line checks first: operator[] on a const JSON
    // object does not add a missing key.
    const auto& name_value = request["invoke"];
    if (!name_value.is_string()) return refuse(text, "\"invoke\" must be a command name");
    Json args = Json::object();
    if (const auto it = request.find("args"); it != request.end()) {
        if (!it->is_object()) return refuse(text, "\"args\" must be a JSON object");
        args = *it;
    }
    const std::string name = name_value.get<std::string>();
    const auto id = request.find("id");
    // Kept apart from the value because null is a possible id: {"id": null} is answered with a
    // null id, a request without one gets no "id" member.
    const bool has_id = id != request.end();
    const Json id_value = has_id ? *id : Json();

    // The callback captures copies, so it does not depend on the request line still existing when
    // the result arrives.
    app.commands().invoke(name, args, [name, has_id, id_value](tw::Result<Json> result) {
        Json line = Json::object();
        line["reply"] = name;
        if (has_id) line["id"] = id_value;
        line["ok"] = result.ok();
        if (result.ok())
            line["value"] = std::move(result).value();
        else
            line["error"] = result.error();
        print_line(line);
    });
}

void handle_tray_pointer(HeadlessApp& app, std::string_view text, const Json& pointer) {
    using tw::desktop::PointerButton;
    using tw::desktop::PointerState;
    if (!pointer.is_object()) return refuse(text, "\"tray_pointer\" must be an object");
    // A missing member becomes null, which equals none of the accepted words and is refused below
    // like a wrong one.
    const auto button = pointer.value("button", Json());
    const auto state = pointer.value("state", Json());
    if (button != "left" && button != "right") return refuse(text, "\"button\" must be \"left\" or \"right\"");
    if (state != "down" && state != "up") return refuse(text, "\"state\" must be \"down\" or \"up\"");
    auto done = app.tray_pointer({button == "left" ? PointerButton::left : PointerButton::right,
                                  state == "down" ? PointerState::down : PointerState::up});
    // A pointer action that succeeds prints no reply; its effects show up as events, if there are
    // any.
    if (!done) refuse(text, done.error());
}

void handle_line(HeadlessApp& app, const std::string& text) {
    // Checked on the text, before a tree of that depth is built.
    if (!tw::within_nesting_limit(text))
        return refuse(text, "the line is nested deeper than " + std::to_string(tw::max_json_depth) + " levels");
    const Json request = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // A failed parse gives a discarded value instead of an exception. This test picks out one
    // cause that deserves its own message; other syntax errors fall through to the object check,
    // as a discarded value is no object.
    if (request.is_discarded() && tw::hostctl::without_lone_surrogates(text))
        return refuse(text, "a string holds a lone surrogate escape, which is not Unicode text");
    if (!request.is_object()) return refuse(text, "expected one JSON object per line");

    // The driver's own wait leaves the UI thread free for worker answers.
    if (const auto it = request.find("sleep_ms"); it != request.end() && !request.contains("invoke")) {
        // Negative numbers and fractions are refused, as are strings. A line that also has
        // "invoke" does not come here: the command runs and the wait is ignored.
        if (!it->is_number_unsigned()) return refuse(text, "\"sleep_ms\" must be a non-negative integer");
        std::this_thread::sleep_for(std::chrono::milliseconds(it->get<uint64_t>()));
        return;
    }
    // Held until the request is handled. It must come after the sleep above, which would otherwise
    // block the UI thread for its whole length.
    auto ui = app.ui_lock();

    // A line with several requests has just the first of them carried out, in the order invoke,
    // tray, tray_pointer, window.
    if (request.contains("invoke")) return handle_invoke(app, text, request);
    if (const auto it = request.find("tray"); it != request.end()) {
        if (!it->is_string()) return refuse(text, "\"tray\" must be a menu item id");
        if (auto done = app.choose_tray_item(it->get<std::string>()); !done) refuse(text, done.error());
        return;
    }
    if (const auto it = request.find("tray_pointer"); it != request.end()) return handle_tray_pointer(app, text, *it);
    if (const auto it = request.find("window"); it != request.end()) {
        if (*it != "close") return refuse(text, "\"window\" must be \"close\"");
        if (auto done = app.request_close(); !done) refuse(text, done.error());
        return;
    }
    refuse(text, "unknown request: expected \"invoke\", \"tray\", \"tray_pointer\", \"window\" or \"sleep_ms\"");
}

// How often the driver looks again at the application while it reads no
// input: an exit, or a restart's handover to a fresh copy.
constexpr auto input_check = std::chrono::milliseconds(50);

// Returns when the application has an exit code or the input ends. The wait for a line is limited
// to input_check, so an exit or handover is noticed within about 50 ms even when no input comes.
int drive(HeadlessApp& app) {
    tw::os::InputLines input;
    std::string line;
    while (!app.lifecycle().exit_code()) {
        // The fresh copy an update started reads the input while it comes up;
        // if it does not, we read on.
        if (app.lifecycle().handing_over()) {
            // Reading on here would take lines away from the fresh copy, which shares this input.
            std::this_thread::sleep_for(input_check);
            continue;
        }
        const auto got = input.next(line, input_check);
        if (got == tw::os::InputLines::Got::end) break;
        if (got == tw::os::InputLines::Got::nothing) continue;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        handle_line(app, line);
    }
    // Lets commands still at work finish before the status is returned. The exit code is read
    // afterwards, so one set meanwhile counts; input that ends without one gives 0.
    app.commands().workers().wait_idle();
    return app.lifecycle().exit_code().value_or(0);
}

int usage() {
    std::cerr << "usage: hostctl [--executable PATH] [--node-candidates P1:P2:P3] [--npm-candidates P1:P2:P3]\n";
    return 2;
}

}  // namespace

int run_hostctl(int argc, char** argv, std::optional<updates::UpdaterSetup> updater) {
    auto platform = tw::os::Platform::from_process();
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Each flag needs a value, so a last argument standing alone gives the usage text whatever
        // it is. A repeated flag replaces the earlier value.
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (flag == "--executable")
            platform.executable = value;
        else if (flag == "--node-candidates")
            platform.node_candidates = split_paths(value);
        else if (flag == "--npm-candidates")
            platform.npm_candidates = split_paths(value);
        else
            return usage();
    }

    HeadlessApp app(
        HeadlessApp::Sink{
            [](std::string_view event, const Json& payload) {
                Json line = Json::object();
                line["event"] = event;
                line["payload"] = payload;
                print_line(line);
            },
            [](bool visible, bool focused) {
                Json line = Json::object();
                // Two-element lists that start with a string become members, so this builds an
                // object such as {"visible": true, "focused": false}.
                line["window_state"] = {{"visible", visible}, {"focused", focused}};
                print_line(line);
            },
            [](const std::string& tooltip) {
                Json line = Json::object();
                line["tray_tooltip"] = tooltip;
                print_line(line);
            },
            [](const std::string& icon) {
                Json line = Json::object();
                line["tray_icon"] = icon;
                print_line(line);
            },
        },
        drive);
    // An update's restart starts this program again as it was started; the
    // executable is the one it stands in for, which the update replaced.
    app.lifecycle().set_relaunch({platform.executable, std::vector<std::string>(argv + 1, argv + argc)});
    tw::shell::RunOptions options;
    options.confirm_update = tw::shell::ConfirmWhen::start_up;
    options.updater = std::move(updater);
    // The platform is moved away here, so set_relaunch above has to take its copy of the
    // executable path first.
    return tw::shell::run(app, std::move(platform), std::move(options));
}

}  // namespace tw::hostctl
