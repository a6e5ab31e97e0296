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
    std::vector<TrayItem> menu;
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
