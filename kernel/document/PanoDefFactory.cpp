/*
 * Turns a filled source into a complete PanoDef: Create probes the project file and hands it,
 * still open, to the XML or the text reader, while CreateFromGrid works from memory alone. The
 * text path first parses into the source's members, then copies them over, and rewrites values
 * whose meaning depends on the file model, so those conversions must follow the plain copies.
 * Pictures, cameras, colours and links share one index, the position in the picture list. A shared
 * aborted flag is polled between steps, and a stopped load deletes the partial definition.
 */
#include "document/PanoDefFactory.h"

#include "document/PanoDef.h"
#include "document/PanoDefXml.h"
#include "document/ProjectValues.h"
#include "ZException.h"
#include "ZXmlChecks.h"
#include "camera/ZProjection.h"
#include "ZRotation.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <memory>

using projectvalues::logWarning;

namespace {

// Drops the new definition when a load stops early.
bool failed(PanoDef*& out)
{
    // Deleting null is harmless, so this also serves before anything was allocated. It returns
    // false so that a caller can clean up and leave in one statement.
    delete out;
    out = nullptr;
    return false;
}

// The number of halvings that bring a positive size down to 1.
int halvings(int size)
{
    // Integer division rounds down: 10 goes to 5, 2, 1 and gives 3. A size of 1 or less gives 0.
    int count = 0;
    while (size > 1) {
        size /= 2;
        ++count;
    }
    return count;
}

} // namespace

PanoDefFactory::PanoDefFactory(QObject* parent) : QObject(parent) {}

bool PanoDefFactory::Create(FactoryFromAppFile& source, PanoDef*& out)
{
    out = nullptr;
    // The destructor runs on each way out, exceptions included. The section reader appends records
    // without emptying the vectors first, so a second Create on the same source would otherwise
    // see the records of both reads.
    struct RecordsDropped {
        FactoryFromAppFile& source;
        ~RecordsDropped() { source.ClearRecords(); }
    } dropRecords{source};

    // A project needs at least two pictures. This check comes before the file is touched, so a
    // shorter list gives false and not an exception, even if the file is missing.
    if (source.picturePaths.size() < 2)
        return false;
    QFile file(source.projectPath);
    // The probe opens the file and rewinds it, and both readers go on with that open device. A
    // file of neither layout, result 0, goes to the text reader too, whose parser then accepts or
    // refuses it.
    if (FactoryFromAppFile::ProbeFormat(file) == 2)
        return CreateFromXml(source, file, out);
    return CreateFromText(source, file, out);
}

bool PanoDefFactory::CreateFromXml(FactoryFromAppFile& source, QIODevice& file, PanoDef*& out)
{
    const int n = source.picturePaths.size();
    const QDir base = QFileInfo(source.projectPath).absoluteDir();
    QDomDocument document;
    QString message;
    int line = 0, column = 0;
    const QByteArray bytes = file.readAll();
    file.close();
    // A project saved as UTF-16 or UTF-32 reads as its UTF-8 copy, one in another encoding as
    // its XML declaration names it.
    QString problem;
    const QString text = zxml::documentText(bytes, &problem);
    // The well-formedness check only makes sense on text that was decoded, so a decoding problem
    // is kept and reported first.
    if (problem.isEmpty())
        problem = zxml::documentProblem(text);
    if (!problem.isEmpty()) {
        throw ZException(FactoryFromAppFile::tr("The project file %1 can not be read: %2")
                             .arg(QDir::toNativeSeparators(source.projectPath), problem),
                         Z_LOCATION);
    }
    const bool parsed = document.setContent(text, &message, &line, &column);
    if (!parsed) {
        throw ZException(FactoryFromAppFile::tr("The project file %1 can not be read: %2 (line %3, column %4).")
                             .arg(QDir::toNativeSeparators(source.projectPath), message)
                             .arg(line)
                             .arg(column),
                         Z_LOCATION);
    }

    // The count must match the ProgressStep signals below: one after the definition is set up, two
    // per picture and one at the end. Three pictures make 8 steps.
    emit ProgressNextStage(0, 2 * n + 2, source.projectPath);
    // Allocated only once the document has parsed, so the exceptions above leave out null and
    // nothing to free.
    out = new PanoDef(-1);
    out->modified = source.modified;
    out->colorEqDirty = false;
    out->colorConstraintsDirty = true;
    out->autoSteps = 0;
    out->projectFilename = source.projectPath;
    emit ProgressStep();

    for (const QString& path : qAsConst(source.picturePaths)) {
        // The flag is not reset by Create. After a stopped load the same factory stops again at
        // this point until its owner clears the flag.
        if (aborted)
            return failed(out);
        emit ProgressStep();
        ImageDef* picture = nullptr;
        if (!ImageDef::fromPath(path, picture, false) || !picture) {
            // One picture that can not be loaded ends the whole load, and is reported through the
            // same flag as a stop by the user.
            aborted = true;
            return failed(out);
        }
        out->pictures.append(picture);
        emit ProgressStep();
    }

    // The definition already holds its pictures, in the order of picturePaths, when the document
    // is read into it.
    PanoDefXml::Read(document.documentElement(), base, *out);
    out->PrepareColorModels();
    // Set after the read, so the caller's value replaces whatever the definition held until now.
    out->autoSteps = source.autoSteps;
    emit ProgressStep();
    return true;
}

