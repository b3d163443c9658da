// Motorised-head grid (cell indices, best-linked blocks, placement), the temporary links of
// overlapping grid neighbours, and the relaxation shake of picture directions.

#include "optimiser/OptimizePanorama.h"

#include "document/PairOverlap.h"
#include "document/PanoDef.h"

#include "ZRotation.h"

#include <algorithm>
#include <cmath>

// Orders 1 and 2 number the pictures row by row, other values column by column, and the pictures
// of one stack are consecutive in both cases. With 3 rows, 4 columns and depth 2, row 1, column 2,
// stack 1 is (1 * 4 + 2) * 2 + 1 = 13 row by row and (2 * 3 + 1) * 2 + 1 = 15 column by column.
int OptimizePanorama::gridIndex(int order, int rows, int columns, int row, int column,
                                int stackDepth, int stackIndex)
{
    if (order == 1 || order == 2)
        return (row * columns + column) * stackDepth + stackIndex;
    return (column * rows + row) * stackDepth + stackIndex;
}

// Inverse of gridIndex, apart from the stack index, which is dropped. With 3 rows, 4 columns and
// depth 2, index 13 in order 1 gives p = 6, so row 1, column 2; index 15 column by column gives p
// = 7 and the same cell. stackDepth, rows and columns must be positive.
void OptimizePanorama::gridPosition(int index, int order, int rows, int columns, int stackDepth,
                                    int& row, int& column)
{
    const int p = (index - index % stackDepth) / stackDepth;
    if (order == 1 || order == 2) {
        row = p / columns;
        column = p % columns;
    } else {
        row = p % rows;
        column = p / rows;
    }
}

// Slides a square of blockSize cells over the grid and keeps the maxCount best scores. Stacks are
// represented by their first picture. A grid smaller than the block in either direction gives an
// empty list.
std::vector<OptimizePanorama::GridGroup>
OptimizePanorama::findWellConnectedGroups(const SpinLockedHash<int>& counts, int order, int rows,
                                          int columns, int stackDepth, int maxCount, int blockSize)
{
    std::vector<GridGroup> list;
    const int k = blockSize;
    if (k < 1 || maxCount < 1)
        return list;
    auto picture = [&](int r, int c) { return gridIndex(order, rows, columns, r, c, stackDepth, 0); };
    for (int r0 = 0; r0 <= rows - k; ++r0) {
        for (int c0 = 0; c0 <= columns - k; ++c0) {
            int count = 0, points = 0;
            GridGroup group;
            for (int r = r0; r < r0 + k; ++r) {
                for (int c = c0; c < c0 + k; ++c) {
                    const int P = picture(r, c);
                    group.pictures.push_back(P);
                    const bool lastRow = r == r0 + k - 1;
                    const bool lastCol = c == c0 + k - 1;
                    // Links leaving the block are not counted, so the last row has no downward
                    // link, the last column no rightward one, and the diagonal needs both.
                    const int down = lastRow ? 0 : counts.value(P, picture(r + 1, c));
                    const int right = lastCol ? 0 : counts.value(P, picture(r, c + 1));
                    const int diagonal = (lastRow || lastCol) ? 0 : counts.value(P, picture(r + 1, c + 1));
                    count += std::min(down, 1) + std::min(right, 1) + std::min(diagonal, 1);
                    points += down + right + diagonal;
                }
            }
            // Linked neighbours outweigh points unless the points run into the hundreds. A 2 x 2
            // block has at most 5 links, two down, two right and one diagonal; with 10 points each
            // it scores 500 + 50 = 550.
            group.score = 100 * count + points;
            const bool room = int(list.size()) < maxCount;
            // Once the list is full its last entry is the weakest, so a block must beat that one.
            // A tie keeps the block found earlier.
            if (!room && !(group.score > list.back().score))
                continue;
            if (room)
                list.push_back(std::move(group));
            else
                list.back() = std::move(group);
            // Sorting starts when the list is full and is repeated after each replacement, which
            // keeps the weakest at the back for the test above. With fewer blocks than maxCount
            // the list stays in scan order.
            if (int(list.size()) == maxCount)
                std::stable_sort(list.begin(), list.end(),
                                 [](const GridGroup& x, const GridGroup& y) { return x.score > y.score; });
        }
    }
    return list;
}

