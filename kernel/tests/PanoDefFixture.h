/*
 * Builds small panorama definitions in memory, with no image files needed. The templates in the
 * picture namespace choose at compile time between setters and public fields, and the inline
 * wrappers below them fix that choice for ImageDef. PanoFixture owns the records and gives the
 * definition raw pointers to them, adding one camera per picture so that both lists share an
 * index. Add pictures first, because link and orient refer to them by that index.
 */
#pragma once
// Panorama definitions over picture records owned by the test.

#include "testing/TestSupport.h"
#include "document/PanoDef.h"
#include "ZRotation.h"

#include <QTemporaryDir>

#include <array>
#include <type_traits>
#include <memory>
#include <ostream>
#include <vector>

// Picture records are built and changed through these helpers only; each works with a record
// that has setters or with one that has public fields.
namespace picture {

// Callers pass the literal 0 as last argument. It matches int exactly, so this overload wins when
// P has the setter; otherwise the decltype removes it and 0 converts to long, which selects the
// field version below.
template <typename P>
auto setLens(P& p, int model, int) -> decltype(p.setLensModel(model), void()) { p.setLensModel(model); }
template <typename P>
auto setLens(P& p, int model, long) -> decltype(p.lensModel = model, void()) { p.lensModel = model; }

template <typename P>
auto setFocal(P& p, double f, int) -> decltype(p.setFocal35mm(f), void()) { p.setFocal35mm(f); }
template <typename P>
auto setFocal(P& p, double f, long) -> decltype(p.info.focal35mm = f, void())
{
    p.info.focal35mm = f;
    // This form writes the field directly, so the flag is set beside it; the other form leaves
    // such bookkeeping to the setter.
    p.hasExifValues = true;
}

template <typename P>
auto setCircle(P& p, double r, double x, double y, int) -> decltype(p.setFisheyeRadius(r), void())
{
    p.setFisheyeRadius(r);
    p.setFisheyeCoffX(x);
    p.setFisheyeCoffY(y);
}
template <typename P>
auto setCircle(P& p, double r, double x, double y, long) -> decltype(p.fisheyeRadius = r, void())
{
    p.fisheyeRadius = r;
    p.fisheyeCoffX = x;
    p.fisheyeCoffY = y;
}

template <typename P>
std::unique_ptr<P> make(const QString& path, int width, int height, int bits)
{
    // Only the branch that is taken gets instantiated, so P needs either this constructor or the
    // public fields, not both. Both branches make a picture of 3 components.
    if constexpr (std::is_constructible<P, QString, int, int, int, int>::value) {
        return std::make_unique<P>(path, width, height, 3, bits);
    } else {
        auto p = std::make_unique<P>();
        p->filePath = path;
        p->width = width;
        p->height = height;
        p->componentsPerPixel = 3;
        p->bitsPerComponent = bits;
        return p;
    }
}

} // namespace picture

inline void setLensModel(ImageDef& p, int model) { picture::setLens(p, model, 0); }
inline void setFocal35mm(ImageDef& p, double f) { picture::setFocal(p, f, 0); }
inline void setFisheyeCircle(ImageDef& p, double radius, double offsetX, double offsetY)
{
    picture::setCircle(p, radius, offsetX, offsetY, 0);
}
inline std::unique_ptr<ImageDef> makePicture(const QString& path, int width = 10, int height = 10,
                                             int bits = 8)
{
    return picture::make<ImageDef>(path, width, height, bits);
}

struct PictureSpec
{
    QString path;
    int width = 4000;
    int height = 3000;
    int lensModel = 0;
    int bits = 8;
};

class PanoFixture
{
public:
    // Declared before pano, so it is destroyed after it and the raw pointers in pano->pictures
    // stay valid for the definition's whole life.
    std::vector<std::unique_ptr<ImageDef>> records;
    std::unique_ptr<PanoDef> pano = std::make_unique<PanoDef>(0);

    ImageDef* addPicture(const PictureSpec& spec)
    {
        // The vector may reallocate as it grows, but only the unique_ptrs move; record pointers
        // returned earlier remain valid. The fixture keeps ownership.
        records.push_back(makePicture(spec.path, spec.width, spec.height, spec.bits));
        ImageDef* record = records.back().get();
        setLensModel(*record, spec.lensModel);
        pano->pictures.append(record);
        pano->cameras.append(Camera());
        return record;
    }

    // Stores the link of (i, j) and its mirror, with their counts.
    void link(int i, int j, const std::vector<std::array<double, 4>>& points)
    {
        PanoLink forward(int(points.size()));
        for (size_t k = 0; k < points.size(); ++k) {
            // The first number of each pair goes to row 1 and the second to row 0. A point {10,
            // 20, 30, 40} gives points1 the column (20, 10) and points2 the column (40, 30).
            forward.points1.at(1, int(k)) = points[k][0];
            forward.points1.at(0, int(k)) = points[k][1];
            forward.points2.at(1, int(k)) = points[k][2];
            forward.points2.at(0, int(k)) = points[k][3];
        }
        PanoLink mirror;
        mirror.append(forward, true);
        pano->links.insert(i, j, forward);
        pano->links.insert(j, i, mirror);
        pano->linkPointCounts.insert(i, j, int(points.size()));
        pano->linkPointCounts.insert(j, i, int(points.size()));
    }

    void orient(int i, double yawDeg, double pitchDeg, double rollDeg)
    {
        // Angles come in degrees and the rotation takes radians, so a yaw of 90 becomes about
        // 1.571. Only the rotation is replaced; the camera's other fields stay as they were.
        const double r = M_PI / 180.0;
        pano->cameras[i].rotation = rotationFromYawPitchRoll(yawDeg * r, pitchDeg * r, rollDeg * r);
    }
};
