/*
 * Runs the edit, compute and record cycle of one panorama. An edit changes the document under its
 * mutex and raises editCount; the pass in run copies document and count together, optimises and
 * renders the work copy, and writes the result back if the count has not moved, else it starts
 * over. The write-back also records the pending history name, so an edit becomes an undo entry
 * when its pass completes. Undo and reload replace the document's content and ask through
 * NeedRenderingPreview for a new preview.
 */
#include "editing/Pano.h"

#include "KernelDatas.h"
#include "StitchingKernel.h"
#include "commands/Cmd.h"
#include "commands/CmdDef.h"
#include "document/PanoDatas.h"
#include "document/PanoDef.h"
#include "camera/ZProjection.h"
#include "optimiser/OptimizePanorama.h"
#include "records/ImageDef.h"
#include "ZException.h"

#include <QMutexLocker>

#include <exception>

namespace {

// Location text for messages about exceptions that, unlike ZException, carry none of their own.
const char* const kPassLocation = "File: \"Pano\" Line: 366";

} // namespace

// ---------------------------------------------------------------------------------------------
// Preview requests

PreviewSteps Pano::RedrawRequest()
{
    // Base of the other requests, which build on one another: redraw, loaded, generated, detected.
    // A change here reaches them all.
    PreviewSteps s;
    s.reset();
    s.RenderPieces = true;
    return s;
}

PreviewSteps Pano::LoadedRequest() const
{
    const PanoDatas& app = defaultPanoDatas();
    PreviewSteps s = RedrawRequest();
    // Automatic colour levels stay off for a loaded project, while their mode and clip values are
    // still filled from the application defaults for the requests built on this one.
    s.ColorAuto = false;
    s.ColorAutoMode = app.colorAutoMode;
    s.ColorClipW = float(app.colorClipW);
    s.ColorClipB = float(app.colorClipB);
    return s;
}

PreviewSteps Pano::GeneratedRequest() const
{
    PreviewSteps s = LoadedRequest();
    s.AutoLevel = true;
    s.AutoTheta = true;
    // The names cross over here: the document's AutoColor bit drives the equalisation step, and
    // its AutoLevel bit drives the automatic colour step, not s.AutoLevel, which was set above.
    s.ColorEq = (document->autoSteps & PanoDatas::AutoColor) != 0;
    s.ColorAuto = (document->autoSteps & PanoDatas::AutoLevel) != 0;
    return s;
}

PreviewSteps Pano::DetectedRequest() const
{
    PreviewSteps s = GeneratedRequest();
    const bool givenPositions = document->optimOptions.cam_positionProvided;
    // Given camera positions switch AutoTheta off, and AutoLevel too unless the document asks for
    // a horizontal fit or a pitch90. Positions given with pitch90 at 1 therefore still level but
    // do not recentre theta; without given positions both steps run.
    s.AutoLevel = document->fitHorizontalPlan != 0 || document->pitch90 != 0 || !givenPositions;
    s.AutoTheta = !givenPositions;
    return s;
}

// ---------------------------------------------------------------------------------------------
// Construction

