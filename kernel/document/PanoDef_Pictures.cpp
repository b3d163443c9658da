// The picture set: adding a picture, removing pictures with the renumbering of every structure
// indexed by picture, extracting pictures into a new definition, and the pictures no link
// reaches.
//
// The link tables are never renumbered in place: new tables are filled through the index
// mapping and then replace the old ones, so that no entry is read after it was overwritten.

#include "document/PanoDef.h"

#include "document/ImageCamera.h"

#include <algorithm>

namespace {

// Members renumbered by the reindexer, in order, without the removed ones.
QVector<int> reindexed(const QVector<int>& members, const std::vector<int>& reindexer)
{
    QVector<int> out;
    out.reserve(members.size());
    for (int member : members)
        if (member >= 0 && member < int(reindexer.size()) && reindexer[std::size_t(member)] >= 0)
            out.append(reindexer[std::size_t(member)]);
    return out;
}

// Lists renumbered, the empty ones dropped.
QVector<QVector<int>> reindexedGroups(const QVector<QVector<int>>& groups, const std::vector<int>& reindexer)
{
    QVector<QVector<int>> out;
    for (const QVector<int>& group : groups) {
        QVector<int> kept = reindexed(group, reindexer);
        if (!kept.isEmpty())
            out.append(kept);
    }
    return out;
}

// The elements whose flag is set removed, the others kept in order (elements past the flags
// stay).
template <typename T>
void eraseRemoved(QVector<T>& values, const std::vector<char>& removed)
{
    bool any = false;
    for (int i = 0; i < values.size() && i < int(removed.size()); ++i)
        any = any || removed[std::size_t(i)];
    if (!any)
        return;
    QVector<T> kept;
    kept.reserve(values.size());
    for (int i = 0; i < values.size(); ++i)
        if (i >= int(removed.size()) || !removed[std::size_t(i)])
            kept.append(values[i]);
    values = kept;
}

} // namespace

std::vector<int> PanoDef::RemovePictures(const QList<int>& indexes)
{
    const int n = pictures.size();
    std::vector<char> removed(std::size_t(std::max(0, n)), 0);
    for (int index : indexes)
        if (index >= 0 && index < n)
            removed[std::size_t(index)] = 1;
    std::vector<int> reindexer(std::size_t(std::max(0, n)), -1);
    std::vector<int> kept;
    kept.reserve(std::size_t(std::max(0, n)));
    for (int i = 0; i < n; ++i) {
        if (removed[std::size_t(i)])
            continue;
        reindexer[std::size_t(i)] = int(kept.size());
        kept.push_back(i);
    }
    const int m = int(kept.size());
    auto newIndex = [&](int old) { return old >= 0 && old < n ? reindexer[std::size_t(old)] : -1; };

    // Layers keep their place, their entries the kept pictures, renumbered in order.
    for (BlendedLayer& layer : layers) {
        QVector<LayerImageEntry> entries;
        entries.reserve(layer.images.size());
        for (LayerImageEntry entry : layer.images) {
            const int r = newIndex(entry.index);
            if (r < 0)
                continue;
            entry.index = r;
            entries.append(entry);
        }
        layer.images = entries;
    }

    // Link tables: only linked pairs of kept pictures are carried, with their counts.
    SpinLockedHash<int> newCounts;
    SpinLockedHash<PanoLink> newLinks;
    linkPointCounts.lock();
    const SpinLockedHash<int>::Table counts = linkPointCounts.table();
    linkPointCounts.unlock();
    for (auto row = counts.constBegin(); row != counts.constEnd(); ++row) {
        const int j = newIndex(row.key());
        if (j < 0)
            continue;
        for (auto cell = row->constBegin(); cell != row->constEnd(); ++cell) {
            const int k = newIndex(cell.key());
            if (k < 0 || cell.value() == 0)
                continue;
            newCounts.insert(j, k, cell.value());
            newLinks.insert(j, k, links.valueCopy(row.key(), cell.key()));
        }
    }
    std::shared_ptr<QVector<QVector<PanoLink>>> dense;
    if (initialMatches) {
        const QVector<QVector<PanoLink>>& old = *initialMatches;
        dense = std::make_shared<QVector<QVector<PanoLink>>>(m, QVector<PanoLink>(m));
        for (int j = 0; j < m; ++j) {
            const int a = kept[std::size_t(j)];
            if (a >= old.size())
                continue;
            for (int k = 0; k < m; ++k) {
                const int b = kept[std::size_t(k)];
                if (b < old[a].size())
                    (*dense)[j][k] = old[a][b];
            }
        }
    }

    stacks = reindexedGroups(stacks, reindexer);
    optimOptions.RenumberPictures(reindexer);

    linkPointCounts = newCounts;
    links = newLinks;
    initialMatches = dense;
    modified = true;
    colorConstraintsDirty = true;

    // Per-picture vectors close up in order. Each element is copied once: cameras and colour
    // models rebuild their tables on every copy, so erasing one by one would copy the tail
    // again for every removed picture.
    eraseRemoved(cameras, removed);
    eraseRemoved(colors, removed);
    eraseRemoved(pictures, removed);
    eraseRemoved(exposureFactors, removed);
    ReindexMaskPoints(QVector<int>(reindexer.begin(), reindexer.end()));
    return reindexer;
}

