#pragma once
// Growing a set of pictures along the links of a panorama's point-count table.

#include "SpinLockedHash.h"

#include <QBitArray>

// One step of growth: a copy of `in` with every picture k in [0, pictureCount) set that has a
// non-zero count towards or from a picture of `in`.
QBitArray addLinkedPictures(const QBitArray& in, const SpinLockedHash<int>& counts, int pictureCount);