Pano::Pano(PanoDef* definition, int tag)
    : QThread(nullptr),
      history(globalKernelDatas().preview_historyLevelLimit,
              globalKernelDatas().preview_historyMemoryLimit),
      logTag(tag),
      document(definition)
{
    previewLayers.reserve(document->pictures.size());
    // The work copy must exist before the renderer and the optimiser, which are both built on it
    // and not on the document.
    workCopy = document->Clone();
    previewRenderer = new CRenderPreview(workCopy);
    optimizer = new OptimizePanorama(workCopy);

    connect(optimizer, &OptimizePanorama::ProgressOpen, this, &Pano::ProgressOpen);
    connect(optimizer, &OptimizePanorama::ProgressNextStage, this, &Pano::ProgressNextStage);
    connect(optimizer, &OptimizePanorama::ProgressStep, this, &Pano::ProgressStep);
    connect(optimizer, &OptimizePanorama::ProgressClose, this, &Pano::ProgressClose);
    connect(previewRenderer, &CRenderPreview::ProgressOpen, this, &Pano::ProgressOpen);
    connect(previewRenderer, &CRenderPreview::ProgressNextStage, this, &Pano::ProgressNextStage);
    connect(previewRenderer, &CRenderPreview::ProgressStep, this, &Pano::ProgressStep);
    connect(previewRenderer, &CRenderPreview::ProgressClose, this, &Pano::ProgressClose);
    // Errors are forwarded directly, but log lines go through _Log, which puts this controller's
    // tag on them.
    ZMessageConnector::forwardError(optimizer->messageConnector(), messageConnector());
    ZMessageConnector::forwardError(previewRenderer->messageConnector(), messageConnector());
    ZMessageConnector::connectLog(optimizer->messageConnector(), this, SLOT(_Log(QString,QVariant)));
    ZMessageConnector::connectLog(previewRenderer->messageConnector(), this,
                                  SLOT(_Log(QString,QVariant)));

    OptimOptions options = document->optimOptions;
    optimizer->setOptions(options);

    // The file name tells where the definition came from. An empty one means detected pictures,
    // and the word "Generated" is a marker that is cleared so that it is not taken for a file; any
    // other name is a loaded project.
    const QString name = document->projectFilename;
    PreviewSteps request;
    if (name.isEmpty()) {
        pendingHistoryName = tr("Detected");
        request = DetectedRequest();
    } else if (name == QLatin1String("Generated")) {
        document->projectFilename.clear();
        pendingHistoryName = tr("Generated");
        request = GeneratedRequest();
    } else {
        pendingHistoryName = tr("Loaded");
        request = LoadedRequest();
        document->rmsValid = true;
    }
    // The request is just stored here; it is used when a pass runs the renderer.
    previewRenderer->setSteps(request);
}

Pano::~Pano()
{
    // The running pass is waited for, not cancelled: run uses the renderer, the optimiser and both
    // definitions until it returns.
    while (isRunning())
        QThread::msleep(100);
    wait();
    // The renderer and the optimiser go before the work copy they were built on. The history is a
    // member, so it deletes its stored definitions after this body.
    delete previewRenderer;
    delete optimizer;
    delete document;
    delete workCopy;
}

// ---------------------------------------------------------------------------------------------
// Plain operations

void Pano::Lock(PanoDef** definition, QVector<PreviewLayer>** layers)
{
    // Each Lock needs one Unlock on the same thread. The pointers handed out are to live data that
    // a write-back may replace once the mutex is released.
    document->mutex.lock();
    if (definition)
        *definition = document;
    if (layers)
        *layers = &previewLayers;
}

void Pano::Unlock()
{
    document->mutex.unlock();
}

void Pano::SetHistoryName(const QString& name)
{
    // The mutex is recursive, so NoteEdit below can lock it again. Counting the name as an edit
    // makes a running pass start over and record its result under the new name.
    QMutexLocker lock(&document->mutex);
    pendingHistoryName = name;
    // A name is stored for an edit of the document.
    NoteEdit();
}

void Pano::NoteEdit()
{
    QMutexLocker lock(&document->mutex);
    ++editCount;
}

