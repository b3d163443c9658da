// Picture-set slots of the editing controller: adding, removing, orphans, moving or copying
// pictures into a new panorama, refreshing the pictures' colour and optimiser state, merging
// panoramas, and installing a layer list.

#include "editing/Pano.h"

#include "document/PanoDef.h"
#include "optimiser/OptimizePanorama.h"

#include <QMutexLocker>

#include <memory>

namespace {

// Starts from reset steps with the pieces as the single request; a caller can switch on more in
// the returned copy, as RefreshImageDef does with ColorEq.
PreviewSteps piecesRequest()
{
    PreviewSteps s;
    s.reset();
    s.RenderPieces = true;
    return s;
}

// The record a new picture has in the controller's preview list until the next pass.
PreviewLayer emptyPreviewLayer()
{
    // Each call makes its own empty image, so the pointer is not null and two new pictures do not
    // share one.
    PreviewLayer layer;
    layer.image = std::make_shared<ZImage>();
    return layer;
}

} // namespace

// Adds the pictures that are not yet in the document and gives each an empty preview layer. The
// GPU flag is copied under the lock because it is tested after the lock is gone.
void Pano::LinkAddPicture(QVector<ImageDef*> pIDs, int layer)
{
    int gpu;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Add images"));
        for (ImageDef* picture : pIDs) {
            if (!picture)
                continue;
            // Looks the pointer up again for every candidate, so a picture listed twice in pIDs is
            // found once its first copy is in the document. Entries whose object was deleted read
            // as null and cannot match.
            bool present = false;
            for (const QPointer<ImageDef>& p : document->pictures)
                present = present || p.data() == picture;
            if (present)
                continue;
            document->AddPicture(picture, layer);
            // One layer per added picture keeps the preview list in step with the document's
            // pictures, which are addressed by the same index.
            previewLayers.append(emptyPreviewLayer());
        }
        document->modified = true;
        previewRenderer->setSteps(piecesRequest());
        emit NeedRenderingPreview(this);
        gpu = previewUsesGpu;
    }
    if (gpu == 1)
        emit Updated();
}

// Expects one entry per old picture index, negative for a removed picture. It walks from the end
// so that a removal does not shift the indexes still to be visited: for {0, -1, 1, -1} it drops 3,
// then 1, and keeps the old layers 0 and 2.
void Pano::erasePreviewLayers(const std::vector<int>& reindexer)
{
    if (previewLayers.isEmpty())
        return;
    for (int b = int(reindexer.size()) - 1; b >= 0; --b)
        if (reindexer[std::size_t(b)] < 0 && b < previewLayers.size())
            previewLayers.remove(b);
}

// The caller must hold the document mutex and have set the history name. The returned mapping is
// meant for DeleteReindexing, which the callers emit after they unlock.
QVector<int> Pano::removePicturesLocked(const QList<int>& indexes, bool dropRanges)
{
    const std::vector<int> reindexer = document->RemovePictures(indexes);
    erasePreviewLayers(reindexer);
    document->modified = true;
    previewRenderer->setSteps(piecesRequest());
    emit NeedRenderingPreview(this);
    // The renderer keeps the pieces of every picture by index; a pass that is rendering now
    // owns them and is restarted by the request, and the renderer rebuilds its list whenever
    // the picture count changed.
    if (dropRanges && !isRunning())
        previewRenderer->pictureRanges.clear();
    document->colorConstraintsDirty = true;
    return QVector<int>(reindexer.begin(), reindexer.end());
}

// An empty list returns before a name is set or a signal goes out. The mapping is declared outside
// the block so that it outlives the lock.
void Pano::LinkRemovePictures(QList<int> indexes)
{
    QVector<int> reindexer;
    {
        QMutexLocker lock(&document->mutex);
        if (indexes.isEmpty())
            return;
        SetHistoryName(tr("Remove images"));
        reindexer = removePicturesLocked(indexes, true);
    }
    emit DeleteReindexing(reindexer);
}