// Sets rotation and focal length from the grid alone, with yaw centred on zero and pitch starting
// at -pitchOffset. All pictures of a stack get the same direction.
void OptimizePanorama::placeGrid(QVector<Camera>& cams, int order, int columns, int rows,
                                 int stackDepth, double yawStep, double pitchStep,
                                 double pitchOffset, double focal)
{
    // Half the column span centres the yaws: 4 columns with a step of 0.3 give -0.45, -0.15, 0.15
    // and 0.45.
    const float half = float(columns - 1) * 0.5f;
    for (int i = 0; i < rows; ++i) {
        const double pitch = i * pitchStep - pitchOffset;
        for (int j = 0; j < columns; ++j) {
            const double yaw = yawStep * double(float(j) - half);
            for (int s = 0; s < stackDepth; ++s) {
                const int P = gridIndex(order, rows, columns, i, j, stackDepth, s);
                // A grid with more cells than there are cameras is filled as far as the list goes.
                if (P < 0 || P >= cams.size())
                    continue;
                Camera& cam = cams[P];
                cam.rotation = rotationFromYawPitchRoll(yaw, pitch, 0.0);
                cam.f = focal;
                // The geometry is refreshed last, after both rotation and focal length have their
                // new values.
                cam.updateGeometry(0);
            }
        }
    }
}

// Midpoint in float precision: x = 100 and width 50 give u = 0.5 * (150 + 100) = 125.
void OptimizePanorama::overlapCentre(const QRectF& rect, float& u, float& v)
{
    const float right = float(rect.x() + rect.width());
    const float bottom = float(rect.y() + rect.height());
    u = 0.5f * (right + float(rect.x()));
    v = 0.5f * (bottom + float(rect.y()));
}

// Links unconnected grid neighbours by one computed point: the centre of the overlap in picture o,
// carried through the sphere into picture t. The same point is stored force times, which gives the
// link its weight.
void OptimizePanorama::addTemporaryGridLinks(const QVector<Camera>& cams,
                                             const QVector<QPair<int, QVector<int>>>& entries,
                                             int force)
{
    // Without a document the picture count is 0, so every entry fails the range test and panoDef
    // is not dereferenced below.
    const int pictureCount = panoDef ? panoDef->pictures.size() : 0;
    for (const auto& entry : entries) {
        if (entry.first <= 0)
            continue;
        if (entry.second.size() < 2) {
            log(QStringLiteral("    Temporary link skipped: the entry names %1 picture(s)\n").arg(entry.second.size()));
            continue;
        }
        const int o = entry.second[0];
        const int t = entry.second[1];
        if (o < 0 || t < 0 || o >= pictureCount || t >= pictureCount || o >= cams.size() || t >= cams.size()) {
            log(QStringLiteral("    Temporary link skipped: picture ( %1, %2 ) out of range\n").arg(o).arg(t));
            continue;
        }
        // A pair that already has points needs no temporary link.
        if (linkPointCounts.value(o, t) != 0)
            continue;
        const ImageDef* po = panoDef->pictures[o];
        const ImageDef* pt = panoDef->pictures[t];
        if (!po || !pt)
            continue;
        QRectF inO, inT;
        if (!pairOverlapRect(*po, cams[o], *pt, cams[t], inO, inT))
            continue;
        float u, v;
        overlapCentre(inO, u, v);

        double lon, lat;
        cams[o].imageToSphere(u, v, lon, lat);
        double xt, yt;
        cams[t].sphereToImage(lon, lat, xt, yt, true);
        // A centre that picture t does not see gives no usable point.
        if (xt == kCameraInvisible && yt == kCameraInvisible)
            continue;

        for (int copy = 0; copy < force; ++copy) {
            PanoLink L(1);
            L.initialNbPoints = 1;
            L.modified = true;
            L.provisional = false;
            L.rms = 0.0;
            // Row 0 of the point matrices holds the vertical coordinate and row 1 the horizontal
            // one, hence v before u and yt before xt.
            L.points1.at(0, 0) = v;
            L.points1.at(1, 0) = u;
            L.points2.at(0, 0) = yt;
            L.points2.at(1, 0) = xt;
            links.findOrInsert(o, t).append(L, false);
            links.findOrInsert(t, o).append(L, true);
        }
        // The count is read back from the stored link, so points it held before are included and
        // both orders get the same number.
        const int n = links.value(o, t).pointCount();
        if (n != 0) {
            linkPointCounts.insert(o, t, n);
            linkPointCounts.insert(t, o, n);
        } else {
            linkPointCounts.remove(o, t);
            linkPointCounts.remove(t, o);
        }
        // A total equal to force means the link holds nothing but the copies, so it is marked
        // provisional. With force = 3, an empty link ends at 3 and is marked; one that already
        // held 2 points ends at 5 and is not.
        if (n == force && force > 0) {
            links.findOrInsert(o, t).provisional = true;
            links.findOrInsert(t, o).provisional = true;
        }
    }
}