void Pano::RecordHistory(bool emitUpdated)
{
    QMutexLocker lock(&document->mutex);
    // Without a pending name there is nothing to record, and Updated is not emitted even when
    // asked for.
    if (pendingHistoryName.isEmpty())
        return;
    try {
        PanoDef* snapshot = document->Clone();
        // Both sides come from tr, so the test matches the name the constructor stored. The loaded
        // state becomes the saved one and leaves the modified flag alone; any other recorded
        // change sets it.
        if (pendingHistoryName == tr("Loaded"))
            savedSnapshot = snapshot;
        else
            document->modified = true;
        history.Add(pendingHistoryName, snapshot, snapshot->MemorySize());
        // The first recorded state also becomes the base snapshot. It shares the entry's
        // definition, which therefore outlives the trimming of that entry.
        if (history.SnapshotCount() == 0)
            history.KeepCurrentAsSnapshot();
        // Cleared last: a later pass does not record the same change twice, while an exception
        // above leaves the name pending for the next attempt.
        pendingHistoryName.clear();
    } catch (const ZException& e) {
        messageConnector()->error(tr("History error") + QStringLiteral("\n%1\n%2").arg(e.message(), e.location()));
        return;
    } catch (const std::exception& e) {
        messageConnector()->error(tr("History error") + QStringLiteral("\n%1").arg(QString::fromLocal8Bit(e.what())));
        return;
    }
    if (emitUpdated)
        emit Updated();
}

bool Pano::Save()
{
    QString name;
    {
        QMutexLocker lock(&document->mutex);
        name = document->projectFilename;
    }
    return SaveAs(name, false);
}

bool Pano::SaveAs(const QString& fileName, bool legacy)
{
    QMutexLocker lock(&document->mutex);
    QString error;
    const QString previousName = document->projectFilename;
    if (!document->Save(fileName, legacy, &error)) {
        messageConnector()->error(error);
        return false;
    }
    document->modified = false;
    NoteEdit();
    // The file writer stores the name it wrote; the rename is announced from the old one.
    const QString writtenName = document->projectFilename;
    // Putting the old name back lets SetFileName see the difference and emit NameChanged. Saving
    // under an unchanged name announces nothing.
    document->projectFilename = previousName;
    SetFileName(writtenName);
    // A running pass emits Updated itself when it completes.
    if (!isRunning())
        emit Updated();
    // HistoryUndo compares against this definition to decide whether the restored state counts as
    // modified.
    savedSnapshot = history.At(history.CurrentIndex());
    return true;
}

void Pano::SetFileName(const QString& name)
{
    QMutexLocker lock(&document->mutex);
    // Setting the same name again neither counts as an edit nor emits a signal, so a running pass
    // is not restarted for it.
    if (name == document->projectFilename)
        return;
    document->projectFilename = name;
    NoteEdit();
    emit NameChanged(name);
}

bool Pano::Export(const QString& path)
{
    QMutexLocker lock(&document->mutex);
    QString error;
    bool ok;
    if (path.endsWith(QLatin1String(".ptp")))
        ok = document->ExportPanoTools(path, false, &error);
    else if (path.endsWith(QLatin1String(".pto")))
        ok = document->ExportPanoTools(path, true, &error);
    else
        ok = document->ExportPTGui(path, &error);
    if (!ok)
        messageConnector()->error(error);
    return ok;
}

bool Pano::ExportPapywizard(const QString& path)
{
    QMutexLocker lock(&document->mutex);
    QString error;
    const bool ok = document->ExportPapywizard(path, &error);
    if (!ok)
        messageConnector()->error(error);
    return ok;
}

qint64 Pano::MemoryUsage() const
{
    QMutexLocker lock(&document->mutex);
    qint64 bytes = qint64(sizeof(Pano));
    bytes += document ? document->MemorySize() : 0;
    bytes += workCopy ? workCopy->MemorySize() : 0;
    // A QString stores two bytes per character, so capacities of 10, 20, 0 and 10 add 80 bytes.
    bytes += 2 * qint64(summaryText.capacity() + reportText.capacity() + infoText.capacity()
                        + pendingHistoryName.capacity());
    // Every term counts what is allocated, the layer list too.
    bytes += qint64(previewLayers.capacity()) * qint64(sizeof(PreviewLayer));
    bytes += previewImage.sizeInBytes();
    if (!previewKernelImage.isEmpty())
        bytes += qint64(previewKernelImage.bytesPerLine()) * previewKernelImage.height();
    bytes += optimizer ? optimizer->memoryUsage() : 0;
    bytes += previewRenderer ? previewRenderer->memoryUsage() : 0;
    return bytes;
}