void Pano::LinkRemoveOrphanPictures()
{
    QList<int> orphans;
    {
        QMutexLocker lock(&document->mutex);
        // The list is copied out under its own lock, since LinkRemovePictures locks for itself.
        orphans = document->OrphanPictures();
    }
    if (!orphans.isEmpty())
        LinkRemovePictures(orphans);
}

// With one of the two lists empty this falls back to the plain layer or plain removal slot, which
// sets its own history name. Only when both hold something are they joined under one name and one
// lock.
void Pano::LinkRemovePicturesLayers(QList<int> indexes, QVector<BlendedLayer> layers)
{
    if (indexes.isEmpty()) {
        SetLayersValidate(layers);
        return;
    }
    if (layers.isEmpty()) {
        LinkRemovePictures(indexes);
        return;
    }
    QVector<int> reindexer;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Remove images and layers"));
        // Layers go in before the removal, while the old picture indexes still hold.
        document->SetLayers(layers);
        reindexer = removePicturesLocked(indexes, true);
    }
    emit DeleteReindexing(reindexer);
}

void Pano::MoveToNewPanorama(QList<int> indexes, PanoDef*& newPano)
{
    QVector<int> reindexer;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Move images to new panorama"));
        // Extraction has to come first: the indexes refer to the list as it is before
        // RemovePictures renumbers it.
        document->ExtractPictures(indexes, newPano);
        const std::vector<int> mapping = document->RemovePictures(indexes);
        // The pictures that left may have been the visible ones, so this is checked after the
        // removal.
        document->EnsureSomeImageVisible();
        erasePreviewLayers(mapping);
        previewRenderer->setSteps(piecesRequest());
        emit NeedRenderingPreview(this);
        reindexer = QVector<int>(mapping.begin(), mapping.end());
    }
    emit DeleteReindexing(reindexer);
}

// The source keeps its pictures, so there is no mapping to send and no preview to ask for; the
// history entry is recorded here directly.
void Pano::CopyToNewPanorama(QList<int> indexes, PanoDef*& newPano)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Copy images to new panorama"));
    document->ExtractPictures(indexes, newPano);
    RecordHistory(true);
}

// Marks the colour state as out of date, then hands work to the optimiser and the renderer. Mode
// and options are copied under the lock so that both can be used after it is released.
void Pano::RefreshImageDef()
{
    int mode;
    OptimOptions options;
    options.Reset();
    {
        QMutexLocker lock(&document->mutex);
        mode = document->colorEqMode;
        document->colorConstraintsDirty = true;
        document->colorEqDirty = true;
        options = document->optimOptions;
        NoteEdit();
    }
    emit Updated();
    // Set on the local copy, so the document's own options keep their value.
    options.rmsOnly = true;
    optimizer->setOptions(options);
    PreviewSteps s = piecesRequest();
    s.ColorEq = mode != 0;
    previewRenderer->setSteps(s);
    emit NeedRenderingPreview(this);
}

void Pano::MergePanoramas(QVector<PanoDef*> pano2merge)
{
    int gpu;
    {
        QMutexLocker lock(&document->mutex);
        SetHistoryName(tr("Merge panorama"));
        for (PanoDef* other : pano2merge)
            if (other)
                document->MergePanorama(other);
        // A merged panorama can bring several pictures, so the list is filled up by count: with 3
        // layers and 5 pictures two empty ones are appended.
        while (previewLayers.size() < document->pictures.size())
            previewLayers.append(emptyPreviewLayer());
        gpu = previewUsesGpu;
        if (gpu == 1)
            document->modified = true;
    }
    if (gpu == 1)
        emit Updated();
    previewRenderer->setSteps(piecesRequest());
    emit NeedRenderingPreview(this);
}

void Pano::SetLayersValidate(QVector<BlendedLayer> layers)
{
    QMutexLocker lock(&document->mutex);
    SetHistoryName(tr("Layers"));
    document->SetLayers(layers);
    document->modified = true;
    // No steps are set before this request, so the renderer's steps stay as they were.
    emit NeedRenderingPreview(this);
}
