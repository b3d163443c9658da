// Mask editing slots of the editing controller. A run of edits is one undo step, recorded by
// MaskValidation; none of them asks for a preview.

#include "editing/Pano.h"

#include "document/PanoDef.h"

#include <QMutexLocker>

// The inner braces release the mutex before Updated goes out, so slots connected to the signal do
// not run under this lock. NoteEdit stays inside, together with the change it belongs to. The
// other point edits below follow the same pattern.
void Pano::AddMaskPoint(QPointF position, int index, MaskPoint::Type type)
{
    {
        QMutexLocker lock(&document->mutex);
        document->AddMaskPoint(index, type, position.x(), position.y());
        NoteEdit();
    }
    emit Updated();
}

QVector<MaskPoint> Pano::GetMaskPoints()
{
    // The lock lives until the return value has been built, so the list cannot change halfway
    // through the read.
    QMutexLocker lock(&document->mutex);
    return document->GetMaskPoints();
}

void Pano::RemoveMaskPoint(int pointIndex)
{
    {
        QMutexLocker lock(&document->mutex);
        document->RemoveMaskPoint(pointIndex);
        NoteEdit();
    }
    emit Updated();
}

void Pano::RemoveAllMaskPoints(int imageIndex)
{
    {
        QMutexLocker lock(&document->mutex);
        document->RemoveAllMaskPoints(imageIndex);
        NoteEdit();
    }
    emit Updated();
}

void Pano::RemoveAllKeepMaskPoints(int imageIndex)
{
    {
        QMutexLocker lock(&document->mutex);
        document->RemoveAllKeepMaskPoints(imageIndex);
        NoteEdit();
    }
    emit Updated();
}

void Pano::RemoveAllRemoveMaskPoints(int imageIndex)
{
    {
        QMutexLocker lock(&document->mutex);
        document->RemoveAllRemoveMaskPoints(imageIndex);
        NoteEdit();
    }
    emit Updated();
}

void Pano::MoveMaskPoint(int pointIndex, QPointF newPosition)
{
    {
        QMutexLocker lock(&document->mutex);
        document->MoveMaskPoint(pointIndex, newPosition.x(), newPosition.y());
        NoteEdit();
    }
    emit Updated();
}

// All three arguments are references that the document's search can write to. The mutex is free
// again on return, so an edit made before the index is used can leave it outdated.
bool Pano::FoundClosestMaskPoint(QPointF& position, int& pointIndex, int& layerIndex)
{
    QMutexLocker lock(&document->mutex);
    return document->FoundClosestMaskPoint(position, pointIndex, layerIndex);
}

// Closes a run of point edits, which by themselves call just NoteEdit. The name is set before
// RecordHistory so that it is in place when the entry is made.
void Pano::MaskValidation()
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Mask edition"));
    document->modified = true;
    RecordHistory(true);
}

namespace {

// The mark kind and the mark travel through queued connections of the mask slots.
const int kMaskTypesRegistered = (qRegisterMetaType<MaskPoint>("MaskPoint"),
                                  qRegisterMetaType<MaskPoint::Type>("MaskPoint::Type"), 0);

} // namespace
