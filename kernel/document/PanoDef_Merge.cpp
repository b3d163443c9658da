// Merging another panorama definition into this one: pictures matched by file name, links of
// both carried into one table, the new cameras turned onto this panorama's orientation.

#include "document/PanoDef.h"

#include "document/ImageCamera.h"

#include <QFileInfo>

#include <Eigen/Dense>

namespace {

// The merge key of a picture: its file name without folder, lower-cased; empty without a
// record, so that such a picture matches nothing.
QString mergeKey(const QPointer<ImageDef>& picture)
{
    if (!picture)
        return QString();
    return QFileInfo(picture->filePath).fileName().toLower();
}

ZMatrix identity3()
{
    ZMatrix r(3, 3);
    r.setIdentity();
    return r;
}

// The rotation nearest (in the Frobenius sense) to a 3 x 3 matrix.
ZMatrix nearestRotation(const ZMatrix& m)
{
    // The matrix is split by SVD into U, singular values and V; leaving the singular values out of
    // the product gives the nearest orthogonal matrix.
    Eigen::Matrix3d a;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a(r, c) = m.at(r, c);
    Eigen::JacobiSVD<Eigen::Matrix3d> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    Eigen::Matrix3d d = Eigen::Matrix3d::Identity();
    // U times V transposed may be a reflection, with determinant -1. Flipping the last axis, the
    // one with the smallest singular value, turns it into a proper rotation at the least cost.
    d(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
    const Eigen::Matrix3d rotation = svd.matrixU() * d * svd.matrixV().transpose();
    ZMatrix out(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out.at(r, c) = rotation(r, c);
    return out;
}

// Tests the shape alone, which is what the products in MergePanorama need; the values are not
// looked at.
bool isRotationMatrix(const ZMatrix& m)
{
    return m.rows == 3 && m.cols == 3;
}

} // namespace

// Changes this definition and only reads the other. The steps depend on n, the picture count
// before merging: a mapped index below n is a picture both hold, one from n upwards is newly
// appended.
void PanoDef::MergePanorama(const PanoDef* other)
{
    if (!other || other == this)
        return;
    const int n = pictures.size();
    const int m = other->pictures.size();

    QStringList keys;
    keys.reserve(n);
    for (const QPointer<ImageDef>& picture : pictures)
        keys.append(mergeKey(picture));
    // Index in the other panorama to index in the merged one. With own files a, b and merged files
    // b, c the map is {1, 2} and N becomes 3. The keys are those of the own pictures alone, so two
    // new pictures with the same file name are both appended.
    std::vector<int> map(std::size_t(m), -1);
    for (int k = 0; k < m; ++k) {
        const QString key = mergeKey(other->pictures[k]);
        const int found = key.isEmpty() ? -1 : int(keys.indexOf(key));
        if (found >= 0) {
            map[std::size_t(k)] = found;
        } else {
            map[std::size_t(k)] = pictures.size();
            pictures.append(other->pictures[k]);
        }
    }
    const int N = pictures.size();

    // Every pair of the N pictures gets a link entry, empty unless a panorama links it; the
    // merged panorama's pairs come last and win.
    SpinLockedHash<int> newCounts;
    SpinLockedHash<PanoLink> newLinks;
    PanoLink empty;
    empty.Clear();
    for (int k = 0; k < N; ++k)
        for (int l = 0; l < N; ++l)
            newLinks.insert(k, l, empty);
    // Copies the linked pairs of one source under the merged indexes. The count table is copied
    // under its lock and walked afterwards without it. Pairs with count 0 are skipped, so a pair
    // the other panorama leaves unlinked does not wipe out a link found here.
    auto carry = [&](const PanoDef& source, int count, auto&& mapped) {
        source.linkPointCounts.lock();
        const SpinLockedHash<int>::Table counts = source.linkPointCounts.table();
        source.linkPointCounts.unlock();
        for (auto row = counts.constBegin(); row != counts.constEnd(); ++row) {
            if (row.key() < 0 || row.key() >= count)
                continue;
            for (auto cell = row->constBegin(); cell != row->constEnd(); ++cell) {
                if (cell.key() < 0 || cell.key() >= count || cell.value() == 0)
                    continue;
                const int a = mapped(row.key()), b = mapped(cell.key());
                newCounts.insert(a, b, cell.value());
                newLinks.insert(a, b, source.links.valueCopy(row.key(), cell.key()));
            }
        }
    };
    carry(*this, n, [](int i) { return i; });
    carry(*other, m, [&](int i) { return map[std::size_t(i)]; });

    std::shared_ptr<QVector<QVector<PanoLink>>> dense;
    // The dense table is built only when both sides have one; otherwise initialMatches ends up
    // null. The bounds on size let short rows or tables pass, their missing pairs staying empty.
    if (initialMatches && other->initialMatches) {
        dense = std::make_shared<QVector<QVector<PanoLink>>>(N, QVector<PanoLink>(N, empty));
        const QVector<QVector<PanoLink>>& own = *initialMatches;
        for (int k = 0; k < n && k < own.size(); ++k)
            for (int l = 0; l < n && l < own[k].size(); ++l)
                (*dense)[k][l] = own[k][l];
        const QVector<QVector<PanoLink>>& theirs = *other->initialMatches;
        for (int a = 0; a < m && a < theirs.size(); ++a)
            for (int b = 0; b < m && b < theirs[a].size(); ++b)
                (*dense)[map[std::size_t(a)]][map[std::size_t(b)]] = theirs[a][b];
    }
    // Replaced only now, because both carry calls and the dense copy read the old members.
    linkPointCounts = newCounts;
    links = newLinks;
    initialMatches = dense;

    // One rotation carries the merged panorama's orientation onto this one's, from the
    // pictures both hold.
    ZMatrix sum(3, 3);
    sum.setZero();
    int matches = 0;
    ZMatrix single;
    for (int k = 0; k < m; ++k) {
        const int f = map[std::size_t(k)];
        // Appended pictures have no camera here to compare with, and a matched one counts only if
        // both sides have a camera for it.
        if (f >= n || f >= cameras.size() || k >= other->cameras.size())
            continue;
        const ZMatrix& mine = cameras[f].rotation;
        const ZMatrix& theirs = other->cameras[k].rotation;
        if (!isRotationMatrix(mine) || !isRotationMatrix(theirs))
            continue;
        // If mine = R * theirs, then mine times theirs transposed is R, so each shared picture
        // gives one estimate of the turn.
        single = mine * ZMatrix::transposed(theirs);
        sum = sum + single;
        ++matches;
    }
    // With no shared picture the new cameras keep their orientation, with one its estimate is used
    // as it is, and with more the sum is brought back to a rotation, since a sum of rotations is
    // not one itself.
    const ZMatrix R = matches == 0 ? identity3() : matches == 1 ? single : nearestRotation(sum);

    // Brings both vectors to exactly n entries, so that the appends below land at the picture's
    // index. New pictures got their indexes in rising k, and this loop runs in the same order.
    cameras.resize(n);
    colors.resize(n);
    for (int k = 0; k < m; ++k) {
        if (map[std::size_t(k)] < n)
            continue;
        Camera camera;
        if (k < other->cameras.size()) {
            camera = other->cameras[k];
            if (isRotationMatrix(camera.rotation))
                camera.rotation = R * camera.rotation;
            camera.updateGeometry(0);
        } else if (const ImageDef* picture = pictures[map[std::size_t(k)]].data()) {
            // Without a camera on the other side, a fresh one is set up from the picture record
            // and is not turned by R.
            ImageCamera::InitFromPicture(camera, *picture);
        }
        cameras.append(camera);
        colors.append(k < other->colors.size() ? other->colors[k] : ColorTrf());
    }
    UpdateColorData();

    // The new layer takes every picture of the merged panorama, shared ones too, so a shared
    // picture can stand both in an old layer and in this one.
    BlendedLayer layer;
    for (int k = 0; k < m; ++k)
        layer.images.append(LayerImageEntry(map[std::size_t(k)], 1, 1, 1));
    layers.append(layer);
}
