// The colour harmonisation action: the still kernel's colour correction computed on real frames
// of the videos, once at the current time or at every interval of the selection, stored as the
// project's colour transitions.

#include "jobs/PanoVideo.h"

#include "decode/ZVideoDecoderPipelineInterface.h"
#include "document/PanoDef.h"
#include "editing/Pano.h"
#include "project/CompanionFiles.h"

#include <QMutexLocker>

#include <algorithm>
#include <memory>

// Refreshes the panorama's pictures through files: each decoder's frame overwrites the picture
// named after its video, and the controller then reads those pictures again. Decoders and opened
// files are paired by index. A frame that can't be read ends the pass before any colour is
// computed, but pictures of earlier videos are already overwritten by then.
bool PanoVideo::colorPassAt(Pano& controller, qint64 time)
{
    const double fps = m_document.getFps();
    const QMap<QString, int> delays = m_document.getVideoDelays();
    for (int i = 0; i < m_decoders.size() && i < m_openedFiles.size(); ++i) {
        const QString& video = m_openedFiles[i];
        ZVideoDecoderPipelineInterface* decoder = m_decoders[i];
        // The extra millisecond offsets the truncation of frame times: at 30 fps frame 1 starts at
        // 33.3 ms, and a time of 33 would give 0.99 and so frame 0, while 34 gives 1.02 and frame
        // 1. A video without a delay entry counts as 0.
        int frame = int(double(time + 1 + delays.value(video)) * fps / 1000.0);
        // Times before a video starts or after it ends read its first or last frame.
        const int count = decoder->frameCount(0);
        // A count of zero or less sets no upper limit; the lower limit comes last, so a negative
        // frame always ends at 0.
        if (count > 0)
            frame = std::min(frame, count - 1);
        frame = std::max(frame, 0);
        ZImage image = decoder->readFrame(frame, 0);
        if (image.isEmpty()) {
            messageConnector()->error(tr("The frame %1 of the video %2 could not be read.").arg(frame).arg(video));
            return false;
        }
        image.save(frameImageName(video, 0), QStringLiteral("jpg"), 12);
    }
    {
        QMutexLocker lock(&controller.document->mutex);
        for (const auto& picture : controller.document->pictures) {
            if (picture)
                picture->refresh();
        }
    }
    m_colorPass(controller);
    return true;
}

void PanoVideo::colorHarmonization()
{
    emit progressMessage(tr("Color Harmonization"));
    const qint64 interval = m_document.colorInterval;
    const qint64 begin = m_document.getSelectionBegin();
    const qint64 end = m_document.getSelectionEnd();
    emit startProgress(interval == 0 ? 3 : int((end - begin) / interval + 2));

    if (!openDecoders()) {
        markRunFailed();
        return;
    }
    emit progress(1);
    // Without decoders colorPassAt would write no frame and correct whatever pictures were there
    // before, so the run ends as failed.
    if (m_decoders.isEmpty()) {
        markRunFailed();
        return;
    }
    emit progress(1);
    if (m_abort)
        return;

    const qint64 current = m_document.getPosition();
    PanoDef* panorama = m_document.getPanoDefAtFrame(current);
    if (!panorama) {
        markRunFailed();
        return;
    }
    // The controller owns the panorama from here and deletes it with itself.
    auto controller = std::make_unique<Pano>(panorama, 0);
    ZMessageConnector::forwardError(controller->messageConnector(), messageConnector());
    // The worker is busy inside the pass and runs no event loop for the controller, so a queued
    // abort would arrive too late; the direct connection calls Abort on the emitting thread.
    connect(this, &PanoVideo::abortSubtasks, controller.get(), &Pano::Abort, Qt::DirectConnection);

    controller->ColorCorrectionSetMode(1, -1);
    controller->ColorCorrectionSetAllAnchorsType(0);
    int anchors;
    {
        QMutexLocker lock(&panorama->mutex);
        anchors = panorama->initialAnchors;
    }
    controller->ColorCorrectionSetAllAnchorsType(anchors);

    // A zero interval means one correction at the current position; with fewer than two anchors
    // the colours are reset instead of computed.
    if (interval == 0) {
        if (anchors < 2) {
            controller->ColorCorrectionSetMode(0, -1);
            QMutexLocker lock(&panorama->mutex);
            for (ColorTrf& colour : panorama->colors)
                colour.reset();
        } else if (!colorPassAt(*controller, current)) {
            return;
        }
        emit progress(1);
        if (!m_abort) {
            PanoDef* copy;
            {
                QMutexLocker lock(&panorama->mutex);
                panorama->colorDtScaler = m_document.panoDef.colorDtScaler;
                // The document gets a clone because the controller deletes the original panorama
                // when this method ends.
                copy = panorama->Clone();
            }
            PanoVideoDef::ChangeList changes;
            m_document.setPanoDef(copy, current, 4, &changes);
            QList<int> flat;
            // Pairs are flattened in order, so (3, 5) and (7, 9) become 3, 5, 7, 9.
            for (const auto& change : changes)
                flat << change.first << change.second;
            emit transitionChangesMsg(toVariantList(flat));
            handOverResults(&PanoVideo::needColorCopy, &PanoVideo::colorCopy, {});
        }
    } else {
        m_document.colorTransitions.clear();
        PanoVideoDef::ColorSubTransition record;
        record.start = 0;
        record.end = 0;
        record.editable = false;
        QList<PanoVideoDef::ColorSubTransition> subs;
        bool first = true;
        // The bound reaches past the end so that the end itself is sampled: a selection of 0 to
        // 10000 with interval 4000 gives 0, 4000, 8000 and 10000.
        for (qint64 t = begin; t < end + interval; t += interval) {
            if (m_abort)
                break;
            const qint64 u = std::min(t, end);
            if (!colorPassAt(*controller, u))
                return;
            // Each record starts where the last one ended and carries the colours computed at its
            // own end: 0 to 4000, 4000 to 8000, 8000 to 10000.
            record.start = record.end;
            if (!first)
                record.end = u;
            {
                QMutexLocker lock(&panorama->mutex);
                record.colors = panorama->colors;
            }
            subs.append(record);
            if (first) {
                // The colours at the selection start, alone at (0, 0).
                PanoVideoDef::ColorTransition head;
                head.setTransitions(subs);
                head.eqmode = 1;
                m_document.colorTransitions.append(head);
                subs.clear();
                record.end = u;
            }
            first = false;
            emit progress(1);
        }
        // An abort drops the partial list; the source keeps its transitions, since only the job's
        // own copy was cleared.
        if (!m_abort) {
            if (!subs.isEmpty()) {
                PanoVideoDef::ColorTransition rest;
                rest.setTransitions(subs);
                rest.eqmode = 1;
                m_document.colorTransitions.append(rest);
            }
            handOverResults(&PanoVideo::needColorCopy, &PanoVideo::colorCopy, {});
        }
    }
    // Also reached after an abort during the passes, but not after the early returns above; true
    // tells the receiver that a series of transitions was computed.
    emit colorsFinished(interval != 0);
}
