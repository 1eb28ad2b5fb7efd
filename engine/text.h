#pragma once

// The old name of engine/utf8.h, kept only until the desktop program includes engine/utf8.h itself.
#include "engine/utf8.h"
