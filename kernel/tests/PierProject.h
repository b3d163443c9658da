#pragma once
// The pier photographs (three overlapping JPEGs and the panorama script Hugin optimised for
// them) as a panorama definition: the pictures and cameras come from the script through the
// PanoTools reader; the output is an equirectangular window of the script's horizontal field
// of view at any size. Shared by the memory tests and the render benchmarks.

#include "Camera.h"
#include "ImageDef.h"
#include "PanoDef.h"
#include "PanoToolsReader.h"
#include "ZProjection.h"
#include "ZRotation.h"

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace pier {

struct RecordReleaser
{
    void operator()(ImageDef* p) const { ImageDef::Release(p); }
};
using RecordList = std::vector<std::unique_ptr<ImageDef, RecordReleaser>>;

inline QString scriptPath(const QString& sharedData)
{
    return sharedData + QStringLiteral("/photos/pier/pier.pto");
}

// Fills pano with the script's pictures and cameras, one blended layer of all of them, and a
// W x H equirectangular output of the script's 118-degree window (the vertical extent follows
// from the aspect ratio). false, with the reason in error, when the script or a picture cannot
// be read.
inline bool load(const QString& script, int W, int H, PanoDef& pano, RecordList& records, QString& error)
{
    if (!QFileInfo::exists(script)) {
        error = QStringLiteral("no script at ") + script;
        return false;
    }
    PanoToolsReader reader;
    if (!reader.Read(script) || reader.imageFiles.size() != 3 || reader.imageParams.size() != 3) {
        error = QStringLiteral("the script does not name three pictures");
        return false;
    }
    const double hfov = 118.0, vfov = std::min(180.0, hfov * H / W);
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.panoWidth = pano.optimalWidth = W;
    pano.panoHeight = pano.optimalHeight = H;
    pano.xnMin = 0.5 - hfov / 720.0;
    pano.xnMax = 0.5 + hfov / 720.0;
    pano.ynMin = 0.5 - vfov / 360.0;
    pano.ynMax = 0.5 + vfov / 360.0;
    pano.pictures.clear();
    pano.cameras.clear();
    BlendedLayer layer;
    for (int i = 0; i < 3; ++i) {
        const PanoToolsImageParams& p = reader.imageParams[i];
        ImageDef* record = nullptr;
        if (!ImageDef::fromPath(reader.imageFiles[i].filePath, record, false) || !record) {
            error = QStringLiteral("cannot read ") + reader.imageFiles[i].filePath;
            return false;
        }
        records.emplace_back(record);
        Camera c;
        c.cx = record->width / 2.0;
        c.cy = record->height / 2.0;
        c.f = record->width / (2.0 * std::tan(p.v * M_PI / 360.0));
        c.radius = std::min(record->width, record->height) / 2.0;
        c.k1 = p.b;
        c.doKX = p.b != 0.0f;
        c.rotation = rotationFromYawPitchRoll(p.y * M_PI / 180.0, p.p * M_PI / 180.0, p.r * M_PI / 180.0);
        c.updateGeometry(0);
        pano.pictures.append(record);
        pano.cameras.append(c);
        layer.images.append(LayerImageEntry(i, 1, 1, 1));
    }
    pano.colors.resize(3);
    pano.layers = {layer};
    return true;
}

} // namespace pier
