// A queued project file run as one job: a still-panorama project through the panorama kernel,
// or a video project whose listed actions run in a fixed order and write straight into a
// temporary source, which is then saved back to the file.

#include "jobs/PanoVideo.h"

#include "ZChronometer.h"
#include "analytics/ZAnalyticsManager.h"
#include "commands/Cmd.h"
#include "commands/CmdDef.h"
#include "commands/GroupDef.h"
#include "editing/Pano.h"
#include "jobs/WProgressBarWrapper.h"
#include "render/RenderFinalZic.h"

#include <QFileInfo>

#include <memory>

namespace {

const char kCategory[] = "MEDIA | CREATE";

} // namespace

void PanoVideo::stitchPhotoPanorama()
{
    if (QFileInfo(m_templatePath).suffix().toLower() == QLatin1String("pano"))
        runPhotoPanoramaJob();
    else
        runVideoProjectJob();
}

void PanoVideo::runVideoProjectJob()
{
    // The actions write into a temporary source while the job runs; the owner's source and
    // the direct-commit flag come back on every exit, exceptions included.
    struct Restore
    {
        PanoVideo& job;
        PanoVideoDef* remembered;
        std::unique_ptr<PanoVideoDef> temporary;
        ~Restore()
        {
            job.m_source = remembered;
            job.commitDirectly = false;
        }
    } restore{*this, m_source, std::make_unique<PanoVideoDef>()};
    m_source = restore.temporary.get();
    commitDirectly = true;

    // The file is the queue's copy, which its user never saw: the messages leave its name out (the
    // queue names the user's project) and say why.
    m_document = PanoVideoDef();
    const int loaded = m_document.loadProject(m_templatePath);
    if (loaded != 1) {
        messageConnector()->error(tr("The project could not be loaded: %1").arg(m_document.loadRefusal(loaded)));
        return;
    }
    if (m_document.getVideoFiles().isEmpty()) {
        messageConnector()->error(tr("The project has no video."));
        return;
    }
    // Each video that does not open has been reported, named, with its decoder's reason.
    if (!openDecoders() || m_decoders.isEmpty()) {
        markRunFailed();
        return;
    }
    *m_source = m_document;

    bool changed = false;
    if (!m_abort) {
        const ActionType order[] = {ACTION_STITCH, ACTION_MOTIONS, ACTION_RMS_CURVE, ACTION_COLOR_HARMONIZATION,
                                    ACTION_RENDER};
        for (ActionType code : order) {
            if (!m_projectActions.contains(code))
                continue;
            const ActionBody body = m_bodies.value(code);
            if (!body) {
                messageConnector()->error(tr("This job cannot run the step %1.").arg(int(code)));
                continue;
            }
            if (code == ACTION_STITCH)
                m_stitchMode = 0;   // detection
            body();
            if (code == ACTION_RENDER)
                continue;
            changed = true;
            if (code == ACTION_STITCH)
                m_document = *m_source;
            if (m_abort)
                break;
        }
    }
    // Results reached before an abort are kept too.
    if (changed && !m_source->saveProject(m_templatePath))
        messageConnector()->error(m_source->lastSaveError);
    if (!m_abort)
        emit jobFinished();
    m_projectActions.clear();
}

void PanoVideo::runPhotoPanoramaJob()
{
    CmdDef definition;
    definition.AddInput(m_templatePath);
    Cmd command(&definition);
    ZMessageConnector::forwardError(command.messageConnector(), messageConnector());
    QVector<GroupDef*> groups;
    QVector<PanoDef*> panoramas;
    ZChronometer::start(QStringLiteral("CmdRun"));
    command.Execute(groups, panoramas);
    ZChronometer::stop(QStringLiteral("CmdRun"));
    qDeleteAll(groups);

    if (panoramas.size() != 1) {
        qDeleteAll(panoramas);
        messageConnector()->error(tr("The project could not be loaded."));
        m_projectActions.clear();
        return;
    }

    auto* analytics = ZAnalyticsManager::instance();
    auto controller = std::make_unique<Pano>(panoramas.first(), 0);
    PanoDef* panorama = controller->document;
    ZMessageConnector::forwardError(controller->messageConnector(), messageConnector());
    connect(this, &PanoVideo::abortSubtasks, controller.get(), &Pano::Abort, Qt::DirectConnection);
    bool save = false;

    if (m_projectActions.contains(ACTION_STITCH)) {
        analytics->startTimerEvent(QString::fromLatin1(kCategory), QStringLiteral("PHOTO STITCHING TIME"));
        WProgressBarWrapper relay(500);
        relay.connectTo(controller.get(), this);
        emit progressMessage(tr("Optimizing cameras position"));
        emit startProgress(2 * 500);
        emit endProgress();
        analytics->stopTimerEvent(QString::fromLatin1(kCategory), QStringLiteral("PHOTO STITCHING TIME"));
        save = true;
    }
    if (m_projectActions.contains(ACTION_COLOR_HARMONIZATION)) {
        WProgressBarWrapper relay(1000);
        relay.connectTo(controller.get(), this);
        emit startProgress(1000);
        emit progressMessage(tr("Color Harmonization"));
        controller->ColorCorrectionSetMode(1, -1);
        controller->ColorCorrectionSetAllAnchorsType(0);
        controller->ColorCorrectionSetAllAnchorsType(panorama->initialAnchors);
        ZChronometer::start(QStringLiteral("pano.run2"));
        controller->run();
        ZChronometer::stop(QStringLiteral("pano.run2"));
        emit endProgress();
        save = true;
    }
    if (save) {
        panorama->useRelativePath = 1;
        ZChronometer::start(QStringLiteral("pano.WritePano"));
        QString error;
        if (!panorama->Save(m_templatePath, false, &error))
            messageConnector()->error(error);
        ZChronometer::stop(QStringLiteral("pano.WritePano"));
    }
    if (m_projectActions.contains(ACTION_RENDER)) {
        analytics->startTimerEvent(QString::fromLatin1(kCategory), QStringLiteral("PHOTO RENDERING TIME"));
        RenderFinalZic renderer(true);
        ZMessageConnector::forwardError(renderer.messageConnector(), messageConnector());
        connect(this, &PanoVideo::abortSubtasks, &renderer, &RenderFinalZic::Abort, Qt::DirectConnection);
        WProgressBarWrapper relay(1000);
        relay.connectTo(&renderer, this);
        emit startProgress(1000);
        emit progressMessage(tr("Render"));
        ZChronometer::start(QStringLiteral("render.Render"));
        // A panorama read from its file carries its render size as column and row counts
        // only; without a size the renderer would write nothing.
        if (panorama->optimalWidth <= 0 || panorama->optimalHeight <= 0) {
            int w = panorama->nCols, h = panorama->nRows;
            if (w <= 0 || h <= 0)
                panorama->ComputeOptimalSize(w, h);
            panorama->panoWidth = panorama->optimalWidth = w;
            panorama->panoHeight = panorama->optimalHeight = h;
        }
        if (renderer.render(panorama, nullptr) != 0 && !m_abort)
            messageConnector()->error(tr("The panorama could not be rendered."));
        ZChronometer::stop(QStringLiteral("render.Render"));
        emit endProgress();
        analytics->stopTimerEvent(QString::fromLatin1(kCategory), QStringLiteral("PHOTO RENDERING TIME"));
    }
    controller.reset();
    if (!m_abort)
        emit jobFinished();
    m_projectActions.clear();
}
