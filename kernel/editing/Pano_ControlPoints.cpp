// The controller's link and control-point slots.

#include "editing/Pano.h"

#include "document/PanoDef.h"

#include <QCoreApplication>
#include <QMutexLocker>

namespace {

// Qt needs these types registered before queued signals and slots can carry them as arguments, for
// example PanoLink or QList<LinkAB> between threads.
void registerLinkTypes()
{
    qRegisterMetaType<PanoLink>("PanoLink");
    qRegisterMetaType<LinkAB>("LinkAB");
    qRegisterMetaType<QList<LinkAB>>("QList<LinkAB>");
}

} // namespace

// Qt runs the function when the QCoreApplication object is created, so no explicit call is needed.
Q_COREAPP_STARTUP_FUNCTION(registerLinkTypes)

void Pano::GuessUnlinkedPictureCamera()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Guess unlinked picture position"));
    document->GuessUnlinkedPictureCamera();
    if (previewUsesGpu == 1) {
        document->modified = true;
        // Unlocked by hand because modified must be set under the lock while Updated() is sent
        // outside it. The other branch unlocks too, so the preview request below is always made
        // without the mutex.
        lock.unlock();
        emit Updated();
    } else {
        lock.unlock();
    }
    previewRenderer->setSteps(RedrawRequest());
    emit NeedRenderingPreview(this);
}

void Pano::LinkRemoveLinks(QList<LinkAB> pairs)
{
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Remove links"));
        // All pairs go under one lock and into one history entry, so a single undo step covers
        // them.
        for (const LinkAB& pair : pairs)
            document->RemoveLink(pair.a, pair.b);
        document->modified = true;
        RecordHistory(true);
    }
    RefreshAdvisor();
    emit UpdatedCtrlPoints();
}

void Pano::LinkGetControlPoints(int im1, int im2, PanoLink& pts)
{
    QMutexLocker lock(&document->mutex);
    // The count may be stored under either order: 12 points held under (5, 2) are also found when
    // asking for (2, 5). Without a point in either order, pts keeps what the caller put in it.
    if (document->linkPointCounts.valueCopy(im1, im2) >= 1 || document->linkPointCounts.valueCopy(im2, im1) >= 1)
        document->GetControlPoints(im1, im2, pts);
}

void Pano::LinkSetControlPoints(int im1, int im2, PanoLink pts)
{
    {
        QMutexLocker lock(&document->mutex);
        document->SetControlPoints(im1, im2, pts);
        NoteEdit();
    }
    emit UpdatedCtrlPoints();
}

void Pano::Link(int im1, int im2, int& NbPts, double& RMS, double& visualSimilarity, QVector<double>& allRMS)
{
    QMutexLocker lock(&document->mutex);
    document->Link(im1, im2, NbPts, RMS, visualSimilarity, allRMS);
}

void Pano::CtrlPointDelete(std::vector<int> cp_2_delete)
{
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Delete control points"));
        document->DeleteControlPoints(cp_2_delete);
        // Recorded before the lock is released, so the entry matches the state right after the
        // deletion.
        RecordHistory(true);
    }
    RefreshAdvisor();
    emit UpdatedCtrlPoints();
}

void Pano::CtrlPointLocalHardLinkGetList(int id_ref, std::vector<int>& indexes)
{
    QMutexLocker lock(&document->mutex);
    document->LocalHardLinkGetList(id_ref, indexes);
}

void Pano::CtrlPointLocalHardLinkSet(int id_ref, int index)
{
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Create hard link"));
        document->LocalHardLinkSet(id_ref, index);
        RecordHistory(true);
    }
    emit UpdatedCtrlPoints();
}
