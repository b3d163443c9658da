#pragma once
// Growth of a picture set along links.

#include "SpinLockedHash.h"

#include <vector>

// One step: the pictures of `in` and every picture linked to one of them (a non-zero count in
// either order).
std::vector<bool> addLinkedPictures(const std::vector<bool>& in, const SpinLockedHash<int>& counts, int pictureCount);
