#pragma once
// Work on the links of picture pairs after matching:
// - thinControlPoints keeps a well-spread subset of a link's points, about `limit` of them;
// - collectPairMatches merges the two matching directions of every pair into one link stored
//   under both orders, dropping the points both directions found;
// - collectLinkedPairs makes sure every pair with matches has an entry in the link table.

#include "document/PanoLink.h"
#include "SpinLockedHash.h"

#include <vector>

// indices: point indices of link, replaced by the result. Points closer than 4 pixels (L1, in
// the first picture) to an earlier kept point are dropped; when more than limit remain, a grid
// of about limit square cells over them keeps the best-valued points of each cell, cells with
// fewer points than their share by a draw of a generator seeded 0 at every call, so equal calls
// give equal results. The result lists the points cell by cell, best value first in a cell.
void thinControlPoints(const PanoLink& link, std::vector<int>& indices, int limit);

// counts: pictureCount rows of pictureCount point counts, counts[i][j] for the entry (i, j).
void collectPairMatches(int pictureCount, SpinLockedHash<PanoLink>& links, int** counts);

// Creates an empty entry (a, b) for every a, b of pictures with counts[a][b] > 0.
void collectLinkedPairs(SpinLockedHash<PanoLink>& links, int** counts, const std::vector<int>& pictures);
