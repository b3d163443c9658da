// Writes the bundled sample video project: the three clips of a folder as the rig's videos, the
// cameras of a PanoTools script as the panorama, an equirectangular MP4 as the output. The
// project is saved by the project's own writer, its paths relative to the project's folder.
//
//   dorazad-sample-project <script.pto> <output.vvpj> <clip> <clip> ...
//
// Each clip's first frame is a picture named <clip>.jpg beside it, of the clip's size; the
// script's image lines are taken in clip order.

#include "document/PanoToolsCamera.h"
#include "document/PanoToolsReader.h"
#include "project/PanoVideoDef.h"
#include "records/ImageDef.h"
#include "camera/BlendedLayer.h"
#include "camera/ZProjection.h"
#include "VideoKernel.h"
#include "ZVideo.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

int fail(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return fail(QStringLiteral("usage: dorazad-sample-project <script.pto> <output.vvpj> <clip>..."));
    const QString script = args[1], output = QFileInfo(args[2]).absoluteFilePath();
    QStringList clips;
    for (int i = 3; i < args.size(); ++i)
        clips << QFileInfo(args[i]).absoluteFilePath();

    initVideoKernel(QStringLiteral("Dorazad Ozove Rad 2.6"), QStringLiteral("2.6.2.400"));
    initVideoLibraries();
    int status = 0;
    {
        PanoToolsReader reader;
        if (!reader.Read(script) || reader.imageParams.size() != clips.size())
            return fail(QStringLiteral("%1 does not describe %2 pictures").arg(script).arg(clips.size()));

        PanoVideoDef project;
        if (project.setVideos(clips) != 0)
            return fail(QStringLiteral("the clips are not accepted as the rig's videos"));
        PanoDef& pano = project.getPanoDef();
        delete pano.projectionObject;
        pano.projectionObject = ZProjection::make(ZProjection::EQUIRECT).release();
        pano.cutting = 0;
        pano.pictures.clear();
        pano.cameras.clear();
        pano.stacks.clear();
        std::vector<ImageDef*> records;
        BlendedLayer layer;
        for (int i = 0; i < clips.size(); ++i) {
            ImageDef* record = nullptr;
            const QString picture = clips[i] + QStringLiteral(".jpg");
            if (!ImageDef::fromPath(picture, record, false) || !record)
                return fail(QStringLiteral("cannot read ") + picture);
            records.push_back(record);
            QString unsupported;
            Camera camera = cameraOfScriptLine(reader.imageParams[i], record->width, record->height, unsupported);
            if (!unsupported.isEmpty())
                return fail(QStringLiteral("camera %1 of the script has %2").arg(i).arg(unsupported));
            camera.updateFullResolution();
            pano.pictures.append(record);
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
        for (ImageDef* record : records)
            ImageDef::Release(record);
    }
    releaseVideoLibraries();
    stopVideoKernel();
    return status;
}
