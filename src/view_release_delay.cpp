/*
 * Defines this executable's delay in whole seconds, from its build setting.
 */
#include "view_release_delay.h"

const std::chrono::seconds tw::view_release_delay{TW_VIEW_RELEASE_SECONDS};
