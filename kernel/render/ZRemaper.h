#pragma once
// Coordinate maps of a remap pass (ZICRemap).
//
// A remapper receives the normalised point of a destination pixel and overwrites it with the
// normalised point of the source to sample there. Normalised points are corner-aligned: pixel
// (c, r) of a W x H image is (c / (W - 1), r / (H - 1)), so 0 and 1 are the centres of the first
// and last pixels. A result outside [0, 1] x [0, 1] means that the source has nothing there.
//
// Equirectangular conventions: lon = (x - 0.5) 2 pi, lat = (0.5 - y) pi (y = 0 is the zenith);
// the direction of (lon, lat) is d = (-sin lat, sin lon cos lat, cos lon cos lat): down, right
// and forward components, (0, 0, 1) being the centre of an equirectangular picture.
//
// map() and domain() only read the object: one remapper serves every thread of a pass.
// Constructors check nothing: scales, rectangle sizes, coverages and bands must not be zero,
// fields of view lie strictly between 0 and 180 degrees.

#include <QRectF>

#include <cstddef>
#include <vector>

#include <Wm5Quaternion.h>

class ZProjection;

class ZRemaper
{
public:
    // The part of the destination (normalised) that a pass visits; the whole picture unless
    // a remapper knows better.
    virtual QRectF domain() const;
    // Destination point in, source point out.
    virtual void map(double& x, double& y) const = 0;

    // Source points of the destination pixels x0 .. x1 - 1 of row y (pixel (c, r) being the
    // point (c / dxNorm, r / dyNorm)) into sx[0 .. x1 - x0 - 1], sy[...], for a source of
    // sourceWidth x sourceHeight pixels. map() is evaluated exactly every rowMapStep pixels and
    // in the middle of every interval; where the middle lies farther than rowMapTolerance source
    // pixels from the line through the interval's ends, or a point of the interval comes within
    // rowMapMargin of the source's edges (or is not a number; the three lying beyond one shared
    // edge pass), the interval is halved until it is exact. Points of smooth parts are
    // interpolated linearly between the ends and the middle: the halves then deviate about a
    // quarter of the middle's deviation, a quarter of the bound of 1/32 source pixel (poles,
    // wrap seams and fisheye edges are evaluated densely). The intervals
    // start at x0 and end at x1 - 1: a row mapped in pieces gives the points of the whole row
    // when every piece starts at x0 + k rowMapStep and ends there or at the row's end.
    void mapRow(int y, int x0, int x1, double dxNorm, double dyNorm, int sourceWidth, int sourceHeight, double* sx,
                double* sy) const;
    static constexpr int rowMapStep = 16;
    // Source pixels: the largest deviation of a middle that still lets its cell or interval be
    // interpolated, and the distance from the source's edges below which points are exact
    // (the pass tells inside from outside by them).
    static constexpr double rowMapTolerance = 1.0 / 32.0;
    static constexpr double rowMapMargin = 1.0 / 32.0;

    // The rows y0 .. y1 - 1 at once, row y into sx + (y - y0) stride (columns as mapRow's).
    // The rows are cut into bands of rowMapStep rows counted from gridTop, the last band
    // ending at row gridEnd - 1 (gridTop <= y0, y1 <= gridEnd: the band edges then depend only
    // on the grid, never on how the caller splits its rows), and each band into the columns'
    // intervals. A cell of a band and an interval is evaluated exactly at its corners, the
    // middles of its sides and its centre (a middle of an odd span lies half a pixel off half
    // way); when each middle lies within rowMapTolerance of the line through its side's ends,
    // at its own place between them (the centre of the bilinear interpolation of the corners),
    // and the nine lie either all inside, none within rowMapMargin of the source's edges, or
    // all beyond one shared edge, the cell's points are interpolated bilinearly between the nine; otherwise
    // the cell is cut into its four quarters, each checked alike, down to cells of four pixels,
    // which are mapped point by point (a band of one row as mapRow does). Only the cells the
    // rows and columns asked for are evaluated.
    // rowEnd: the end of the whole row (x1 <= rowEnd), so that a row mapped in pieces, each
    // starting at a multiple of rowMapStep from the row's start, gives the points of the whole.
    // carry (optional, one per thread): the exact points of the last band's bottom row kept
    // from the previous call, which serve as the top row of the next call's first band when that
    // call continues the same columns of the same grid there (the points are the same as when
    // evaluated anew).
    // reach (optional, two values): bounds of the t of the points the call gives inside the source,
    // [0, 1] x [0, 1] (2 and -1 when none is): every such point's t lies within them up to rounding
    // (an interpolated cell is bounded by its nine points; it may reach beyond the columns asked
    // for).
    struct RowMapCarry;
    void mapRows(int y0, int y1, int gridTop, int gridEnd, int x0, int x1, int rowEnd, double dxNorm,
                 double dyNorm, int sourceWidth, int sourceHeight, double* sx, double* sy, std::size_t stride,
                 RowMapCarry* carry = nullptr, double* reach = nullptr) const;

    // The source covers 360 degrees horizontally: the sampler may continue across its left and
    // right edges.
    bool wrap = false;

protected:
    ZRemaper() = default;
    // A remapper owns nothing and is destroyed as its concrete type by the code that built it.
    ~ZRemaper() = default;
};

