#pragma once
// Growth of a picture set along links, and the merge of new points into a pair's two links.

#include "document/PanoLink.h"
#include "SpinLockedHash.h"

#include <vector>

class Camera;

// One step: the pictures of `in` and every picture linked to one of them (a non-zero count in
// either order).
std::vector<bool> addLinkedPictures(const std::vector<bool>& in, const SpinLockedHash<int>& counts, int pictureCount);

// Appends the points of `found` (picture i first) to the link (i, j) and, swapped, to (j, i);
// both counts become the point count of (i, j), or are removed when it is 0. Returns that count.
int appendPairLink(SpinLockedHash<PanoLink>& links, SpinLockedHash<int>& counts, int i, int j, const PanoLink& found);

// A synthetic link from points (x, y) of one picture, mapped through its camera onto the sphere
// and through the other camera (clipped) into the other picture. A point the other picture does
// not see is dropped; the link may end up empty. Match count = points kept, errors 0.
PanoLink syntheticPairLink(const Camera& from, const Camera& to, const float (&points)[4][2]);