void PanoDef::AddPicture(ImageDef* picture, int layer)
{
    const int n = pictures.size();
    pictures.append(picture);
    stacks.append(QVector<int>{n});

    // A fisheye circle comes from the first picture when the new one has none of its own, or
    // when its focal length is unknown and the first picture is a fisheye.
    ImageDef* reference = pictures.first().data();
    if (picture && reference
        && ((picture->lensModel == 1 && picture->lensAux == 0.0)
            || (!picture->hasExifValues && reference->lensModel == 1))) {
        picture->lensModel = 1;
        picture->fisheyeRadius = reference->fisheyeRadius;
        picture->fisheyeCoffX = reference->fisheyeCoffX;
        picture->fisheyeCoffY = reference->fisheyeCoffY;
        picture->lensAux = reference->lensAux;
    }

    // Link tables for n + 1 pictures: the linked pairs carried, empty records for the new
    // picture's pairs.
    SpinLockedHash<int> newCounts;
    SpinLockedHash<PanoLink> newLinks;
    linkPointCounts.lock();
    const SpinLockedHash<int>::Table counts = linkPointCounts.table();
    linkPointCounts.unlock();
    for (auto row = counts.constBegin(); row != counts.constEnd(); ++row) {
        if (row.key() < 0 || row.key() >= n)
            continue;
        for (auto cell = row->constBegin(); cell != row->constEnd(); ++cell) {
            if (cell.key() < 0 || cell.key() >= n || cell.value() == 0)
                continue;
            newCounts.insert(row.key(), cell.key(), cell.value());
            newLinks.insert(row.key(), cell.key(), links.valueCopy(row.key(), cell.key()));
        }
    }
    PanoLink empty;
    empty.Clear();
    for (int i = 0; i < n; ++i) {
        newLinks.insert(i, n, empty);
        newLinks.insert(n, i, empty);
    }
    newLinks.insert(n, n, empty);
    std::shared_ptr<QVector<QVector<PanoLink>>> dense;
    if (initialMatches) {
        const QVector<QVector<PanoLink>>& old = *initialMatches;
        dense = std::make_shared<QVector<QVector<PanoLink>>>(n + 1, QVector<PanoLink>(n + 1));
        for (int i = 0; i < n && i < old.size(); ++i)
            for (int j = 0; j < n && j < old[i].size(); ++j)
                (*dense)[i][j] = old[i][j];
        for (int i = 0; i <= n; ++i) {
            (*dense)[i][n] = empty;
            (*dense)[n][i] = empty;
        }
    }
    linkPointCounts.clear();
    links.clear();
    linkPointCounts = newCounts;
    links = newLinks;
    initialMatches = dense;

    cameras.resize(n);
    cameras.append(Camera());
    if (picture)
        ImageCamera::InitFromPicture(cameras.last(), *picture);
    colors.resize(n + 1);
    colors.last().setType(initialAnchors);
    UpdateColorData();

    if (layers.isEmpty())
        layers.append(BlendedLayer());
    const int target = layer >= 0 && layer < layers.size() ? layer : 0;
    layers[target].images.append(LayerImageEntry(n, 1, 1, 1));
    colorConstraintsDirty = true;
}

void PanoDef::ExtractPictures(const QList<int>& indexes, PanoDef*& out) const
{
    out = Clone();
    out->projectFilename.clear();
    out->optimOptions.cam_positionProvided = true;
    QList<int> complement;
    for (int k = 0; k < pictures.size(); ++k)
        if (!indexes.contains(k))
            complement.append(k);
    out->RemovePictures(complement);
    out->EnsureSomeImageVisible();
}

QList<int> PanoDef::OrphanPictures() const
{
    QList<int> orphans;
    linkPointCounts.lock();
    const SpinLockedHash<int>::Table& counts = linkPointCounts.table();
    for (int b = 0; b < pictures.size(); ++b)
        if (!counts.contains(b))
            orphans.append(b);
    linkPointCounts.unlock();
    return orphans;
}
