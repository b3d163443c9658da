// Writes the bundled sample video projects and what they are made of.
//
//   dorazad-sample-project <script.pto> <output.vvpj> <clip> <clip> ...
//     The clips of a folder as the rig's videos, the cameras of a PanoTools script as the
//     panorama, an equirectangular MP4 as the output. Each clip's first frame is a picture named
//     <clip>.jpg beside it, of the clip's size; the script's image lines are taken in clip order.
//   dorazad-sample-project --world <output.png> <width> <script.pto>[@yaw] ...
//     Renders the photographs of the scripts, each script turned by its yaw in degrees, into one
//     equirectangular panorama of width x width / 2 pixels with the still renderer (RGBA, clear
//     where no photograph reaches): the world the sample rig films.
//   dorazad-sample-project --rig <output.vvpj> <reference ms> <focal35mm> <width>[,<width>...]
//                          [--frames=N] [--preset=camera.xml] <clip> ...
//     The job actions in the main window's order (sound sync, motion sync, the stitch at the
//     reference time with a fisheye lens of that focal, or as "stitch as" with the camera
//     preset, the motions) and one project per output width.
//
// Projects are saved by the project's own writer, their paths relative to the project's folder.

#include "document/PanoToolsCamera.h"
#include "document/PanoToolsReader.h"
#include "project/CameraPreset.h"
#include "project/CompanionFiles.h"
#include "project/PanoVideoDef.h"
#include "records/ImageDef.h"
#include "camera/BlendedLayer.h"
#include "camera/ZProjection.h"
#include "VideoKernel.h"
#include "ZVideo.h"
#include "ZPoolMemManager.h"
#include "ZRotation.h"
#include "cached/ZImageCached.h"
#include "render/RenderFinalZic.h"
#include "gpu/GpuRenderer.h"
#include "jobs/PanoVideo.h"
#include "ZMatrix.h"

#include <QCoreApplication>
#include <QVariant>

#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// A clip named on the command line as an absolute path: each chapter of a recording in chapters.
QString absoluteClip(const QString& argument)
{
    return mapVideoPaths(argument, [](const QString& file) { return QFileInfo(file).absoluteFilePath(); });
}

int fail(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return 1;
}

// Sets the clips as the project's videos; empty when they are taken, else which clip was
// refused and why, in the words a project of those clips gets from "-batch".
QString refusedVideos(PanoVideoDef& project, QStringList& clips)
{
    QString refused, why;
    const PanoVideoDef::SetVideoStatus status = project.setVideos(clips, &refused, &why);
    if (status == PanoVideoDef::SetVideoDone)
        return QString();
    return QStringLiteral("the clips are not accepted as the rig's videos: ")
        + PanoVideoDef::videosRefusal(status, refused, why);
}

// The world panorama of the rig sample: every script's pictures with their cameras turned by
// the script's yaw, rendered full-sphere by the still renderer and saved as PNG.
int renderWorld(const QStringList& args)
{
    if (args.size() < 5)
        return fail(QStringLiteral("usage: dorazad-sample-project --world <output.png> <width> <script.pto>[@yaw]..."));
    const QString output = QFileInfo(args[2]).absoluteFilePath();
    bool ok = false;
    const int width = args[3].toInt(&ok);
    if (!ok || width < 16 || width > 16384 || width % 2 != 0)
        return fail(QStringLiteral("the width must be an even number of pixels from 16 to 16384"));
    ZPoolMemManager::instance()->create(512, 8, 0);
    PanoDef pano;
    // A script given twice names its pictures twice: both take the one record of each file.
    std::vector<std::shared_ptr<ImageDef>> records;
    BlendedLayer layer;
    for (int a = 4; a < args.size(); ++a) {
        QString script = args[a];
        double yaw = 0.0;
        const int at = script.lastIndexOf(QLatin1Char('@'));
        if (at > 0) {
            yaw = script.mid(at + 1).toDouble(&ok);
            if (!ok)
                return fail(QStringLiteral("not a yaw in degrees: ") + script.mid(at + 1));
            script = script.left(at);
        }
        PanoToolsReader reader;
        if (!reader.Read(script) || reader.imageFiles.size() != reader.imageParams.size() || reader.imageFiles.isEmpty())
            return fail(QStringLiteral("cannot read the pictures of ") + script);
        const ZMatrix turn = rotationFromYawPitchRoll(yaw * M_PI / 180.0, 0.0, 0.0);
        for (int i = 0; i < reader.imageFiles.size(); ++i) {
            const std::shared_ptr<ImageDef> record = ImageDef::hold(reader.imageFiles[i].filePath, false);
            if (!record)
                return fail(QStringLiteral("cannot read ") + reader.imageFiles[i].filePath);
            records.push_back(record);
            QString unsupported;
            Camera camera = cameraOfScriptLine(reader.imageParams[i], record->width, record->height, unsupported);
            if (!unsupported.isEmpty())
                return fail(QStringLiteral("camera %1 of %2 has %3").arg(i).arg(script, unsupported));
            camera.rotation = camera.rotation * turn;
            camera.updateFullResolution();
            layer.images.append(LayerImageEntry(pano.pictures.size(), 1, 1, 1));
            pano.pictures.append(record.get());
            pano.cameras.append(camera);
            pano.stacks.append(QVector<int>{pano.pictures.size() - 1});
        }
    }
    pano.colors.resize(pano.pictures.size());
    pano.layers = {layer};
    delete pano.projectionObject;
    pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
    pano.panoWidth = pano.optimalWidth = width;
    pano.panoHeight = pano.optimalHeight = width / 2;
    pano.xnMin = pano.ynMin = 0.0;
    pano.xnMax = pano.ynMax = 1.0;
    pano.cutting = 0;
    pano.blendMode = 2;
    int status = 0;
    {
        RenderFinalZic renderer(false);
        QString error;
        QObject::connect(renderer.messageConnector(), &ZMessageConnector::errorMessage,
                         [&error](const QString& text) { error = text; });
        ZImageCached rendered;
        if (renderer.render(&pano, &rendered) != 0) {
            status = fail(QStringLiteral("the world panorama could not be rendered: ") + error);
        } else {
            ZImage image;
            rendered.ReadRect(0, 0, rendered.width, rendered.height, image);
            ZImage rgba;
            image.convertTo(rgba, ZImage::RGBA, 8);
            rgba.savePngRGBA(output);
            if (!QFileInfo::exists(output))
                status = fail(QStringLiteral("cannot write ") + output);
        }
    }
    pano.pictures.clear();
    return status;
}