bool PanoDefFactory::CreateFromText(FactoryFromAppFile& source, QIODevice& file, PanoDef*& out)
{
    // Fills the source's members and closes the device; nothing is allocated yet, so its
    // exceptions leave out null.
    if (!source.ReadTextFormat(file))
        return false;
    const int n = source.picturePaths.size();
    const ZVersion& model = source.fileModel;
    // The two helpers split at the named version, which itself belongs to the newer side: a 1.11
    // file passes from("1.11") and is not older than it.
    auto olderThan = [&](const char* v) { return model < ZVersion(QLatin1String(v)); };
    auto from = [&](const char* v) { return !olderThan(v); };

    out = new PanoDef(-1);
    PanoDef& def = *out;
    def.modified = true;
    def.colorEqDirty = false;
    def.colorConstraintsDirty = true;
    def.panoId = source.panoId;
    def.autoSteps = 0;
    def.projectFilename = source.projectPath;
    def.layerGroupMode = 0;
    // The slots exist before the pictures are loaded, and are filled by index so that picture k
    // stays paired with record k of the file.
    def.pictures.resize(n);
    emit ProgressNextStage(0, n, source.projectPath);

    if (source.layers.isEmpty()) {
        BlendedLayer layer;
        for (int k = 0; k < n; ++k)
            layer.images.append(LayerImageEntry(k, 0, 1, 1));
        def.layers = {layer};
    } else {
        def.layers = source.layers;
    }

    // The file's template and folder are taken only where the new definition does not bring its
    // own.
    if (def.renderFilenameTpl.isEmpty())
        def.renderFilenameTpl = source.renderBasenameTpl;
    if (def.renderFolderTpl.isEmpty())
        def.renderFolderTpl = source.renderPath;
    if (source.fileType == QLatin1String("bmp") || source.fileType == QLatin1String("swf"))
        source.fileType = QStringLiteral("jpg");

    bool applicationFix = false;
    // These two application versions number the blend modes one lower. Their files also skip the
    // conversion for models before 1.12 below, which would otherwise reinterpret the corrected
    // value.
    if (source.applicationVersion == QLatin1String("2.5.0.201")
        || source.applicationVersion == QLatin1String("2.5.0.202")) {
        source.blendMode += 1;
        applicationFix = true;
    }

    def.fileType = source.fileType;
    def.nCols = source.nCols;
    def.nRows = source.nRows;
    def.fileDepth = source.fileDepth;
    def.fileCompression = source.fileCompression;
    def.interpolation = source.interpolationMode;
    def.blendMode = source.blendMode;
    def.renderPercent = source.outputPercent;
    def.fileDPI = source.dpi;
    def.renderOverwrite = source.overwrite;
    def.multibandLevel = source.multibandLevel;
    def.alphaDiamond = source.alphaDiamond;
    def.exposureWeights = source.exposureWeights;
    def.cutting = source.graphcut;
    def.graphcutGhostFocal = source.graphcutGhostFocal;
    def.fileEmbedAll = source.fileEmbedAll;
    def.removeAlpha = source.removeAlpha;
    def.outputPanorama = source.fileOutputPanorama;
    def.outputLayers = source.fileOutputLayers;
    def.outputPictures = source.fileOutputPictures;
    def.bracketedGhost = source.bracketedGhost;

    // Older models packed several choices into outputLayers and blendMode. With outputLayers 1
    // everything is embedded in one file, with 2 the pictures are written as well; the separate
    // flags copied above are overwritten here.
    if (!applicationFix && olderThan("1.12")) {
        def.fileEmbedAll = def.outputLayers == 1;
        def.outputPictures = def.outputLayers == 2;
        def.outputPanorama = true;
        def.exposureWeights = false;
        def.bracketedGhost = false;
        def.removeAlpha = false;
        // Modes 0 and 1 use neither pyramid levels nor cutting, and 1 differs only by
        // alphaDiamond. Any other mode becomes 2 with cutting on. A minimal pyramid size of 64
        // then gives level -6, and 8 gives -3.
        if (def.blendMode == 0 || def.blendMode == 1) {
            def.alphaDiamond = def.blendMode == 1;
            def.multibandLevel = 0;
            def.cutting = 0;
        } else {
            def.blendMode = 2;
            def.alphaDiamond = false;
            def.multibandLevel = -4;
            // A minimal pyramid size of 0 or less names no level: the default stays.
            if (from("1.10") && source.minimalPyramidal > 0)
                def.multibandLevel = -halvings(source.minimalPyramidal);
            def.cutting = 1;
        }
    }

    const float* h = source.colorHisto;
    // The comparison is strict: a 1.3 file keeps the default range, and only later models set it.
    if (ZVersion(QStringLiteral("1.3")) < model)
        def.colorHistogram.setRange(h[0], h[1]);
    if (from("1.8")) {
        def.initialAnchors = source.editorInitialAnchors;
        def.autoCCUpdate = source.editorAutoCCUpdate;
        def.autoCCAutoLevel = source.editorAutoCCAutoLevel;
        def.crossStayActivated = source.editorCrossStayActivated;
        def.useRelativePath = source.projectUseRelativePath;
    }
    def.colorHistogram.setLevels(h[2], h[3], h[4]);
    def.colorHistogram.setRedLevels(h[5], h[6], h[7]);
    def.colorHistogram.setGreenLevels(h[8], h[9], h[10]);
    def.colorHistogram.setBlueLevels(h[11], h[12], h[13]);
    def.colorEqMode = source.colorEqMode;
    def.colorEqPerLayer = source.colorEqPerLayer;
    def.exposureWeightCurve = source.exposureWeightCurve;

    // The definition owns its projection through a raw pointer, so the old object is deleted
    // before the released one takes its place.
    delete def.projectionObject;
    def.projectionObject = ZProjection::make(source.projectionType).release();
    // Taken from the object made and not from the file's number, so that the type and the object
    // agree.
    def.projection = def.projectionObject->typeId();
    for (int k = 0; k < source.projectionParameters.size(); ++k)
        def.projectionObject->setParameters(k, source.projectionParameters[k]);
    def.xnMin = source.cropXnMin;
    def.xnMax = source.cropXnMax;
    def.ynMin = source.cropYnMin;
    def.ynMax = source.cropYnMax;
    def.fitMode = 0;

    def.filterFlags = source.filterMode;
    // filterValues holds 11 floats, so ToneMappingCount must not grow beyond that without it.
    for (int k = 0; k < PanoDef::ToneMappingCount; ++k)
        def.toneMapping[k] = source.filterValues[k];

    bool fisheye = false;
    for (int k = 0; k < n; ++k) {
        if (aborted)
            return failed(out);
        emit ProgressStep();
        ImageDef* picture = nullptr;
        if (!ImageDef::fromPath(source.picturePaths[k], picture, false) || !picture) {
            aborted = true;
            return failed(out);
        }
        def.pictures[k] = picture;
        // A file may hold fewer picture records than there are pictures. The rest keep what their
        // own picture files say.
        if (k >= int(source.pictureRecords.size()))
            continue;
        const AppFilePicture& record = *source.pictureRecords[k];
        picture->fisheyeRadius = record.fisheyeRadius;
        picture->fisheyeCoffX = record.fisheyeCoffX;
        picture->fisheyeCoffY = record.fisheyeCoffY;
        picture->lensAux = 1;
        PictureInfo info = picture->info;
        // A speed or aperture of 0 stands for no value in the project, and the one from the
        // picture file stays.
        if (record.speed != 0.0)
            info.speed = record.speed;
        if (record.aperture != 0.0)
            info.aperture = record.aperture;
        picture->info = info;
        // Before 1.6 the record's focal length is not used and the picture keeps its own.
        if (from("1.6")) {
            info.focal35mm = record.focal35mm;
            picture->SetInfo(info);
        }
        if (from("1.7")) {
            // Lens models other than 1 and 2 fall back to 0. A single picture with model 1 raises
            // the fisheye flag, which decides on the distortion conversion further down.
            picture->lensModel = record.lensModel == 1 || record.lensModel == 2 ? record.lensModel : 0;
            fisheye = fisheye || record.lensModel == 1;
        }
    }

    def.rms = source.totalRms;

    if (from("1.11")) {
        def.siftQuality = source.siftQuality;
        def.siftCpNumber = source.siftCpNumber;
        def.ransacModel = source.ransacModel;
        def.optimOptions = source.optimOptions;
        // Positions are three numbers per picture and count only as a full set: 4 pictures need
        // exactly 12 values, otherwise the option stays as it is.
        if (n > 0 && source.optimPositions.size() == 3 * n) {
            def.optimOptions.cam_positions = source.optimPositions;
            def.optimOptions.cam_positionProvided = true;
        }
        if (!source.stackHardLinks.isEmpty()) {
            def.optimOptions.hardlinks = source.stackHardLinks;
            def.optimOptions.hardlink = true;
        }
        if (!source.matLGLinks.isEmpty())
            def.optimOptions.matLGLink = source.matLGLinks;
    } else {
        def.optimOptions.ApplyPreset(1, false);
    }
    // Set after both branches, since the options taken from the file or the preset may say
    // otherwise.
    def.optimOptions.resetPositions = false;
    def.optimOptions.rmsOnly = true;

    for (const auto& record : source.matchRecords) {
        const int i = record->image1, j = record->image2;
        // Indices come straight from the file. A match outside the list or of a picture with
        // itself is skipped, and the load goes on.
        if (i < 0 || j < 0 || i >= n || j >= n || i == j) {
            logWarning(QStringLiteral("A match between pictures %1 and %2 of a project with %3 pictures is left out.")
                           .arg(i).arg(j).arg(n));
            continue;
        }
        if (record->link.pointCount() < 1)
            continue;
        PanoLink link = record->link;
        link.rms = record->rms;
        link.initialNbPoints = record->initialNbPoints;
        // Counts and links are written in pairs: a count of 0 is how the mirror step below
        // recognises a direction without a link.
        def.linkPointCounts.insert(i, j, link.pointCount());
        def.links.insert(i, j, link);
    }
    // A pair stored in one direction only gets its mirror: the same points seen from the other
    // picture.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const int count = def.linkPointCounts.valueCopy(i, j);
            // With only 0 to 2 stored, the pass at (0, 2) adds 2 to 0. When the loop reaches (2,
            // 0) both counts are set and nothing is copied back. Directions the file stores itself
            // are left alone.
            if (count == 0 || def.linkPointCounts.valueCopy(j, i) != 0)
                continue;
            const PanoLink link = def.links.valueCopy(i, j);
            // The copy keeps the error and the initial point count; only the two point sets change
            // places.
            PanoLink reverse = link;
            reverse.points1 = link.points2;
            reverse.points2 = link.points1;
            def.linkPointCounts.insert(j, i, count);
            def.links.insert(j, i, reverse);
        }
    }

    // The loop below indexes cameras and colors up to n - 1, so both need an entry for every
    // picture by then.
    def.SyncCameraArray();
    def.UpdateColorData();
    for (int k = 0; k < n; ++k) {
        if (aborted)
            return failed(out);
        if (k < int(source.cameraRecords.size())) {
            const AppFileCamera& r = *source.cameraRecords[k];
            Camera& camera = def.cameras[k];
            // The angles go in as stored, which means radians: CreateFromGrid converts its degrees
            // before the same call.
            camera.rotation = rotationFromYawPitchRoll(r.yaw, r.pitch, r.roll);
            camera.model = r.model;
            // The camera record has the last word on the lens model and replaces the one set from
            // the picture record.
            if (def.pictures[k])
                def.pictures[k]->lensModel = r.model;
            camera.f = r.F;
            camera.k1 = r.K1;
            camera.k2 = r.K2;
            camera.k3 = r.K3;
            camera.offset_x = r.offsetX;
            camera.offset_y = r.offsetY;
            camera.optimizationGroup = r.optimizationGroup;
            camera.hasH = r.hasH;
            if (r.hasH) {
                camera.H.resize(3, 3);
                for (int e = 0; e < 9; ++e)
                    camera.H.at(e / 3, e % 3) = r.H[e];
            }
        }
        ColorTrf color;
        if (k < int(source.colorRecords.size())) {
            const AppFileColor& r = *source.colorRecords[k];
            // Only model 2 carries a list of values; a list that setValues refuses becomes a plain
            // gamma reset. For other models the types 1 to 6 all turn into 2, and the rest pass
            // unchanged.
            if (r.model == 2) {
                if (!color.setValues(r.type, r.values))
                    color.resetGamma();
            } else {
                color.setType(r.type >= 1 && r.type <= 6 ? 2 : r.type);
            }
        }
        // Also runs for a picture without a colour record, which gets a default transform.
        def.colors[k].copyFrom(color);
    }

    def.PrepareColorModels();

    // One fisheye picture converts every camera. The coefficient stored second moves to first
    // place: k1 = 0.1 and k2 = 0.02 become k1 = 0.02 and k2 = 0, with k3 untouched. This must
    // follow the camera loop that fills them.
    if (olderThan("1.13") && fisheye) {
        for (Camera& camera : def.cameras) {
            camera.k1 = camera.k2;
            camera.k2 = 0.0;
        }
        def.optimOptions.rmsOnly = false;
    }

    // Without stacks each picture forms its own: three pictures give {0}, {1} and {2}.
    if (source.stacks.isEmpty()) {
        def.stacks.clear();
        for (int k = 0; k < n; ++k)
            def.stacks.append(QVector<int>{k});
    } else {
        def.stacks = source.stacks;
    }
    def.maskPoints = source.maskPoints;
    // Stacks and mask points were copied without an index check, so this must come after them.
    def.DropOutOfRangeIndices();
    def.autoSteps = source.autoSteps;

    // Applies up to and including model 1.5.
    if (!(ZVersion(QStringLiteral("1.5")) < model))
        def.ApplyExifOrientation();

    if (aborted)
        return failed(out);
    return true;
}

