#pragma once

#include "os/json.h"