QString Pano::SummaryText() const
{
    QMutexLocker lock(&document->mutex);
    return summaryText;
}

QString Pano::ReportText() const
{
    QMutexLocker lock(&document->mutex);
    return reportText;
}

QString Pano::InfoText() const
{
    QMutexLocker lock(&document->mutex);
    return infoText;
}

int Pano::PreviewUsesGpu() const
{
    QMutexLocker lock(&document->mutex);
    return previewUsesGpu;
}

QImage Pano::PreviewImage() const
{
    QMutexLocker lock(&document->mutex);
    // The returned QImage is an implicitly shared copy, so the caller can go on using it after a
    // later pass replaces previewImage.
    return previewImage;
}

QString Pano::PendingHistoryName() const
{
    QMutexLocker lock(&document->mutex);
    return pendingHistoryName;
}

PanoDef* Pano::SavedSnapshot() const
{
    QMutexLocker lock(&document->mutex);
    return savedSnapshot.data();
}

// ---------------------------------------------------------------------------------------------
// The background pass

bool Pano::AbortRequested() const
{
    // Either worker's flag counts. Both are cleared at the top of each round in run, so a flag
    // seen later belongs to that round.
    return optimizer->aborted.load() || previewRenderer->aborted.load();
}

bool Pano::WriteBack()
{
    QMutexLocker lock(&document->mutex);
    // If the pass copied the document at count 7 and a slot has since made it 8, the work copy is
    // out of date; copying it back would lose that edit.
    if (editCount != passEditCount)
        return false;
    {
        // The options this pass has run are consumed here. After a failed count check they stay in
        // place for the repeated round. The document's mutex is taken before optionsMutex, an
        // order that other code needing both must keep to avoid a deadlock.
        std::lock_guard<std::mutex> options(optimizer->optionsMutex);
        optimizer->options.Reset();
    }
    // The dirty flag stays the document's own: what the pass computes is not an edit, and the
    // entry recorded below sets the flag for every change but the loaded state.
    const bool dirty = document->modified;
    document->CopyFrom(workCopy);
    document->modified = dirty;
    // The report reads the document, so it has to follow the copy above to describe the new
    // result.
    document->AdvisorReport(&reportText, &summaryText);
    infoText = optimizer->timingReport;
    infoText += QLatin1Char('\n');
    infoText += previewRenderer->timingReport;
    previewUsesGpu = previewRenderer->gpuMode;
    previewLayers = previewRenderer->layers;
    previewImage = previewRenderer->previewQImage;
    // An empty render clears the previous picture, so that it does not remain beside the new
    // results.
    if (previewRenderer->panoramaImage.isEmpty())
        previewKernelImage = ZImage();
    else
        previewKernelImage.copyFrom(previewRenderer->panoramaImage);
    // This must come after the copy, since it clones the document into the history. Updated is
    // left to run, which emits it once the lock is released.
    RecordHistory(false);
    return true;
}

