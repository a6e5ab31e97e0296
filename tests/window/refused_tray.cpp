// Linked into a copy of the application in place of AppIndicator's
// constructors of the same names: the tray icon cannot be made, so start-up
// fails at the tray, after the main window and its page exist.
#include <libayatana-appindicator/app-indicator.h>

AppIndicator* app_indicator_new(const gchar*, const gchar*, AppIndicatorCategory) { return nullptr; }

AppIndicator* app_indicator_new_with_path(const gchar*, const gchar*, AppIndicatorCategory, const gchar*) {
    return nullptr;
}
