#pragma once
// The pier photographs (three overlapping JPEGs and the panorama script Hugin optimised for
// them) as a panorama definition: the pictures and cameras come from the script through the
// PanoTools reader; the output is an equirectangular window of the script's horizontal field
// of view at any size. Shared by the memory tests and the render benchmarks.

#include "camera/Camera.h"
#include "records/ImageDef.h"
#include "document/PanoDef.h"
#include "document/PanoToolsCamera.h"
#include "document/PanoToolsReader.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace pier {

// Holds on the records of the pictures (ImageDef::hold): a script appended twice, or two
// scripts of one photograph, share its record, released once with the last hold.
using RecordList = std::vector<std::shared_ptr<ImageDef>>;

// Output window of the peer: an equirectangular panorama W x H whose W pixels span hfov
// degrees centred on longitude 0, every pixel hfov / W wide and its centre in its middle. The
// renderer's grid puts the first and last pixel on the window's limits, so the limits are the
// outer pixel centres.
inline void setPeerWindow(PanoDef& pano, int W, int H, double hfovDeg)
{
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.panoWidth = pano.optimalWidth = W;
    pano.panoHeight = pano.optimalHeight = H;
    const double step = hfovDeg / W;
    pano.xnMin = 0.5 - step * (W - 1) / 720.0;
    pano.xnMax = 0.5 + step * (W - 1) / 720.0;
    pano.ynMin = 0.5 - step * (H - 1) / 360.0;
    pano.ynMax = 0.5 + step * (H - 1) / 360.0;
}

// The camera of one rectilinear image line of a PanoTools script (document/PanoToolsCamera.h).
using ::cameraOfScriptLine;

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
        const std::shared_ptr<ImageDef> record = ImageDef::hold(reader.imageFiles[i].filePath, false);
        if (!record) {
            error = QStringLiteral("cannot read ") + reader.imageFiles[i].filePath;
            return false;
        }
        records.push_back(record);
        QString unsupported;
        const Camera c = cameraOfScriptLine(p, record->width, record->height, unsupported);
        if (!unsupported.isEmpty()) {
            error = QStringLiteral("the script's camera %1 has %2").arg(i).arg(unsupported);
            return false;
        }
        pano.pictures.append(record.get());
        pano.cameras.append(c);
        layer.images.append(LayerImageEntry(i, 1, 1, 1));
    }
    pano.colors.resize(3);
    pano.layers = {layer};
    return true;
}

// Appends the pictures of any PanoTools script with the cameras of its image lines (geometry
// updated); false, with the reason in error, when the script, a picture or a camera term
// cannot be used.
inline bool appendScript(const QString& script, PanoDef& pano, RecordList& records, QString& error)
{
    PanoToolsReader reader;
    if (!reader.Read(script) || reader.imageFiles.size() != reader.imageParams.size()) {
        error = QStringLiteral("cannot read ") + script;
        return false;
    }
    for (int i = 0; i < reader.imageFiles.size(); ++i) {
        const std::shared_ptr<ImageDef> record = ImageDef::hold(reader.imageFiles[i].filePath, false);
        if (!record) {
            error = QStringLiteral("cannot read ") + reader.imageFiles[i].filePath;
            return false;
        }
        records.push_back(record);
        QString unsupported;
        Camera c = cameraOfScriptLine(reader.imageParams[i], record->width, record->height, unsupported);
        if (!unsupported.isEmpty()) {
            error = QStringLiteral("the script's camera %1 has %2").arg(i).arg(unsupported);
            return false;
        }
        c.updateFullResolution();
        pano.pictures.append(record.get());
        pano.cameras.append(c);
    }
    return true;
}

// Render settings of the pier renders: an 8-bit TIFF named "pier" in `folder`, graph-cut seams
// and multiband blending; `compression` is the TIFF compression (0 leaves the default).
inline void setTiffRender(PanoDef& pano, const QString& folder, int compression = 0)
{
    pano.projectFilename = QDir(folder).filePath(QStringLiteral("pier.pano"));
    pano.renderFolderTpl = folder;
    pano.renderFilenameTpl = QStringLiteral("pier");
    pano.fileType = QStringLiteral("tif");
    if (compression)
        pano.fileCompression = compression;
    pano.fileDepth = 8;
    pano.cutting = 1;
    pano.blendMode = 2;
}

} // namespace pier