bool PanoDefFactory::CreateFromGrid(const FactoryFromGrid& source, PanoDef*& out)
{
    out = nullptr;
    if (aborted)
        return false;
    // The picture pointers are taken over as they are, with no loading and no progress signals, so
    // the flag is checked just once.
    const int p = source.pictures.size();
    out = new PanoDef(-1);
    PanoDef& def = *out;
    def.modified = true;
    def.panoId = -1;
    def.cameras.resize(p);
    def.colors.resize(p);
    def.pictures.clear();
    for (ImageDef* picture : source.pictures)
        def.pictures.append(picture);
    BlendedLayer layer;
    for (int k = 0; k < p; ++k)
        layer.images.append(LayerImageEntry(k, 0, 1, 1));
    def.layers = {layer};
    def.SyncCameraArray();
    def.UpdateColorData();
    for (int c = 0; c < source.columns; ++c) {
        for (int r = 0; r < source.rows; ++r) {
            // Cells are numbered row by row: with 4 columns, column 1 of row 2 is index 9. The
            // product is formed in 64 bits so that large grids do not overflow an int.
            const long long index = c + qint64(source.columns) * r;
            // Cells beyond the pictures have no camera.
            if (index >= p)
                continue;
            // Angles are measured from the grid's middle. With 4 columns 30 degrees apart the yaws
            // are -60, -30, 0 and 30; with 2 rows 40 degrees apart the pitches are 40 and 0, so
            // row 0 looks highest.
            const float yaw = (float(c) - 0.5f * float(source.columns)) * source.stepX;
            const float pitch = (0.5f * float(source.rows) - float(r)) * source.stepY;
            const float yawRad = float(double(yaw) * M_PI / 180.0);
            const float pitchRad = float(double(pitch) * M_PI / 180.0);
            def.cameras[int(index)].rotation = rotationFromYawPitchRoll(yawRad, pitchRad, 0.0);
        }
    }
    def.projectFilename = QStringLiteral("Generated");
    return true;
}
