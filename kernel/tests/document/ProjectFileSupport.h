/*
 * Builds definitions with known contents over pictures on disk and reads saved projects back, so
 * that tests can compare the two. richDefinition writes and registers three PNG files under the
 * given folder, then fills a PanoDef whose fields index those pictures as 0, 1 and 2. A test saves
 * that definition and hands the file to load, which owns the result through a unique_ptr and lets
 * reader exceptions pass to the caller. The file helpers work on raw bytes, so line ends survive
 * for byte comparisons.
 */
#pragma once
// Project files over real picture files in a temporary folder: rich definitions to save, and
// loading through the picture list and the definition factory as the command thread does.

#include "document/PanoDef.h"
#include "document/PanoDefFactory.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <memory>

namespace projecttest {

// QImage::save creates no folders, so the parent folder is made first. Returning the path lets the
// call nest inside registered().
inline QString writePicture(const QString& path, int width = 40, int height = 30)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(90, 120, 150));
    image.save(path, "PNG");
    return path;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Truncate lets a shorter text replace a longer one at the same path. The QFile destructor flushes
// and closes, so the bytes can be read once this returns.
inline void writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(text);
}

// The picture comes back through the reference parameter, which starts as null.
inline ImageDef* registered(const QString& path)
{
    ImageDef* picture = nullptr;
    ImageDef::fromPath(path, picture, false);
    return picture;
}

// The definition of a project as the command thread loads it; null when it could not be built.
inline std::unique_ptr<PanoDef> load(const QString& project, int autoSteps = 0)
{
    QStringList stored, found;
    const int result = FactoryFromAppFile::ReadPictureList(project, stored, found);
    if (result == 0)
        return nullptr;
    // Result 2 picks the found list and passes true to the source; other non-zero results use the
    // stored list and pass false.
    FactoryFromAppFile source(project, result == 2 ? found : stored, result == 2, autoSteps);
    PanoDefFactory factory;
    PanoDef* def = nullptr;
    if (!factory.Create(source, def))
        return nullptr;
    return std::unique_ptr<PanoDef>(def);
}

// Each point is {x1, y1, x2, y2}, with x stored in row 1 and y in row 0: {10.5, 20, 30.25, 40}
// gives points1.at(1, 0) = 10.5 and points1.at(0, 0) = 20. Both directions are stored, since
// lookups by (i, j) and (j, i) are separate entries.
inline void setLink(PanoDef& def, int i, int j, const std::vector<std::array<double, 4>>& points,
                    int initial, double rms)
{
    PanoLink forward(int(points.size()));
    for (size_t k = 0; k < points.size(); ++k) {
        forward.points1.at(1, int(k)) = points[k][0];
        forward.points1.at(0, int(k)) = points[k][1];
        forward.points2.at(1, int(k)) = points[k][2];
        forward.points2.at(0, int(k)) = points[k][3];
    }
    forward.initialNbPoints = initial;
    forward.rms = rms;
    PanoLink mirror = forward;
    mirror.points1 = forward.points2;
    mirror.points2 = forward.points1;
    def.links.insert(i, j, forward);
    def.links.insert(j, i, mirror);
    // The counts live in their own table and must agree with the links in both directions.
    def.linkPointCounts.insert(i, j, int(points.size()));
    def.linkPointCounts.insert(j, i, int(points.size()));
}

