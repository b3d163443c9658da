#pragma once
// A sample photograph set as our own detection sees it, for the optimisation tests and
// benchmarks: the pictures of <samples>/photos/<name> read as records, the one panorama the
// detection finds over all of them, the run's usual options and a copy of the panorama that
// leaves the pictures with their owner.

#include "kernel/tests/PierProject.h"

#include "commands/GroupDef.h"
#include "detection/FindPanorama.h"
#include "document/OptimOptions.h"
#include "document/PanoDef.h"
#include "records/StackDef.h"
#include "ZRotation.h"

#include <QDir>
#include <QVector>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace photoset {

// Reads the set's pictures into records and detects its panorama into pano; the error, empty
// when the detection gave one panorama of the whole set.
inline QString detect(const QString& folder, pier::RecordList& records, std::unique_ptr<PanoDef>& pano)
{
    const QDir dir(folder);
    GroupDef group;
    for (const QString& file : dir.entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name)) {
        const std::shared_ptr<ImageDef> p = ImageDef::hold(dir.filePath(file), false);
        if (!p)
            return QStringLiteral("cannot read ") + dir.filePath(file);
        records.push_back(p);
        group.stacks << new StackDef(p.get());
    }
    FindPanorama finder(&group);
    std::vector<PanoDef*> result = finder.detectPanoramas();
    std::vector<std::unique_ptr<PanoDef>> owned(result.begin(), result.end());
    if (owned.size() != 1 || owned[0]->pictures.size() != int(records.size()))
        return QStringLiteral("the detection did not give one panorama of the whole set");
    pano = std::move(owned[0]);
    return QString();
}

// Positioning, then the first full optimisation, from the detected cameras.
inline OptimOptions positioningAndFinal()
{
    OptimOptions options;
    options.resetPositions = false;
    options.optLG = true;
    options.optFinal1 = true;
    return options;
}

// A copy of a detected panorama whose pictures stay owned by the detected set.
struct PanoCopy
{
    std::unique_ptr<PanoDef> pano;
    explicit PanoCopy(const PanoDef& from) : pano(from.Clone()) {}
    ~PanoCopy() { pano->pictures.clear(); }
    PanoDef* operator->() const { return pano.get(); }
};

// The largest angle (degrees) between the relative rotations R_i R_0^T of two camera sets: a
// global rotation of either set does not count.
inline double largestRelativeAngle(const QVector<Camera>& a, const QVector<Camera>& b)
{
    double worst = 0.0;
    for (int i = 1; i < a.size() && i < b.size(); ++i) {
        const ZMatrix ra = a[i].rotation * ZMatrix::transposed(a[0].rotation);
        const ZMatrix rb = b[i].rotation * ZMatrix::transposed(b[0].rotation);
        worst = std::max(worst, rotationAngle(ZMatrix::transposed(ra) * rb) * 180.0 / M_PI);
    }
    return worst;
}

} // namespace photoset
