// The reference-frame stitch: frames of every video at the reference time (or at several times
// of the selection) written beside the videos, then detected as a panorama, fitted into a
// panorama template, or, for editing, the reference panorama of the current frame saved to a
// panorama file.

#include "jobs/PanoVideo.h"

#include "analytics/ZAnalyticsManager.h"
#include "commands/Cmd.h"
#include "commands/CmdDef.h"
#include "commands/Group.h"
#include "commands/GroupDef.h"
#include "decode/ZVideoDecoderPipelineInterface.h"
#include "document/PanoDef.h"
#include "document/PanoDefFactory.h"
#include "editing/Pano.h"
#include "project/CompanionFiles.h"
#include "records/ImageDef.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>
#include <memory>

namespace {

const char kCategory[] = "MEDIA | CREATE";

// The values are written out because m_stitchMode is read as an int and compared with them.
enum StitchMode { STITCH_DETECT = 0, STITCH_FROM_TEMPLATE = 1, STITCH_EDIT_FRAME = 2 };

// Scopes of 0 become 1 while several samples are detected together.
void widenScopes(OptimOptions& o)
{
    // The loop goes over pointers so that the fields of o themselves are changed, not copies.
    for (int* scope : {&o.Rscope, &o.Fscope, &o.Dscope, &o.Oscope, &o.Hscope})
        if (*scope == 0)
            *scope = 1;
}

// Works by value alone: a scope of 1 goes back to 0, whoever set it, and a scope of 2 stays 2.
void narrowScopes(OptimOptions& o)
{
    for (int* scope : {&o.Rscope, &o.Fscope, &o.Dscope, &o.Oscope, &o.Hscope})
        if (*scope == 1)
            *scope = 0;
}

// True when some pair of different pictures has a link with points.
bool linksAnyPair(const PanoDef& panorama)
{
    const int n = panorama.pictures.size();
    // Both orders of a pair are looked up, so a link stored only as (j, i) is found too. Points a
    // picture shares with itself do not count, as they say nothing about its place among the
    // others.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            if (i != j && panorama.linkPointCounts.valueCopy(i, j) > 0)
                return true;
    return false;
}

// The panorama report's summary ("No link at all !", the pictures without a link) as plain
// lines, followed by the pictures' numbers and their videos.
QString unlinkedReport(const PanoDef& panorama, const QStringList& videos)
{
    QString summary;
    panorama.AdvisorReport(nullptr, &summary);
    // Line breaks must be turned into newlines before the tags are stripped, or the next step
    // would delete them and run all the lines together.
    summary.replace(QStringLiteral("<br>"), QStringLiteral("\n"));
    summary.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
    summary.replace(QStringLiteral("&nbsp;"), QStringLiteral(" "));
    QStringList lines;
    for (const QString& line : summary.split(QLatin1Char('\n')))
        if (!line.trimmed().isEmpty())
            lines << line.trimmed();
    // Numbers follow the position in the panorama, starting at 1. A null entry is skipped but
    // still uses up its number, so the third picture is listed as 3 even if the second is missing.
    for (int k = 0; k < panorama.pictures.size(); ++k) {
        if (!panorama.pictures[k])
            continue;
        const QString path = panorama.pictures[k]->filePath;
        // A picture with no video among those given, such as a still, is listed under its own file
        // name.
        const QString video = findCompanionVideo(path, videos);
        lines << QStringLiteral("%1: %2").arg(k + 1).arg(QFileInfo(video.isEmpty() ? path : video).fileName());
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Writes the frames, collects them and the reference panorama's stills into groups, then gets a
// panorama in the way the mode asks. Edit mode saves that panorama and ends there. The other two
// modes run it through a controller, fold several samples into one where needed, and hand a copy
// to the document. The document's panorama is not replaced before that last step, so an early
// return leaves it in place.
void PanoVideo::stitch()
{
    auto* analytics = ZAnalyticsManager::instance();
    const QString category = QString::fromLatin1(kCategory);
    const bool range = m_document.rangeStitching;
    analytics->startTimerEvent(category, QStringLiteral("STITCHING TIME"));
    analytics->sendEventAction(category, QStringLiteral("STITCH AT"),
                               range ? m_document.nbSamplesRangeStitching : 0);

    emit progressMessage(tr("Stitching"));
    const QMap<QString, int> delays = m_document.getVideoDelays();
    const QStringList videos = delays.keys();

    const int mode = m_stitchMode;
    int count = 1;
    qint64 start = m_document.getPosition();
    // Only detection takes several samples. The other modes use one sample at the current
    // position, even when range stitching is switched on.
    if (mode == STITCH_DETECT && range) {
        count = std::max(1, m_document.nbSamplesRangeStitching);
        start = m_document.getSelectionBegin();
    }
    // Kept apart from start because the result is handed over for the current position, while a
    // range is sampled from the start of the selection.
    const qint64 current = m_document.getPosition();

    // One step for opening the decoders, one for each sample and two at the end: 4 samples make 1
    // + 4 + 2 = 7.
    emit startProgress(count + 3);
    if (!openDecoders()) {
        markRunFailed();
        return;
    }
    emit progress(1);
    // Opening can succeed and still leave no decoder, and the calls to first() below need a
    // non-empty list.
    if (m_decoders.isEmpty()) {
        markRunFailed();
        return;
    }

    const QString folder = QFileInfo(m_openedFiles.first()).absolutePath();
    const QString baseName = m_document.getProjectBaseName();

    const float rate = float(m_decoders.first()->frameRate(0));
    QList<int> frames;
    // The frame of each video at the reference time, using the first decoder's rate for all of
    // them. With start 1000, a delay of 500 and 30 fps, 1501 * 30 / 1000 = 45.03 gives frame 45.
    // The list is read by decoder index below, so it must follow the same order as m_decoders.
    for (const QString& video : videos)
        frames.append(int(float(start + delays.value(video) + 1) * rate / 1000.0f));
    if (m_abort)
        return;

    // Offsets are in frames and are added to each video's reference frame. The selection may yield
    // fewer than count, hence the smaller of the two numbers.
    const QList<int> offsets = count < 2 ? QList<int>{0} : m_document.selectRangeStitchingFrames(count);
    const int samples = std::min(count, int(offsets.size()));

    // Leads from each picture to the one of the same video in sample 0. The merging of samples
    // further down relies on it to find where a link belongs.
    QHash<QString, QString> referenceOf;
    QList<QStringList> groups;
    QStringList allNames;
    QStringList laterSamples;   // the pictures of samples >= 1 this run writes
    const VideoLens lens = m_document.lens;
    for (int i = 0; i < samples; ++i) {
        for (int e = 0; e < m_decoders.size() && e < m_openedFiles.size(); ++e) {
            const QString name = frameImageName(m_openedFiles[e], i);
            // The first sample creates one group for each video; later samples add their picture
            // to it, so groups[e] holds all the samples of video e.
            if (i == 0)
                groups.append(QStringList());
            referenceOf.insert(name, frameImageName(m_openedFiles[e], 0));
            allNames.append(name);
            if (i > 0)
                laterSamples.append(name);
            if (e < groups.size())
                groups[e].append(name);

            ZVideoDecoderPipelineInterface* decoder = m_decoders[e];
            int g = offsets[i] + (e < frames.size() ? frames[e] : 0);
            const int frameCount = decoder->frameCount(0);
            // A frame past the end becomes the last one: 120 in a video of 100 frames gives 99.
            // With a frame count of 0 this yields -1, which the next clamp raises to 0.
            if (g >= frameCount)
                g = frameCount - 1;
            // A video starting after the reference time gives its first frame.
            g = std::max(g, 0);
            ZImage image = decoder->readFrame(g, 0);
            if (image.isEmpty()) {
                messageConnector()->error(
                    tr("The frame %1 of the video %2 could not be read.").arg(g).arg(m_openedFiles[e]));
                return;
            }
            image.save(name, QStringLiteral("jpg"), 12, QString());

            ImageDef* record = nullptr;
            // The file has just been written under this name, so the record is uncached before the
            // document's lens values are set on it. Edit mode leaves the record alone.
            if (ImageDef::fromPath(name, record, false) && record && mode != STITCH_EDIT_FRAME) {
                record->uncache();
                PictureInfo info;
                info.focal35mm = double(lens.focal);
                info.k1 = double(lens.k1);
                info.k2 = double(lens.k2);
                info.k3 = double(lens.k3);
                record->SetInfo(info);
                record->lensModel = lens.model;
            }
            if (m_abort)
                return;
        }
        emit progress(1);
        if (m_abort)
            return;
    }

    // Still pictures of the reference panorama: groups of their own; those of the "patch"
    // layer keep their orientation relative to the first camera.
    QHash<QString, Camera> patchCameras;
    if (m_document.hasPanorama()) {
        const PanoDef& reference = m_document.panoDef;
        QVector<int> patchIndexes;
        for (const BlendedLayer& layer : reference.layers) {
            if (layer.name == QLatin1String("patch"))
                for (const LayerImageEntry& entry : layer.images)
                    patchIndexes.append(entry.index);
        }
        for (int k = 0; k < reference.pictures.size(); ++k) {
            const ImageDef* picture = reference.pictures[k];
            if (!picture)
                continue;
            const QString path = picture->filePath;
            // A picture with a companion file stands for a video, whose new frame is already in
            // the groups, so it is not added again.
            if (!findCompanionFile(path).isEmpty())
                continue;
            groups.append(QStringList{path});
            allNames.append(path);
            // A still is its own reference, so its links stay on it when samples are merged.
            referenceOf.insert(path, path);
            if (patchIndexes.contains(k) && k < reference.cameras.size() && !reference.cameras.isEmpty()) {
                Camera camera = reference.cameras[k];
                // Multiplying by the transpose of the first camera's rotation takes that rotation
                // out. What remains can be put back on whatever first camera the new panorama
                // gets.
                camera.rotation = camera.rotation * ZMatrix::transposed(reference.cameras[0].rotation);
                patchCameras.insert(path, camera);
            }
        }
    }

    PanoDef* panorama = nullptr;
    ZQuaternion q1(1.0, 0.0, 0.0, 0.0), q2(1.0, 0.0, 0.0, 0.0);
    if (mode == STITCH_EDIT_FRAME) {
        panorama = m_document.getPanoDefAtFrame(start, &q1, &q2);
    } else if (mode == STITCH_DETECT) {
        CmdDef definition;
        definition.SetInputGroups(groups);
        definition.panoDatas.optimOptions = m_document.panoDef.optimOptions;
        // A loaded project's panorama asks only for its error measure ("RMS only", "stop after
        // placing"); the new detection must be optimised in full.
        definition.panoDatas.optimOptions.rmsOnly = false;
        definition.panoDatas.optimOptions.stopAfterLG = false;
        Cmd command(&definition);
        // The command lives only in this branch, so its messages are passed on to the job's own
        // connector.
        ZMessageConnector::forwardError(command.messageConnector(), messageConnector());
        QVector<GroupDef*> found;
        QVector<PanoDef*> made;
        command.Execute(found, made);
        QList<PanoDef*> detected = made.toList();
        for (GroupDef* group : found) {
            if (count >= 2) {
                group->datas.stack_linkMode = 0;
                group->datas.level_linkMode = 1;
                // More samples bring more points in total, so each picture pair needs fewer. 400
                // keys with 4 samples become 400 * 1.5 / 4 = 150, while 30 would become 11 and is
                // held at 20.
                group->datas.validation_keys =
                    std::max(20, int(double(group->datas.validation_keys) * 1.5 / double(count)));
                OptimOptions& o = group->panoDatas.optimOptions;
                o.automaticSettings = false;
                o.groupingCriteria = 5;
                widenScopes(o);
            }
            m_groupDetection(*group, detected);
        }
        // Only the first panorama is used. It is copied because everything in detected is deleted
        // a few lines below.
        if (!detected.isEmpty()) {
            panorama = new PanoDef;
            panorama->CopyFrom(detected.first());
            // The count comes from a default GroupDef, since the groups' own values may have been
            // scaled down for the samples.
            panorama->siftCpNumber = GroupDef().validation_keys;
        }
        qDeleteAll(found);
        qDeleteAll(detected);
    } else {
        QStringList stored, relocated;
        const int code = FactoryFromAppFile::ReadPictureList(m_templatePath, stored, relocated);
        QStringList pictures;
        bool replace = true;
        // Code 1 keeps the template's stored paths and replaces nothing, and code 2 uses the
        // relocated ones. With any other code the frames just written stand in, one from each
        // group, in group order.
        if (code == 1) {
            pictures = stored;
            replace = false;
        } else if (code == 2) {
            pictures = relocated;
        } else {
            for (const QStringList& group : groups)
                if (!group.isEmpty())
                    pictures.append(group.first());
        }
        FactoryFromAppFile source(m_templatePath, pictures, replace, 0);
        PanoDefFactory factory;
        factory.Create(source, panorama);
    }
    if (!panorama) {
        markRunFailed();
        return;
    }
    // From here each early return frees the panorama, until the controller takes it over.
    std::unique_ptr<PanoDef> owned(panorama);

    // A detection that links no pair of pictures places nothing: the calibration in use stays.
    if (mode == STITCH_DETECT) {
        QString report;
        // A panorama of a single picture has no pair to link, so it is let through.
        if (panorama->pictures.size() >= 2 && !linksAnyPair(*panorama))
            report = unlinkedReport(*panorama, m_openedFiles);
        if (!report.isEmpty()) {
            messageConnector()->error(
                tr("The stitch failed: no pair of pictures could be linked, so the calibration in use is kept.\n%1")
                    .arg(report));
            return;
        }
    }


    if (mode == STITCH_FROM_TEMPLATE) {
        // Pictures are matched with the template by position alone, videos first and then stills,
        // so the counts have to agree before any index is used.
        if (panorama->pictures.size() != allNames.size()) {
            messageConnector()->error(tr("Reference panorama does not have the right amount of videos"));
            return;
        }
        QVector<QPointer<ImageDef>> records;
        for (int i = 0; i < allNames.size(); ++i) {
            ImageDef* record = nullptr;
            if (!ImageDef::fromPath(allNames[i], record, true) || !record) {
                messageConnector()->error(tr("Can't open file %1").arg(allNames[i]));
                return;
            }
            const ImageDef* model = panorama->pictures[i];
            // The template's lens values are copied without scaling, so they fit only a picture of
            // the same pixel size.
            if (!model || record->width != model->width || record->height != model->height) {
                messageConnector()->error(tr("Video size does not match the reference panorama"));
                return;
            }
            record->lensModel = model->lensModel;
            record->fisheyeRadius = model->fisheyeRadius;
            record->fisheyeCoffX = model->fisheyeCoffX;
            record->fisheyeCoffY = model->fisheyeCoffY;
            record->lensAux = model->lensAux;
            record->lensAuxInt = model->lensAuxInt;
            records.append(record);
        }
        // The template's pictures are swapped only once each new one has been opened and checked.
        panorama->pictures = records;
    }

    if (mode == STITCH_EDIT_FRAME) {
        {
            // The two quaternions come first and the cameras after them, so camera 0 is at index
            // 2. The inner block releases the lock before handOverRotations is called.
            std::lock_guard<std::mutex> guard(m_rotationsLock);
            m_rotations.clear();
            m_rotations.append(rotationFromQuaternion(q1));
            m_rotations.append(rotationFromQuaternion(q2));
            for (const Camera& camera : panorama->cameras)
                m_rotations.append(camera.rotation);
        }
        handOverRotations();
        QString path = m_outputPath;
        if (path.isEmpty())
            path = writableFrameImagePath(QStringLiteral("%1/%2.pano").arg(folder, baseName));
        QString error;
        if (!panorama->Save(path, false, &error)) {
            messageConnector()->error(error);
            return;
        }
        // The panorama is freed before the signal goes out; receivers get the path of the saved
        // file, not the object.
        owned.reset();
        emit panoCreated(path);
        emit progress(2);
        analytics->stopTimerEvent(category, QStringLiteral("STITCHING TIME"));
        return;
    }

    // The controller owns the panorama from here.
    auto controller = std::make_unique<Pano>(owned.release(), 0);
    panorama = controller->document;
    ZMessageConnector::forwardError(controller->messageConnector(), messageConnector());
    // The connection is direct because this thread is busy inside run() and would not handle a
    // queued call until it returns. Abort therefore runs in the thread that emits the signal.
    connect(this, &PanoVideo::abortSubtasks, controller.get(), &Pano::Abort, Qt::DirectConnection);
    controller->run();

    // This has to follow the run, because the patches are placed relative to the first camera the
    // run produced.
    if (!patchCameras.isEmpty()) {
        QMutexLocker lock(&panorama->mutex);
        if (!panorama->cameras.isEmpty()) {
            const ZMatrix first = panorama->cameras[0].rotation;
            for (int k = 0; k < panorama->pictures.size() && k < panorama->cameras.size(); ++k) {
                const ImageDef* picture = panorama->pictures[k];
                if (!picture)
                    continue;
                const auto found = patchCameras.constFind(picture->filePath);
                if (found == patchCameras.cend())
                    continue;
                Camera camera = found.value();
                // Puts the new first rotation where the old one was taken out. If the first camera
                // has not changed, the patch gets its earlier rotation back.
                camera.rotation = camera.rotation * first;
                panorama->cameras[k] = camera;
            }
        }
    }

    // Several samples become one: the links of later samples move to the pictures of sample 0, the
    // later pictures are removed, and the panorama is run again with what is left.
    if (count >= 2) {
        QList<int> removed;
        QVector<BlendedLayer> layers;
        {
            QMutexLocker lock(&panorama->mutex);
            const int n = panorama->pictures.size();
            QHash<QString, int> indexOf;
            for (int k = 0; k < n; ++k)
                if (panorama->pictures[k])
                    indexOf.insert(panorama->pictures[k]->filePath, k);
            // For pictures A0, A1, B0, B1 this gives 0, 0, 2, 2. A picture whose reference is not
            // in the panorama stands for itself.
            QVector<int> referenceIndex(n);
            for (int k = 0; k < n; ++k) {
                const QString name = panorama->pictures[k] ? panorama->pictures[k]->filePath : QString();
                referenceIndex[k] = indexOf.value(referenceOf.value(name, name), k);
            }
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    if (i == j || !panorama->links.contains(i, j))
                        continue;
                    // A copy is needed because findOrInsert below may add an entry to the
                    // container being read.
                    const PanoLink link = panorama->links.valueCopy(i, j);
                    if (link.pointCount() < 1)
                        continue;
                    const int ri = referenceIndex[i], rj = referenceIndex[j];
                    // Links already between two references stay where they are, which also keeps
                    // the pairs being appended to from being read as sources. Links between
                    // samples of one video are dropped: with the indexes above, 1-3 is added to
                    // 0-2, while 0-1 is passed over.
                    if ((ri == i && rj == j) || ri == rj)
                        continue;
                    PanoLink& target = panorama->links.findOrInsert(ri, rj);
                    target.append(link, false);
                }
            }
            // The point counts are stored apart from the links, so they are brought up to date
            // after the appending.
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j)
                    if (panorama->links.contains(i, j))
                        panorama->linkPointCounts(i, j) = panorama->links.valueCopy(i, j).pointCount();
            // Only the pictures of later samples written by this run leave, never a user's
            // own stack pictures.
            for (const QVector<int>& stack : panorama->stacks) {
                // Starts at 1 because the first picture of a stack stays.
                for (int s = 1; s < stack.size(); ++s) {
                    const int k = stack[s];
                    if (k < 0 || k >= n || !panorama->pictures[k])
                        continue;
                    const QString name = panorama->pictures[k]->filePath;
                    if (!laterSamples.contains(name))
                        continue;
                    QFile::remove(name);
                    // Indexes are only collected here and removed in one call afterwards, so that
                    // they stay valid while the stacks are walked.
                    removed.append(k);
                }
            }
        }
        if (!removed.isEmpty())
            controller->LinkRemovePictures(removed);
        {
            QMutexLocker lock(&panorama->mutex);
            // Layers left without images after the removal are not passed on.
            for (const BlendedLayer& layer : panorama->layers)
                if (!layer.images.isEmpty())
                    layers.append(layer);
        }
        controller->SetLayersValidate(layers);
        int rows, cols;
        {
            QMutexLocker lock(&panorama->mutex);
            // The grid size is saved before the second run and written back after it, so the run
            // cannot change it.
            rows = panorama->nRows;
            cols = panorama->nCols;
        }
        controller->run();
        QMutexLocker lock(&panorama->mutex);
        panorama->nRows = rows;
        panorama->nCols = cols;
        narrowScopes(panorama->optimOptions);
    }

    PanoDef* copy;
    {
        QMutexLocker lock(&panorama->mutex);
        OptimOptions& o = panorama->optimOptions;
        for (int* handling : {&o.FocalHandling, &o.DistoHandling, &o.OffsetsHandling})
            if (*handling == 0)
                *handling = -2;
        // The clone is made under the lock and outlives the controller, which is destroyed below
        // together with its own panorama.
        copy = panorama->Clone();
    }
    const int flags = m_document.hasPanorama() ? 130 : -81;
    if (commitDirectly) {
        if (m_source)
            m_source->setPanoDef(copy, current, flags);
        else
            delete copy;
    } else {
        emit updatedDataComputed(copy, current, flags);
    }
    controller.reset();
    emit progress(2);
    analytics->stopTimerEvent(category, QStringLiteral("STITCHING TIME"));
}