void Pano::run()
{
    cancelRequested = false;
    try {
        const QString rule(102, QLatin1Char('='));
        QString name;
        {
            QMutexLocker lock(&document->mutex);
            name = pendingHistoryName;
        }
        _Log(rule + QLatin1Char('\n'), QVariant());
        _Log(QStringLiteral("======== %1 \n").arg(name), QVariant());
        _Log(rule + QLatin1Char('\n'), QVariant());
        PreRun();
        // In this loop break ends the pass and continue starts it over from a fresh copy of the
        // document.
        for (;;) {
            // An abort from before this copy is answered by it; one that comes later restarts.
            optimizer->aborted = false;
            previewRenderer->aborted = false;
            {
                QMutexLocker lock(&document->mutex);
                // Copy and count are taken under one lock. An edit slipping in between them would
                // be counted as copied, and WriteBack would then overwrite it.
                workCopy->CopyFrom(document);
                passEditCount = editCount;
            }
            if (cancelRequested)
                break;
            try {
                optimizer->runAndValidate(*optimizer);
            } catch (const ZException& e) {
                // An optimiser failure ends the pass before rendering: nothing is written back,
                // and the pending history name stays.
                messageConnector()->error(tr("Optimizer error") + QStringLiteral("\n%1\n%2").arg(e.message(), e.location()));
                break;
            } catch (const std::exception& e) {
                messageConnector()->error(tr("Optimizer error") + QStringLiteral("\n%1").arg(QString::fromLocal8Bit(e.what())));
                break;
            }
            // The cancel test must come before the abort test. Pano::Abort also aborts both
            // workers, so in the other order a cancelled pass would start over instead of ending.
            if (cancelRequested)
                break;
            if (AbortRequested())
                continue;
            try {
                // A failed render has been reported once already, through the renderer's
                // connector, whose errors reach the controller's.
                if (!previewRenderer->start())
                    break;
                if (cancelRequested)
                    break;
                if (AbortRequested())
                    continue;
                // An edit made while the pass ran: start over from the edited document.
                if (!WriteBack())
                    continue;
            } catch (const ZException& e) {
                messageConnector()->error(tr("Preview error") + QStringLiteral("\n%1\n%2").arg(e.message(), e.location()));
                break;
            } catch (const std::exception& e) {
                messageConnector()->error(tr("Preview error") + QStringLiteral("\n%1").arg(QString::fromLocal8Bit(e.what())));
                break;
            }
            // Reached after a successful write-back only, and with the document's mutex already
            // released.
            emit Updated();
            break;
        }
    } catch (const ZException& e) {
        messageConnector()->error(QStringLiteral("Exception %1 in %2").arg(e.message(), e.location()));
    } catch (const std::exception& e) {
        messageConnector()->error(QStringLiteral("Exception %1 in %2").arg(QString::fromLocal8Bit(e.what()), QLatin1String(kPassLocation)));
    } catch (...) {
        // No exception may leave run, because an uncaught one would end the whole process. PostRun
        // below is reached after every handler, so PreviewRenderDone follows a failed or cancelled
        // pass too.
        messageConnector()->error(QStringLiteral("Unknown exception in %1").arg(QLatin1String(kPassLocation)));
    }
    PostRun();
}

// ---------------------------------------------------------------------------------------------
// Controller slots

void Pano::StartCalculation()
{
    // Aborting the renderer without setting cancelRequested restarts the running pass: the loop in
    // run sees the flag and copies the edited document again. A new thread run is started only
    // when none is active.
    if (isRunning())
        previewRenderer->Abort();
    else
        start(QThread::LowPriority);
}

void Pano::Abort()
{
    // Set before the workers are aborted, so that the pass, once it notices their flags, already
    // finds the cancellation.
    cancelRequested = true;
    optimizer->Abort();
    previewRenderer->Abort();
}

void Pano::SetOptical(int) {}

void Pano::PreRun()
{
    emit PreviewRenderStart();
}

void Pano::PostRun()
{
    emit PreviewRenderDone();
}

void Pano::SetDirty(bool dirty)
{
    {
        // The inner block releases the lock before Updated is emitted. The flag is not counted as
        // an edit, because WriteBack keeps the document's own flag and does not take the work
        // copy's.
        QMutexLocker lock(&document->mutex);
        document->modified = dirty;
    }
    if (!isRunning())
        emit Updated();
}

bool Pano::Reload()
{
    QString file;
    {
        QMutexLocker lock(&document->mutex);
        file = document->ProjectFilename();
    }
    // Loading runs a whole command, so it is done without the document's lock.
    QVector<PanoDef*> panos = LoadProjectFile(file);
    // The file has to yield exactly one definition. With none or several, all are deleted and the
    // document stays as it was.
    if (panos.size() != 1) {
        qDeleteAll(panos);
        return false;
    }
    PanoDef* loaded = panos.front();
    {
        QMutexLocker lock(&document->mutex);
        // The current automatic steps are put into the loaded definition first, so that CopyFrom
        // does not replace them with the file's.
        loaded->autoSteps = document->autoSteps;
        document->CopyFrom(loaded);
        for (const QPointer<ImageDef>& picture : document->pictures) {
            // The pictures are held through QPointer, and an entry whose picture has been deleted
            // reads as null.
            if (picture)
                picture->refresh();
        }
        document->colorConstraintsDirty = true;
        NoteEdit();
    }
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
    // The document took over the content by copy, so the loaded definition is still owned here.
    delete loaded;
    return true;
}