struct ZRemaper::RowMapCarry
{
    const ZRemaper* remaper = nullptr;
    int row = -1; // the grid row whose lattice points are kept, -1 for none
    int x0 = 0, x1 = 0, rowEnd = 0, gridTop = 0, gridEnd = 0;
    double dxNorm = 0, dyNorm = 0;
    std::vector<double> lx, ly;
    // The points of that row evaluated for the cells beside it, by column, with their flags.
    std::vector<double> edgeX, edgeY;
    std::vector<unsigned char> edgeKnown;
};

// Angles (lon, lat) of the direction w (down, right, forward), which need not be normalised.
// Straight up or down (no right or forward component) gives longitude 0.
void remaperAngles(const double w[3], double& lon, double& lat);

// Same size and placement: every point stays where it is.
class ResizeRemaper : public ZRemaper
{
public:
    ResizeRemaper() = default;
    void map(double& x, double& y) const override;
};

// x' = x scaleX + offsetX, y' = y scaleY + offsetY.
class ResizeExtRemaper : public ZRemaper
{
public:
    ResizeExtRemaper(double offsetX, double offsetY, double scaleX, double scaleY);
    void map(double& x, double& y) const override;

    double offsetX;
    double offsetY;
    double scaleX;
    double scaleY;
};

// Both pictures placed as rectangles of one shared space: the destination point is taken into
// that space through destinationRect and expressed relative to sourceRect.
class RectToRectRemaper : public ZRemaper
{
public:
    RectToRectRemaper(QRectF destinationRect, QRectF sourceRect);
    void map(double& x, double& y) const override;

    QRectF destinationRect;
    QRectF sourceRect;
};

// Destination equirectangular, source a rectilinear picture looking along yaw and pitch with
// the given fields of view (degrees). The constructor bounds the destination area that the
// picture can reach (domain).
class EquiFromPlanRemaper : public ZRemaper
{
public:
    EquiFromPlanRemaper(double yaw, double pitch, double hfov, double vfov);
    QRectF domain() const override;
    void map(double& x, double& y) const override;

    double tanLeft;
    double invTanWidth;
    double tanTop;
    double invTanHeight;
    double minForward;
    QRectF domainRect;
    double rotation[9];
};

// Destination a rectilinear picture, source equirectangular (the inverse of
// EquiFromPlanRemaper for equal angles). The third form reads a source that spans only
// horizontalCoverage degrees of longitude around longitude 0 and verticalCoverage degrees of
// latitude around verticalOffset; it wraps only when horizontalCoverage is exactly 360.
class PlanFromEquiRemaper : public ZRemaper
{
public:
    PlanFromEquiRemaper(double yaw, double pitch, double hfov, double vfov);
    PlanFromEquiRemaper(double yaw, double pitch, double roll, double hfov, double vfov);
    PlanFromEquiRemaper(double yaw, double pitch, double hfov, double vfov, double horizontalCoverage,
                        double verticalCoverage, double verticalOffset);
    void map(double& x, double& y) const override;

    double tanLeft;
    double tanWidth;
    double tanTop;
    double tanHeight;
    double cropX;
    double cropY;
    double scaleX;
    double scaleY;
    double rotation[9];

private:
    void setFieldOfView(double hfov, double vfov);
};

// Rotation of an equirectangular panorama by pitch, then roll (degrees); a positive pitch
// raises the source.
class EquiFromEquiRemaper : public ZRemaper
{
public:
    EquiFromEquiRemaper(double pitch, double roll);
    void map(double& x, double& y) const override;

    double rotation[9];
};

// A turn by angle degrees about the picture centre followed by the inverse of the scales.
class PlanFromPlanRemaper : public ZRemaper
{
public:
    PlanFromPlanRemaper(double scaleX, double scaleY, double angle);
    void map(double& x, double& y) const override;

    double m00;
    double m01;
    double m10;
    double m11;
};

// The bottom band (height band) of an equirectangular picture reads the part of the source
// above it, upside down and stretched: y = 1 - band reads 1 - band, y = 1 reads 0.
class EquiMirorBallRemaper : public ZRemaper
{
public:
    explicit EquiMirorBallRemaper(float band);
    void map(double& x, double& y) const override;

    double band;
};

// Destination in a projection's plane, source equirectangular.
class ZProjectionFromEqui : public ZRemaper
{
public:
    explicit ZProjectionFromEqui(const ZProjection* projection);
    void map(double& x, double& y) const override;

    const ZProjection* projection;
};

// Both sides in projection planes, each picture a rectangle of its plane; the destination's
// direction is turned by the rotation of the quaternion (w, x, y, z), taken as stored.
// A destination point that its projection does not cover maps to (-1, -1).
class ZProjectionFromProjection : public ZRemaper
{
public:
    ZProjectionFromProjection(const ZProjection* sourceProjection, const Wm5::Quaternion<double>& rotation,
                              const ZProjection* destinationProjection, QRectF sourceRect,
                              QRectF destinationRect);
    void map(double& x, double& y) const override;

    QRectF sourceRect;
    const ZProjection* sourceProjection;
    Wm5::Quaternion<double> rotation;
    const ZProjection* destinationProjection;
    QRectF destinationRect;
};
