#pragma once
// The link of one ordered picture pair (i, j): the matched points seen in both pictures, one
// score and one error slot per point, the match count before validation, the pair's RMS error
// and two state flags. A panorama keeps the link of (i, j) and its mirror under (j, i), the
// mirror holding the same points with the two point sets exchanged.
//
// Point matrices are 2 x n, row 0 holding y and row 1 holding x, column k being point k.
// Copies are deep.

#include "ZMatrix.h"

#include <QMetaType>

#include <vector>

class PanoLink
{
public:
    int initialNbPoints = 0;  // matches of the pair before validation
    ZMatrix scores;           // n x 1, one matcher score per point
    bool modified = false;    // set by every operation that gives the link its arrays
    bool provisional = false; // the link holds only synthetic points of the optimiser
    ZMatrix points1;          // 2 x n, points in picture i
    ZMatrix points2;          // 2 x n, the same points in picture j
    ZMatrix errors;           // 2n x 1, per-point error slots (entries 0..n-1 follow the points)
    double rms = 0.0;         // RMS error of the pair

    PanoLink() = default;
    // A link of n zero-filled points (as resize); n = 0 gives the default link.
    explicit PanoLink(int n);
    PanoLink(const PanoLink& other) = default;
    PanoLink& operator=(const PanoLink& other);
    ~PanoLink() = default;

    int pointCount() const { return points1.cols; }

    // n = 0: no change. Otherwise zero-filled arrays for n points, counts and RMS 0,
    // modified set, provisional cleared.
    void resize(int n);
    // No points left; counts and RMS 0, modified set, provisional cleared.
    void Clear();
    // Appends the points of other after this link's own; with swapSides the other link's two
    // point sets are exchanged (it describes the reversed pair). An empty other changes nothing.
    void append(const PanoLink& other, bool swapSides);
    // Keeps the points at the given indices, in that order (indices may repeat); every index
    // must lie in [0, n).
    void subset(const std::vector<int>& indices);
    // Drops the points whose index is listed (indices naming no point are ignored), keeping
    // the others in order with their scores and errors (the errors' second half becomes 0);
    // the match count and RMS stay, modified is set and provisional cleared.
    void removePoints(const std::vector<int>& pointIndexes);
};

// A picture pair named by its two indices, in either order.
struct LinkAB
{
    int a = 0;
    int b = 0;
};

Q_DECLARE_METATYPE(PanoLink)
Q_DECLARE_METATYPE(LinkAB)