// Runs the job's prepared action to its end, delivering its queued signals.
bool runJob(PanoVideo& job)
{
    job.start(QThread::InheritPriority);
    while (!job.waitFinished(10))
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    return !job.lastRunFailed();
}

int prepareRig(const QStringList& args)
{
    if (args.size() < 8)
        return fail(QStringLiteral("usage: dorazad-sample-project --rig <output.vvpj> <reference ms> <focal35mm> <width> "
                                   "[--frames=N] [--preset=camera.xml] <clip>..."));
    const QString output = QFileInfo(args[2]).absoluteFilePath();
    bool okTime = false, okFocal = false;
    const qint64 reference = args[3].toLongLong(&okTime);
    const float focal = args[4].toFloat(&okFocal);
    if (!okTime || reference < 0 || !okFocal || !(focal > 0.0f))
        return fail(QStringLiteral("the reference time (ms) and the focal length must be positive numbers"));
    QList<int> widths;
    for (const QString& part : args[5].split(QLatin1Char(','))) {
        bool okWidth = false;
        const int width = part.toInt(&okWidth);
        if (!okWidth || width < 16 || width > 8192 || width % 4 != 0)
            return fail(QStringLiteral("a width must be a multiple of 4 from 16 to 8192 pixels"));
        widths << width;
    }
    int first = 6, frames = 0;
    QString presetFile;
    for (; first < args.size() && args[first].startsWith(QLatin1String("--")); ++first) {
        if (args[first].startsWith(QLatin1String("--frames="))) {
            bool okFrames = false;
            frames = args[first].mid(9).toInt(&okFrames);
            if (!okFrames || frames < 1)
                return fail(QStringLiteral("the frame count must be a positive number"));
        } else if (args[first].startsWith(QLatin1String("--preset="))) {
            presetFile = args[first].mid(9);
        } else {
            return fail(QStringLiteral("unknown option ") + args[first]);
        }
    }
    CameraPreset preset;
    if (!presetFile.isEmpty() && !preset.read(presetFile))
        return fail(QStringLiteral("cannot read the camera preset ") + presetFile);
    QStringList clips;
    for (int i = first; i < args.size(); ++i)
        clips << absoluteClip(args[i]);
    ZPoolMemManager::instance()->create(512, 8, 0);
    PanoVideo::setRendererFactory([](PanoVideo*) { return std::shared_ptr<GpuRenderer>(); });

    PanoVideoDef project;
    if (const QString refusal = refusedVideos(project, clips); !refusal.isEmpty())
        return fail(refusal);
    const QStringList names = project.getVideoFiles();
    QString lastError;
    PanoVideo job(&project, nullptr);
    QObject::connect(job.messageConnector(), &ZMessageConnector::errorMessage,
                     [&lastError](const QString& text) { lastError = text; });
    QList<int> found;
    bool reliable = false;
    QObject::connect(&job, &PanoVideo::dtComputed, [&](const QVariant& values, bool ok) {
        found.clear();
        for (const QVariant& v : values.toList())
            found << v.toInt();
        reliable = ok;
    });
    const auto offsetsText = [&names](const QMap<QString, int>& delays) {
        QStringList parts;
        for (const QString& name : names)
            parts << QString::number(delays.value(name));
        return parts.join(QLatin1Char(' '));
    };
    const auto asMap = [&names](const QList<int>& values) {
        QMap<QString, int> delays;
        for (int i = 0; i < names.size() && i < values.size(); ++i)
            delays.insert(names[i], values[i]);
        return delays;
    };

    // Sound synchronisation: the offsets are taken as the synchronisation page takes them.
    job.prepareAudioSync(project.getVideoDelays());
    if (!runJob(job) || found.size() != names.size())
        return fail(QStringLiteral("the sound synchronisation failed: ") + lastError);
    project.setVideoDelays(asMap(found));
    std::printf("sound sync: %s ms (%s)\n", qPrintable(offsetsText(project.getVideoDelays())),
                reliable ? "reliable" : "not reliable");

    // Motion synchronisation, from the sound's offsets.
    found.clear();
    job.prepareVisualSync(project.getVideoDelays());
    if (!runJob(job))
        return fail(QStringLiteral("the motion synchronisation failed: ") + lastError);
    if (reliable && found.size() == names.size()) {
        project.setVideoDelays(asMap(found));
        std::printf("motion sync: %s ms (reliable)\n", qPrintable(offsetsText(project.getVideoDelays())));
    } else {
        std::printf("motion sync: not reliable, offsets kept\n");
    }

    // The stitch at the reference time, as "stitch as" with a fisheye lens or with the preset.
    if (presetFile.isEmpty()) {
        project.lens.model = 1;
        project.lens.focal = focal;
    } else {
        project.applyCameraPreset(preset);
    }
    project.setPosition(reference);
    int updates = 0;
    QObject::connect(&job, &PanoVideo::needRotationCopy, [&job] { job.getRotations(); });
    QObject::connect(&job, &PanoVideo::updatedDataComputed, [&](PanoDef* panorama, qlonglong time, int flags) {
        std::unique_ptr<PanoDef> owned(panorama);
        // What the stitching timeline takes over.
        const int masked = flags & 0xaf;
        if (owned && masked != 0) {
            project.setPanoDef(owned.release(), time, masked);
            ++updates;
        }
    });
    job.prepareStitch(0, QString(), QString());
    if (!runJob(job) || updates == 0 || !project.hasPanorama())
        return fail(QStringLiteral("the stitch failed: ") + lastError);
    const PanoDef& pano = project.getPanoDef();
    for (int i = 0; i < pano.cameras.size() && i < pano.pictures.size(); ++i) {
        const ImageDef* picture = pano.pictures[i];
        double yaw = 0.0, pitch = 0.0, roll = 0.0;
        const ZMatrix& r = pano.cameras[i].rotation;
        yawPitchRollFromRotation(r, yaw, pitch, roll);
        std::printf("camera %d: rotation", i);
        for (int row = 0; row < 3; ++row)
            for (int column = 0; column < 3; ++column)
                std::printf(" %.9f", r.at(row, column));
        std::printf(" circle %.1f px (%.1f, %.1f) yaw %.4f pitch %.4f roll %.4f\n", picture ? picture->fisheyeRadius : 0.0,
                    picture ? picture->fisheyeCoffX : 0.0, picture ? picture->fisheyeCoffY : 0.0, yaw * 180.0 / M_PI,
                    pitch * 180.0 / M_PI, roll * 180.0 / M_PI);
    }

    // The timeline: where every clip has pictures (clip time = timeline time + offset).
    qint64 usable = -1;
    const QMap<QString, int> delays = project.getVideoDelays();
    for (const QString& clip : names) {
        const qint64 left = qint64(project.getVideoDuration(clip)) - delays.value(clip);
        usable = usable < 0 ? left : std::min(usable, left);
    }
    if (usable <= 0)
        return fail(QStringLiteral("the synchronised clips do not overlap"));
    project.setSelectionBegin(0);
    project.setSelectionEnd(usable);

    // The motions.
    job.prepareMotions();
    if (!runJob(job) || !project.isMotionComputed())
        return fail(QStringLiteral("the motions could not be computed: ") + lastError);
    std::printf("motions: computed\n");

    // The output: the whole timeline or its first frames, at the source's frame rate.
    project.setRenderBegin(0);
    project.setRenderEnd(frames > 0 ? std::min<qint64>(usable, qint64(std::ceil(frames * 1000.0 / project.getFps())))
                                    : usable);
    project.outputType = 1;   // MP4
    project.outputRules.framerateMode = 0;   // as the source
    const QString folder = QFileInfo(output).absolutePath() + QLatin1Char('/');
    for (int width : widths) {
        const QString base = QFileInfo(output).completeBaseName()
            + (widths.size() > 1 ? QStringLiteral("-%1").arg(width) : QString());
        project.outputRules.presets = {width > 1920 ? 3 : 2};
        PanoDef& sphere = project.getPanoDef();
        sphere.panoWidth = sphere.optimalWidth = sphere.nCols = width;
        sphere.panoHeight = sphere.optimalHeight = sphere.nRows = width / 2;
        project.setOutputFile(folder + base);
        const QString path = folder + base + QStringLiteral(".vvpj");
        if (!project.saveProject(path))
            return fail(QStringLiteral("cannot save %1: %2").arg(path, project.lastSaveError));
        std::printf("project: %s\n", qPrintable(path));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args[1] == QLatin1String("--world")) {
        initVideoKernel(QStringLiteral("Dorazad Ozove Rad 2.6"), QStringLiteral("2.6.2.400"));
        const int status = renderWorld(args);
        stopVideoKernel();
        return status;
    }
    if (args.size() >= 2 && args[1] == QLatin1String("--rig")) {
        initVideoKernel(QStringLiteral("Dorazad Ozove Rad 2.6"), QStringLiteral("2.6.2.400"));
        initVideoLibraries();
        const int status = prepareRig(args);
        releaseVideoLibraries();
        stopVideoKernel();
        return status;
    }
    if (args.size() < 4)
        return fail(QStringLiteral("usage: dorazad-sample-project <script.pto> <output.vvpj> <clip>..."));
    const QString script = args[1], output = QFileInfo(args[2]).absoluteFilePath();
    QStringList clips;
    for (int i = 3; i < args.size(); ++i)
        clips << absoluteClip(args[i]);

    initVideoKernel(QStringLiteral("Dorazad Ozove Rad 2.6"), QStringLiteral("2.6.2.400"));
    initVideoLibraries();
    int status = 0;
    {
        PanoToolsReader reader;
        if (!reader.Read(script) || reader.imageParams.size() != clips.size())
            return fail(QStringLiteral("%1 does not describe %2 pictures").arg(script).arg(clips.size()));

        PanoVideoDef project;
        if (const QString refusal = refusedVideos(project, clips); !refusal.isEmpty())
            return fail(refusal);
        PanoDef& pano = project.getPanoDef();
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.cutting = 0;
        pano.pictures.clear();
        pano.cameras.clear();
        pano.stacks.clear();
        // A clip named twice gives its picture twice: both take the one record of the file.
        std::vector<std::shared_ptr<ImageDef>> records;
        BlendedLayer layer;
        for (int i = 0; i < clips.size(); ++i) {
            const QString picture = companionBaseOf(clips[i]) + QStringLiteral(".jpg");
            const std::shared_ptr<ImageDef> record = ImageDef::hold(picture, false);
            if (!record)
                return fail(QStringLiteral("cannot read ") + picture);
            records.push_back(record);
            QString unsupported;
            Camera camera = cameraOfScriptLine(reader.imageParams[i], record->width, record->height, unsupported);
            if (!unsupported.isEmpty())
                return fail(QStringLiteral("camera %1 of the script has %2").arg(i).arg(unsupported));
            camera.updateFullResolution();
            pano.pictures.append(record.get());
            pano.cameras.append(camera);
            pano.stacks.append(QVector<int>{i});
            layer.images.append(LayerImageEntry(i, 1, 1, 1));
        }
        pano.colors.resize(clips.size());
        pano.layers = {layer};
        pano.panoWidth = pano.optimalWidth = pano.nCols = 1024;
        pano.panoHeight = pano.optimalHeight = pano.nRows = 512;
        // The whole of the shortest clip.
        quint64 length = 0;
        for (const QString& clip : clips) {
            const quint64 d = project.getVideoDuration(clip);
            length = length == 0 ? d : std::min(length, d);
        }
        project.setRenderBegin(0);
        project.setRenderEnd(qint64(length));
        project.outputType = 1; // MP4
        project.outputRules.framerateMode = 0;
        project.outputRules.presets = {2}; // H.264 High, 25 fps like the clips
        project.setOutputFile(QFileInfo(output).absolutePath() + QLatin1Char('/') + QFileInfo(output).completeBaseName());
        if (!project.saveProject(output))
            status = fail(QStringLiteral("cannot save %1: %2").arg(output, project.lastSaveError));
        pano.pictures.clear();
    }
    releaseVideoLibraries();
    stopVideoKernel();
    return status;
}