QVector<PanoDef*> Pano::LoadProjectFile(const QString& file)
{
    CmdDef def;
    def.AddInput(file);
    Cmd command(&def);
    ZMessageConnector::forwardError(command.messageConnector(), messageConnector());
    QVector<GroupDef*> groups;
    QVector<PanoDef*> panos;
    command.Execute(groups, panos);
    // Just the panoramas are wanted: the groups the command produced are deleted here, while the
    // definitions pass to the caller.
    qDeleteAll(groups);
    return panos;
}

void Pano::_Log(QString text, QVariant)
{
    // The passed variant is ignored and the controller's tag is sent instead, moved up by 1000:
    // logTag 3 logs as 1003.
    messageConnector()->log(text, QVariant(logTag + 1000));
}

// ---------------------------------------------------------------------------------------------
// History and editor

QVector<QString> Pano::GetHistoryList()
{
    QMutexLocker lock(&document->mutex);
    return history.List();
}

void Pano::HistoryUndo(int index)
{
    QMutexLocker lock(&document->mutex);
    // Moving through the history is not itself a change to record, so a name still pending is
    // dropped, even when the index turns out to be invalid.
    pendingHistoryName.clear();
    // The definition belongs to the history, which may delete it in a later trim; it is copied
    // below while the lock is still held.
    PanoDef* d = history.Undo(index);
    if (!d)
        return;
    document->CopyFrom(d);
    // A pass running on the state before the undo now fails its count check and starts over from
    // the restored one.
    NoteEdit();
    // A deleted saved snapshot reads as null and so matches no state.
    document->modified = savedSnapshot.isNull() || d != savedSnapshot.data();
    // Released early so that the receivers of the signal do not run under the document's lock.
    lock.unlock();
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

bool Pano::HistoryCanUndo()
{
    QMutexLocker lock(&document->mutex);
    // False on the oldest timeline entry and on every kept snapshot, whose positions are negative.
    return history.CurrentIndex() > 0;
}

void Pano::HistoryUndo()
{
    int index;
    {
        QMutexLocker lock(&document->mutex);
        // No range check is made here. From position 0 the step gives -1, which HistoryUndo(int)
        // reads as the first kept snapshot; callers ask HistoryCanUndo to stay within the
        // timeline.
        index = history.CurrentIndex() - 1;
    }
    HistoryUndo(index);
}

bool Pano::HistoryCanRedo()
{
    QMutexLocker lock(&document->mutex);
    // With four entries, position 2 can be redone and position 3 cannot. A kept snapshot at -1
    // can, and leads to entry 0.
    return history.CurrentIndex() < history.EntryCount() - 1;
}

void Pano::HistoryRedo()
{
    int index;
    {
        QMutexLocker lock(&document->mutex);
        // Past the newest entry the index equals EntryCount, for which the history returns null
        // and the document stays unchanged.
        index = history.CurrentIndex() + 1;
    }
    HistoryUndo(index);
}

void Pano::SetEditorOpen(bool state)
{
    QMutexLocker lock(&document->mutex);
    previewRenderer->editorOpen = state;
    // During a pass just the flag changes: the buffers and the history are left alone while the
    // pass may be using them.
    if (isRunning())
        return;
    if (state) {
        previewRenderer->setSteps(RedrawRequest());
        emit NeedRenderingPreview(this);
    } else {
        previewRenderer->clearBuffers();
        // Closing the editor ends undo: the current state remains as the single entry.
        // savedSnapshot reads as null afterwards unless it is that same definition.
        history.Flatten();
    }
}

bool Pano::IsEditorOpen()
{
    QMutexLocker lock(&document->mutex);
    return previewRenderer->editorOpen;
}

// ---------------------------------------------------------------------------------------------
// Coordinate queries

void Pano::GetMaxSize(int& width, int& height)
{
    QMutexLocker lock(&document->mutex);
    width = document->optimalWidth;
    height = document->optimalHeight;
}

void Pano::GetProjectionExtend(int& x_min, int& x_max, int& y_min, int& y_max)
{
    QMutexLocker lock(&document->mutex);
    document->GetProjectionExtend(x_min, x_max, y_min, y_max);
}

void Pano::GetProjectionExtendThetaPhi(double& theta_min, double& theta_max, double& phi_min, double& phi_max)
{
    QMutexLocker lock(&document->mutex);
    // Without a projection object the four outputs keep the values the caller gave them.
    if (document->projectionObject)
        document->projectionObject->bounds(theta_min, theta_max, phi_min, phi_max);
}

bool Pano::isThetaPhiRangeValid()
{
    QMutexLocker lock(&document->mutex);
    // A missing projection object counts as not valid.
    return document->projectionObject && document->projectionObject->keepsVerticals();
}

void Pano::PanoXYtoThetaPhi(double x, double y, double& theta, double& phi)
{
    QMutexLocker lock(&document->mutex);
    // Like the conversions that follow, this reads the document in one locked step, so it sees the
    // state before or after a write-back and not a mix of both.
    document->PanoXYtoThetaPhi(x, y, theta, phi);
}

void Pano::PanoThetaPhitoXY(double theta, double phi, double& xp, double& yp)
{
    QMutexLocker lock(&document->mutex);
    document->PanoThetaPhitoXY(theta, phi, xp, yp);
}

void Pano::PanoXYToXYn(double x_p, double y_p, double& x_n, double& y_n)
{
    QMutexLocker lock(&document->mutex);
    document->PanoXYToXYn(x_p, y_p, x_n, y_n);
}

void Pano::XYnToPanoXY(double x_n, double y_n, double& x_p, double& y_p)
{
    QMutexLocker lock(&document->mutex);
    document->XYnToPanoXY(x_n, y_n, x_p, y_p);
}

void Pano::XYnCropToThetaPhiCrop(double x_nMin, double x_nMax, double y_nMin, double y_nMax, double& thetaMin,
                                 double& thetaMax, double& phiMin, double& phiMax)
{
    QMutexLocker lock(&document->mutex);
    // One lock covers all four bounds. Converting the corners in separate calls could let a
    // write-back change the projection between them.
    document->XYnCropToThetaPhiCrop(x_nMin, x_nMax, y_nMin, y_nMax, thetaMin, thetaMax, phiMin, phiMax);
}

void Pano::ThetaPhiCropToXYnCrop(double thetaMin, double thetaMax, double phiMin, double phiMax, double& x_nMin,
                                 double& x_nMax, double& y_nMin, double& y_nMax)
{
    QMutexLocker lock(&document->mutex);
    document->ThetaPhiCropToXYnCrop(thetaMin, thetaMax, phiMin, phiMax, x_nMin, x_nMax, y_nMin, y_nMax);
}

bool Pano::GetThetaLine(double theta, double& X)
{
    QMutexLocker lock(&document->mutex);
    return document->GetThetaLine(theta, X);
}

bool Pano::GetPhiLine(double phi, double& Y)
{
    QMutexLocker lock(&document->mutex);
    return document->GetPhiLine(phi, Y);
}

QVector<int> Pano::GetPictureIndexesAtCoordinates(int x, int y)
{
    QMutexLocker lock(&document->mutex);
    // The indexes fit the picture list as it is under this lock; a later removal of pictures
    // renumbers them and makes a stored result outdated.
    return document->GetPictureIndexesAtCoordinates(x, y);
}
