/*
 * Manages the objects one render's pieces hold by raw pointer. Picture entries free their own in
 * reset, whereas CPU data entries have no destructor, so dropWeights and clear delete theirs by
 * hand.
 */
#include "render/RenderPieceSet.h"

#include "cached/ZImageCached.h"

PictureRenderEntry& PictureRenderEntry::operator=(PictureRenderEntry&& other) noexcept
{
    // A self-move would otherwise delete the objects it is about to keep.
    if (this != &other) {
        reset();
        pieces = std::move(other.pieces);
        seamImage = other.seamImage;
        cpuObject = other.cpuObject;
        pictureIndex = other.pictureIndex;
        // Both destructors would delete the same objects if the source kept its pointers.
        other.seamImage = nullptr;
        other.cpuObject = nullptr;
    }
    return *this;
}

void PictureRenderEntry::reset()
{
    delete seamImage;
    delete cpuObject;
    seamImage = nullptr;
    cpuObject = nullptr;
}

void RenderPieceSet::dropWeights()
{
    for (SeamCacheEntry& entry : cpuData) {
        delete entry.storedWeight;
        entry.storedWeight = nullptr;
    }
    // No stored weight is left for a later frame to restore.
    seamsReady = false;
}

QVector<int> RenderPieceSet::cutEntries() const
{
    QVector<int> used;
    for (int k = 0; k < cpuData.size(); ++k)
        if (!cpuData[k].patch)
            used.append(k);
    return used;
}

void RenderPieceSet::clear()
{
    for (SeamCacheEntry& entry : cpuData) {
        delete entry.storedWeight;
        delete entry.coordinateMap;
    }
    cpuData.clear();
    slotMap.clear();
    entries.clear();
    seamsReady = false;
}

void RenderPieceSet::setWholeOutputPieces(int pictureCount, int w, int h)
{
    entries.clear();
    entries.resize(size_t(qMax(0, pictureCount)));
    for (int i = 0; i < int(entries.size()); ++i) {
        PieceRect r;
        // Inclusive: w = 1920 gives 1919, while w = 0 gives 0, still a one-pixel column.
        r.right = qMax(0, w - 1);
        r.bottom = qMax(0, h - 1);
        r.width = 1.0;
        r.height = 1.0;
        entries[size_t(i)].pieces.append(r);
        entries[size_t(i)].pictureIndex = i;
    }
}
