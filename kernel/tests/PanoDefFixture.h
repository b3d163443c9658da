#pragma once
// Panorama definitions over picture records owned by the test.

#include "PanoDef.h"
#include "ZRotation.h"

#include <QTemporaryDir>

#include <array>
#include <memory>
#include <ostream>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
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
    std::vector<std::unique_ptr<ImageDef>> records;
    std::unique_ptr<PanoDef> pano = std::make_unique<PanoDef>(0);

    ImageDef* addPicture(const PictureSpec& spec)
    {
        records.push_back(std::make_unique<ImageDef>(spec.path, spec.width, spec.height, 3, spec.bits));
        ImageDef* record = records.back().get();
        record->setLensModel(spec.lensModel);
        pano->pictures.append(record);
        pano->cameras.append(Camera());
        return record;
    }

    // Stores the link of (i, j) and its mirror, with their counts.
    void link(int i, int j, const std::vector<std::array<double, 4>>& points)
    {
        PanoLink forward(int(points.size()));
        for (size_t k = 0; k < points.size(); ++k) {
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
        const double r = M_PI / 180.0;
        pano->cameras[i].rotation = rotationFromYawPitchRoll(yawDeg * r, pitchDeg * r, rollDeg * r);
    }
};
