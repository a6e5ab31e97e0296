/*
 * Checks the rules by which a hidden page view is released and made again, without a real view or
 * clock. Scenarios are lists of steps that after replays into a ViewRelease, using made-up times
 * in seconds; decide is then asked at a chosen time. A view goes once its window has been hidden
 * for the delay, no command awaits an answer and no tray menu needs it. Further tests cover when a
 * view has to be made, how events wait for a loading page, and how commands are counted.
 */
#include "desktop/view_release.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::desktop {
namespace {

using namespace std::chrono_literals;
using Act = ViewRelease::Act;
using Decision = ViewRelease::Decision;
using Clock = ViewRelease::Clock;

// Lies far from the clock's epoch, so that second 0 of a scenario is not the same as a default
// time_point.
const Clock::time_point t0 = Clock::time_point{} + 1000h;

Clock::time_point at(int seconds) { return t0 + std::chrono::seconds(seconds); }

// What happens to the view, the window and the page's commands, in order;
// each step at a time in seconds where it has one.
struct Step {
    enum Kind { create, loaded, show, hide, send, answer, release, open_menu, close_menu } kind;
    // Read only for show, hide, open_menu and close_menu; the other kinds ignore it.
    int at = 0;
};

// Uses a delay of 300 s, which the expected numbers below rest on: a window hidden at 10 s is due
// at 310 s.
ViewRelease after(const std::vector<Step>& steps) {
    ViewRelease release(300s);
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::create: release.view_created(); break;
        case Step::loaded: release.view_loaded(); break;
        case Step::show: release.window_shown(at(step.at)); break;
        case Step::hide: release.window_hidden(at(step.at)); break;
        case Step::send: release.command_sent(); break;
        case Step::answer: release.command_answered(); break;
        case Step::release: release.view_released(); break;
        // The braces-free if matters to the cases: when a view exists already, opening the menu
        // must not mark it as prewarmed.
        case Step::open_menu:
            // As the backend does: the view is made when the menu says so.
            if (release.menu_opened(at(step.at))) release.view_prewarmed();
            break;
        case Step::close_menu: release.menu_closed(at(step.at)); break;
        }
    }
    return release;
}