// Spreads the pictures away from the direction opposite to the middle of a and b, so that a and b
// close up on that middle. A picture listed twice would be changed twice.
void OptimizePanorama::relaxationShake(const std::vector<int>& pictures, int, int a, int b, bool keepFocal)
{
    if (a < 0 || b < 0 || a >= cameras.size() || b >= cameras.size())
        return;
    constexpr double pi = 3.141592653589793;
    double da[3], db[3];
    cameras[a].directionFromRotation(da[0], da[1], da[2]);
    cameras[b].directionFromRotation(db[0], db[1], db[2]);
    // The sum points midway between the two unit directions. It is taken before any rotation
    // changes, so a and b may themselves be in the list.
    const double m[3] = {da[0] + db[0], da[1] + db[1], da[2] + db[2]};
    auto dot = [](const double* x, const double* y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
    auto norm = [&dot](const double* x) { return std::sqrt(dot(x, x)); };
    // Cosines are clamped: rounding can take them just past 1 for parallel directions.
    auto angle = [](double cosine) { return std::acos(std::max(-1.0, std::min(1.0, cosine))); };
    const double nm = norm(m);
    double A;
    if (norm(da) * nm != 0.0)
        A = angle(dot(da, m) / (norm(da) * nm));
    else
        A = angle(dot(db, m) / (norm(db) * nm));
    // Angles measured from the opposite direction grow by k, and the focal length is divided by
    // the same factor. For A = 30 degrees, k = 180 / 150 = 1.2.
    const double k = pi / (pi - A);
    if (!keepFocal) {
        for (int P : pictures)
            if (P >= 0 && P < cameras.size())
                cameras[P].f /= k;
    }
    for (int P : pictures) {
        if (P < 0 || P >= cameras.size())
            continue;
        double c[3];
        cameras[P].directionFromRotation(c[0], c[1], c[2]);
        const double nc = norm(c);
        if (nc == 0.0)
            continue;
        const double theta = angle(dot(c, m) / (nc * nm));
        const double n[3] = {c[1] * m[2] - c[2] * m[1], c[2] * m[0] - c[0] * m[2], c[0] * m[1] - c[1] * m[0]};
        const double nn = norm(n);
        // On the line of m (up to rounding) the axis is undefined: the picture stays.
        if (nn <= 1e-12 * nc * nm)
            continue;
        // Maps A to 0 and keeps pi at pi. With A = 30 degrees, a picture at 90 degrees from m
        // moves to 180 * 60 / 150 = 72 degrees.
        const double thetaNew = pi * (theta - A) / (pi - A);
        // n has length nn, so the division makes s * n a rotation vector whose length is the size
        // of the angle change.
        const double s = (thetaNew - theta) / nn;
        cameras[P].rotation = cameras[P].rotation * rotationFromRotationVector(s * n[0], s * n[1], s * n[2]);
    }
}