// Three pictures with everything a project holds: layers, stacks, masks, a homography camera,
// links, colour models, levels, exposure weighting, optimiser hints and a Panini projection.
inline std::unique_ptr<PanoDef> richDefinition(const QDir& folder, int projectionType = ZProjection::PANINI)
{
    auto def = std::make_unique<PanoDef>(0);
    // The order fixes the indices used below. Two pictures lie in a subfolder and one beside the
    // project, so stored relative paths take both shapes.
    for (const char* name : {"img/a.png", "img/b.png", "c.png"})
        def->pictures.append(registered(writePicture(folder.filePath(QLatin1String(name)))));
    def->pictures[1]->fisheyeRadius = 812.5;
    def->pictures[1]->lensModel = 1;
    PictureInfo info = def->pictures[0]->info;
    info.focal35mm = 24;
    info.speed = 0.004;
    info.aperture = 5.6;
    def->pictures[0]->SetInfo(info);

    def->panoId = 7;
    def->useRelativePath = 1;
    // The markup characters force the writers to escape this value.
    def->renderFilenameTpl = QStringLiteral("%a <x> & 'y'");
    def->renderFolderTpl = QStringLiteral("%p/out");
    def->fileType = QStringLiteral("tif");
    def->fileDepth = 16;
    def->blendMode = 1;
    def->multibandLevel = -3;
    def->cutting = 1;
    def->renderPercent = 50.5f;
    def->fileDPI = 300;
    def->outputLayers = 2;
    def->siftQuality = 2;
    def->siftCpNumber = 80;
    def->ransacModel = 1;
    def->rms = 1.25;
    def->colorEqMode = 2;
    def->colorDtScaler = 0.5f;
    def->initialAnchors = 2;

    BlendedLayer first;
    first.name = QStringLiteral("A & B");
    first.images = {LayerImageEntry(0, 1, 1, 1), LayerImageEntry(2, 0, 1, 1)};
    BlendedLayer second;
    second.name = QStringLiteral("Second");
    second.output = 0;
    second.images = {LayerImageEntry(1, 1, 0, 1)};
    def->layers = {first, second};
    def->layerGroupMode = 0;

    def->stacks = {{0, 1}, {2}};
    def->maskPoints = {MaskPoint{0, 12.5, 30, 1}, MaskPoint{2, 3, 4.25, 3}};

    // The loops below index cameras and colors by picture, so both calls follow the appended
    // pictures and precede the first access.
    def->SyncCameraArray();
    def->UpdateColorData();
    for (int k = 0; k < 3; ++k) {
        Camera& c = def->cameras[k];
        c.rotation = rotationFromYawPitchRoll(0.5 * k - 0.25, 0.125, -0.0625 * k);
        c.f = 1000 + 10 * k;
        c.k1 = 0.01 * k;
        c.k2 = -0.002;
        c.offset_x = 1.5;
        c.optimizationGroup = k;
    }
    def->cameras[1].model = 1;
    def->cameras[2].hasH = true;
    def->cameras[2].H.resize(3, 3);
    // Elements 0, 4 and 8 are the diagonal and get 1; the others get 0.125 * e, so H(0, 1) is
    // 0.125.
    for (int e = 0; e < 9; ++e)
        def->cameras[2].H.at(e / 3, e % 3) = (e % 4 == 0) ? 1.0 : 0.125 * e;
    // The gammas are those that loading derives again for the HDR mode and these (not linear)
    // pictures: 2.2 in, 1.0 out.
    def->colors[0].setValues(ColorTrf::ModelExposure | ColorTrf::OptionVignetting,
                             {2.2f, 1.0f, 1.5f, 0.25f, -0.1f, 0.05f, 0.0f});
    def->colors[1].setValues(ColorTrf::ModelExposure | ColorTrf::ModelWhiteBalance,
                             {2.2f, 1.0f, 0.75f, 0.0f, 1.1f, 0.9f});
    for (int k = 2; k < def->colors.size(); ++k)
        def->colors[k].setGammaIO(2.2f, 1.0f);

    def->colorHistogram.setRange(0.01f, 0.9f);
    def->colorHistogram.setLevels(0.05f, 0.95f, 1.2f);
    def->colorHistogram.setRedLevels(0.1f, 0.8f, 0.9f);
    def->exposureWeightCurve.setParameters(0.4f, 0.3f, 0.6f);
    def->exposureWeightCurve.setEnabled(true);

    def->optimOptions.cam_positionProvided = true;
    // Three floats per picture, nine for the three pictures.
    def->optimOptions.cam_positions = {0.1f, 0.2f, 0.3f, 1, 2, 3, 4, 5, 6};
    def->optimOptions.hardlink = true;
    def->optimOptions.hardlinks = {{0, 1}};
    def->optimOptions.matLGLink = {qMakePair(2, QVector<int>{0, 1})};
    def->optimOptions.cbpThreshold = 7.5f;

    // The definition holds a raw owning pointer: the old object is deleted, and release() keeps
    // the new one alive past this statement. The projection number must name the same type as the
    // object.
    delete def->projectionObject;
    def->projectionObject = ZProjection::make(projectionType).release();
    def->projection = projectionType;
    for (int k = 0; k < def->projectionObject->paramCount(); ++k)
        def->projectionObject->setParameters(k, 0.25 + k);
    def->xnMin = 0.125;
    def->xnMax = 0.875;
    def->ynMin = 0.25;
    def->ynMax = 0.75;

    // The initial count, 9, differs from the three points given, so a reader that mixed up the two
    // numbers would show.
    setLink(*def, 0, 1, {{10.5, 20, 30.25, 40}, {1, 2, 3, 4}, {100, 200, 300, 400}}, 9, 0.75);
    setLink(*def, 1, 2, {{5, 6, 7, 8}}, 4, 1.5);

    QImage thumb(2, 2, QImage::Format_ARGB32);
    thumb.fill(qRgba(255, 0, 0, 255));
    def->thumbnail = thumb;
    return def;
}

} // namespace projecttest
