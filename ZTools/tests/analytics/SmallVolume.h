#pragma once
// The file store's full-disk checks use the shared small volume (a 64 KiB tmpfs unless told,
// reached through a descriptor of its root only). Code that resolves the descriptor link to a
// path (SQLite does) would leave the volume: use it only with plain file access.

#include "testing/SmallVolume.h"
