#include "LibVlcSettings.h"

LibVlcSettings* globalLibVlcSettings = nullptr;