// A page shown at 0 s, loaded, then hidden at 10 s.
std::vector<Step> hidden_at_10(std::vector<Step> more = {}) {
    std::vector<Step> steps{{Step::create}, {Step::show, 0}, {Step::loaded}, {Step::hide, 10}};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST(ViewRelease, ReleasesOnlyAHiddenViewPastTheDelayWithNoCommandWaiting) {
    struct Case {
        const char* label;
        std::vector<Step> steps;
        int asked_at;
        Decision expected;
    };
    // An expected {} means neither release nor a later check, as when the window is shown, a
    // command is waiting or there is no view. A check_later carries the time left: hidden at 10 s
    // and asked at 100 s, 310 - 100 leaves 210 s. A new show restarts the count, so a hide at 250
    // s is due at 550 s and leaves 50 s at 500 s, but a second hide without a show between them
    // does not move the first.
    const Case cases[] = {
        {"hidden for the whole delay", hidden_at_10(), 310, {Act::release}},
        {"hidden for longer", hidden_at_10(), 5000, {Act::release}},
        {"hidden for less: asks again when it is due", hidden_at_10(), 100, {Act::check_later, 210s}},
        {"a second before it is due", hidden_at_10(), 309, {Act::check_later, 1s}},
        {"still shown", {{Step::create}, {Step::show, 0}, {Step::loaded}}, 5000, {}},
        {"shown again", hidden_at_10({{Step::show, 200}}), 5000, {}},
        {"shown and hidden again: the delay runs from the last hide",
         hidden_at_10({{Step::show, 200}, {Step::hide, 250}}), 500, {Act::check_later, 50s}},
        {"hidden twice: the delay runs from the first hide", hidden_at_10({{Step::hide, 200}}), 310, {Act::release}},
        {"a command waits for its answer", hidden_at_10({{Step::send}}), 5000, {}},
        {"the command sent while shown is answered", {{Step::create}, {Step::show, 0}, {Step::send}, {Step::hide, 10},
                                                      {Step::answer}}, 310, {Act::release}},
        {"one of two commands answered", hidden_at_10({{Step::send}, {Step::send}, {Step::answer}}), 5000, {}},
        {"an answer nobody waited for does not cover a later command",
         hidden_at_10({{Step::answer}, {Step::send}}), 5000, {}},
        {"already released", hidden_at_10({{Step::release}}), 5000, {}},
        {"started hidden: there is no view", {{Step::hide, 0}}, 5000, {}},
        {"a page that never finished loading goes too", {{Step::create}, {Step::show, 0}, {Step::hide, 10}}, 310,
         {Act::release}},
        {"made again on a show, then hidden", hidden_at_10({{Step::release}, {Step::create}, {Step::show, 400},
                                                            {Step::hide, 410}}), 600, {Act::check_later, 110s}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(after(c.steps).decide(at(c.asked_at)), c.expected) << c.label;
    }
}

// Released at 310 s, after a page shown at 0 s and hidden at 10 s.
std::vector<Step> released(std::vector<Step> more = {}) {
    std::vector<Step> steps = hidden_at_10({{Step::release}});
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST(ViewRelease, TheTrayMenuMakesAMissingViewAndHoldsItUntilItsChoiceCouldCome) {
    struct Case {
        const char* label;
        std::vector<Step> steps;
        int asked_at;
        Decision expected;
        // Whether the view still counts as made for the menu; the cases expect a show to end that.
        bool prewarmed;
    };
    // An open menu holds the view for at most 60 s from its opening: opened at 1000 s and asked at
    // 1001 s, 59 s remain. Closing shortens this to 2 s after the close, as the chosen entry may
    // arrive late: closed at 1003 s, the view goes at 1005 s. The hold can only delay the ordinary
    // rule: a view due at 310 s with a menu opened at 305 s waits until 365 s, so 55 s remain. A
    // waiting command still outranks both.
    const Case cases[] = {
        {"made for the open menu: held while it is open", released({{Step::open_menu, 1000}}), 1001,
         {Act::check_later, 59s}, true},
        {"a menu open past the limit holds it no more", released({{Step::open_menu, 1000}}), 1060, {Act::release},
         true},
        {"closed without a show: goes once the choice could have come",
         released({{Step::open_menu, 1000}, {Step::close_menu, 1003}}), 1005, {Act::release}, true},
        {"closed: the choice may still come", released({{Step::open_menu, 1000}, {Step::close_menu, 1003}}), 1004,
         {Act::check_later, 1s}, true},
        {"shown from the menu: an ordinary view", released({{Step::open_menu, 1000}, {Step::show, 1001}}), 5000, {},
         false},
        {"shown and hidden again: the delay runs",
         released({{Step::open_menu, 1000}, {Step::show, 1001}, {Step::close_menu, 1001}, {Step::hide, 1100}}), 1200,
         {Act::check_later, 200s}, false},
        {"closed after the show came: the show's view stays",
         released({{Step::open_menu, 1000}, {Step::close_menu, 1002}, {Step::show, 1003}}), 5000, {}, false},
        {"its page's command holds it",
         released({{Step::open_menu, 1000}, {Step::send}, {Step::close_menu, 1003}}), 5000, {}, true},
        {"a window that started hidden, never shown", {{Step::open_menu, 0}, {Step::close_menu, 1}}, 3, {Act::release},
         true},
        {"a view of the user's, due meanwhile, waits for the menu",
         hidden_at_10({{Step::open_menu, 305}}), 310, {Act::check_later, 55s}, false},
        {"and for its choice once it closed", hidden_at_10({{Step::open_menu, 305}, {Step::close_menu, 320}}), 321,
         {Act::check_later, 1s}, false},
        {"an old closing delays nothing", hidden_at_10({{Step::open_menu, 1}, {Step::close_menu, 2}}), 310,
         {Act::release}, false},
    };
    for (const Case& c : cases) {
        const ViewRelease release = after(c.steps);
        EXPECT_EQ(release.decide(at(c.asked_at)), c.expected) << c.label;
        EXPECT_EQ(release.prewarmed(), c.prewarmed) << c.label;
    }
}

TEST(ViewRelease, TheMenuMakesTheViewOnlyWhenThereIsNoneAndTheWindowIsHidden) {
    ViewRelease release(300s);
    // menu_opened only reports that a view is wanted; the caller makes it and confirms with
    // view_prewarmed, without which the next opening would ask again.
    EXPECT_TRUE(release.menu_opened(at(0)));
    release.view_prewarmed();
    release.menu_closed(at(1));
    EXPECT_FALSE(release.menu_opened(at(2)));
    release.view_released();
    // With the view gone but the window shown, the menu must not ask for one; after the hide at 5
    // s it asks again.
    release.window_shown(at(3));
    EXPECT_FALSE(release.menu_opened(at(4)));
    release.window_hidden(at(5));
    EXPECT_TRUE(release.menu_opened(at(6)));
}

TEST(ViewRelease, AShowMakesTheViewOnlyWhenThereIsNone) {
    // Only creation and release change the answer; a hidden view that still exists is reused.
    EXPECT_TRUE(after({}).needs_view());
    EXPECT_TRUE(after({{Step::hide, 0}}).needs_view());
    EXPECT_FALSE(after({{Step::create}}).needs_view());
    EXPECT_FALSE(after(hidden_at_10()).needs_view());
    EXPECT_TRUE(after(hidden_at_10({{Step::release}})).needs_view());
}

TEST(ViewRelease, StickyEventsWaitInOrderForTheLoadedPageOthersAreDropped) {
    ViewRelease release(300s);
    const ViewRelease::Event qr{"show-qr", "null"};
    const ViewRelease::Event logs{"show-logs", "null"};
    const ViewRelease::Event line{"log-entry", R"({"message":"away"})"};

    // No view yet, then one still loading.
    EXPECT_FALSE(release.admit(qr, true));
    EXPECT_FALSE(release.admit(line, false));
    release.view_created();
    EXPECT_FALSE(release.admit(logs, true));
    EXPECT_FALSE(release.admit(line, false));
    // The caller gets the held events in the order they came and has to deliver them itself; the
    // two log lines are missing.
    EXPECT_EQ(release.view_loaded(), (std::vector<ViewRelease::Event>{qr, logs}));

    // A loaded page takes everything at once.
    EXPECT_TRUE(release.admit(line, false));
    EXPECT_TRUE(release.admit(qr, true));
    // The queue was emptied by the first load, so a second load delivers nothing twice, and events
    // admitted at once were never queued.
    EXPECT_EQ(release.view_loaded(), std::vector<ViewRelease::Event>{});

    // Released: held again, for the next page only.
    release.view_released();
    EXPECT_FALSE(release.admit(logs, true));
    release.view_created();
    EXPECT_EQ(release.view_loaded(), std::vector<ViewRelease::Event>{logs});
}

TEST(ViewRelease, CountsTheCommandsAwaitingAnswers) {
    ViewRelease release(300s);
    release.command_sent();
    release.command_sent();
    release.command_answered();
    EXPECT_EQ(release.commands_awaiting_answer(), 1u);
    // One more answer than commands: the count must stop at 0. If it went below, the next command
    // would not hold the view, or an unsigned count would wrap and hold it for good.
    release.command_answered();
    release.command_answered();
    EXPECT_EQ(release.commands_awaiting_answer(), 0u);
}

}  // namespace
}  // namespace tw::desktop
