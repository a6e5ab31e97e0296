#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tw::desktop {

// A menu row; an empty id makes a separator.
struct TrayItem {
    std::string id;
    std::string label;

    bool is_separator() const { return id.empty(); }
};

struct TraySpec {
    std::string tooltip;
    // The icon's name in the desktop's icon theme.
    std::string icon;
    // An icon theme folder (holding `hicolor/...`) searched before the
    // desktop's own; empty for those alone.
    std::string icon_theme_path;
    std::vector<TrayItem> menu;
};

// What the tray shows of the application's state: the tooltip and the
// icon's name in the theme.
struct TrayLook {
    std::string tooltip;
    std::string icon;
};

enum class PointerButton { left, right, middle };
enum class PointerState { down, up };

struct PointerEvent {
    PointerButton button;
    PointerState state;
};

class App;

struct TrayHandlers {
    std::function<void(App&, const std::string& item_id)> on_menu;
    std::function<void(App&, PointerEvent)> on_pointer;
};

}  // namespace tw::desktop
