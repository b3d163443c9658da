// The picture set of a definition: removal with the renumbering of every picture-indexed
// structure, adding a picture, extraction into an independent definition, orphans, and merging
// another definition.

#include "document/PanoDef.h"

#include "kernel/tests/PanoDefFixture.h"
#include "ZRotation.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kDeg = M_PI / 180.0;

// Three pictures with distinct cameras and colour models, linked (0, 1) and (1, 2) both ways
// and (0, 2) one way, one stack, hard-link groups, MLG entries, two layers, marks on every
// picture and given positions.
class PictureSet : public ::testing::Test
{
protected:
    // The values are chosen so that a picture can be recognised after it has moved: camera i gets
    // f = 100 + i and colour type i, so f = 102 found at index 1 means the former picture 2. The
    // other tests compare against these numbers, so a change here has to be carried into their
    // expected values.
    void SetUp() override
    {
        for (int i = 0; i < 3; ++i) {
            f.addPicture({QStringLiteral("/s/p%1.jpg").arg(i), 400 + i, 300});
            f.pano->cameras[i].f = 100.0 + i;
        }
        f.pano->colors.resize(3);
        for (int i = 0; i < 3; ++i)
            f.pano->colors[i].setType(i);
        f.pano->exposureFactors = {0.5f, 1.0f, 2.0f};
        f.link(0, 1, {{1, 2, 3, 4}});
        f.link(1, 2, {{5, 6, 7, 8}, {9, 10, 11, 12}});
        // This record exists for (0, 2) and not for (2, 0), with 42 as a marker in its single
        // point. The points and their number live in two tables, so both need an entry, and the
        // calls under test have to move the two together. The absent (2, 0) shows whether a
        // one-way link stays one way after renumbering.
        PanoLink oneWay(1);
        oneWay.points1.at(1, 0) = 42.0;
        f.pano->links.insert(0, 2, oneWay);
        f.pano->linkPointCounts.insert(0, 2, 1);
        f.pano->stacks = {{0, 1, 2}};
        // Without picture 1 the first group is empty and goes, while {0, 2} becomes {0, 1}. Groups
        // of one picture are valid here, as the first one shows, so only an empty group is
        // dropped.
        f.pano->optimOptions.hardlinks = {{1}, {0, 2}};
        // An MLG entry needs at least two pictures, unlike a hard-link group. Without picture 1,
        // entry 7 would hold one picture and is dropped with its number, while entry 8 goes from
        // {0, 1, 2} to {0, 1} and keeps the number 8.
        f.pano->optimOptions.matLGLink = {qMakePair(7, QVector<int>{1, 2}), qMakePair(8, QVector<int>{0, 1, 2})};
        BlendedLayer all, last;
        for (int i = 0; i < 3; ++i)
            all.images.append(LayerImageEntry(i, 1, 1, 1));
        // The output value is 0 here and 1 in the first layer, so a test can tell that a
        // renumbered entry keeps its own values and is not built again from defaults.
        last.images.append(LayerImageEntry(2, 0, 1, 1));
        f.pano->layers = {all, last};
        f.pano->maskPoints = {{0, 1, 1, 0}, {1, 2, 2, 1}, {2, 3, 3, 2}};
        // Three values belong to each picture, in picture order. Removing picture 1 has to cut out
        // the middle three, which leaves {0, 0, 0, 2, 2, 2}.
        f.pano->optimOptions.cam_positions = {0, 0, 0, 1, 1, 1, 2, 2, 2};
        // Both flags are cleared after the structures are filled, so a flag that a test finds set
        // comes from the call under test.
        f.pano->modified = false;
        f.pano->colorConstraintsDirty = false;
    }

    // A pair without an entry reads as 0, so this can't tell a missing count from a stored zero.
    // Tests that care about the entry itself ask the table with contains or go through its rows.
    int count(int i, int j) const { return f.pano->linkPointCounts.valueCopy(i, j); }
    QVector<int> layerIndices(int layer) const
    {
        QVector<int> v;
        for (const LayerImageEntry& e : f.pano->layers[layer].images)
            v.append(e.index);
        return v;
    }
    // Every ordered pair that has a link record.
    int linkEntries() const
    {
        int n = 0;
        // The rows are walked directly and not through a copying accessor, so the table stays
        // locked until the sum is complete.
        f.pano->links.lock();
        for (const auto& row : f.pano->links.table())
            n += row.size();
        f.pano->links.unlock();
        return n;
    }

    PanoFixture f;
};

TEST_F(PictureSet, RemovingOnePictureRenumbersEverything)
{
    PanoDef& p = *f.pano;
    // The address is kept to show that the surviving record itself moves down to index 1 and is
    // not replaced by a copy.
    ImageDef* third = p.pictures[2].data();
    // The result maps each old index to its new one, with -1 for a removed picture: 0 stays 0, 1
    // is gone and 2 becomes 1. The repeated 1 must not shift the later pictures twice, and 7 and
    // -1 name no picture and are ignored.
    EXPECT_EQ(p.RemovePictures({1, 1, 7, -1}), (std::vector<int>{0, -1, 1}));

    ASSERT_EQ(p.pictures.size(), 2);
    EXPECT_EQ(p.pictures[1].data(), third);
    ASSERT_EQ(p.cameras.size(), 2);
    EXPECT_EQ(p.cameras[1].f, 102.0);
    ASSERT_EQ(p.colors.size(), 2);
    EXPECT_EQ(p.colors[1].type(), 2);
    EXPECT_EQ(p.exposureFactors, (QVector<float>{0.5f, 2.0f}));

    // (0, 2) became (0, 1), still one way; pairs with picture 1 are gone.
    EXPECT_EQ(count(0, 1), 1);
    EXPECT_EQ(count(1, 0), 0);
    EXPECT_EQ(p.links.valueCopy(0, 1).points1.at(1, 0), 42.0);
    EXPECT_EQ(linkEntries(), 1);

    EXPECT_EQ(p.stacks, (QVector<QVector<int>>{{0, 1}}));
    EXPECT_EQ(p.optimOptions.hardlinks, (QVector<QVector<int>>{{0, 1}}));
    EXPECT_EQ(p.optimOptions.matLGLink, (QVector<QPair<int, QVector<int>>>{qMakePair(8, QVector<int>{0, 1})}));
    EXPECT_EQ(layerIndices(0), (QVector<int>{0, 1}));
    EXPECT_EQ(layerIndices(1), (QVector<int>{1}));
    EXPECT_EQ(p.layers[1].images[0].output, 0);
    // The first number of a mark is its picture, so only that one is renumbered: {2, 3, 3, 2}
    // becomes {1, 3, 3, 2}, where the last 2 is no index and stays.
    EXPECT_EQ(p.maskPoints, (QVector<MaskPoint>{{0, 1, 1, 0}, {1, 3, 3, 2}}));
    EXPECT_EQ(p.optimOptions.cam_positions, (QVector<float>{0, 0, 0, 2, 2, 2}));
    EXPECT_TRUE(p.modified);
    EXPECT_TRUE(p.colorConstraintsDirty);
}

TEST_F(PictureSet, RemovingNothingOrEverything)
{
    PanoDef& p = *f.pano;
    p.links.insert(1, 1, PanoLink(3)); // a record without count
    p.stacks.append(QVector<int>{});
    p.optimOptions.hardlinks.append(QVector<int>{});
    p.optimOptions.matLGLink.append(qMakePair(9, QVector<int>{2}));
    p.optimOptions.cam_positions = {1, 2}; // not three per picture: left alone
    // An empty list still runs the whole clean-up: the record without a count, the empty stack,
    // the empty hard-link group and the MLG entry with one picture all disappear. The map is then
    // the identity, and the definition counts as modified although no picture left.
    EXPECT_EQ(p.RemovePictures({}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(p.pictures.size(), 3);
    // Five records remain: (0, 1) and (1, 2) in both directions make four, and the one-way (0, 2)
    // is the fifth.
    EXPECT_EQ(linkEntries(), 5);
    EXPECT_FALSE(p.links.contains(1, 1));
    EXPECT_EQ(p.links.valueCopy(2, 1).pointCount(), 2);
    EXPECT_EQ(p.stacks.size(), 1);
    EXPECT_EQ(p.optimOptions.hardlinks, (QVector<QVector<int>>{{1}, {0, 2}}));
    EXPECT_EQ(p.optimOptions.matLGLink.size(), 2);
    EXPECT_EQ(p.optimOptions.cam_positions, (QVector<float>{1, 2}));
    EXPECT_TRUE(p.modified);

    // Everything, with the initial matches: tables empty, layers kept without entries.
    p.initialMatches = std::make_shared<const QVector<QVector<PanoLink>>>(3, QVector<PanoLink>(3));
    EXPECT_EQ(p.RemovePictures({2, 0, 1}), (std::vector<int>{-1, -1, -1}));
    EXPECT_TRUE(p.pictures.isEmpty() && p.cameras.isEmpty() && p.colors.isEmpty());
    EXPECT_TRUE(p.exposureFactors.isEmpty());
    EXPECT_EQ(linkEntries(), 0);
    EXPECT_TRUE(p.linkPointCounts.table().isEmpty());
    EXPECT_TRUE(p.stacks.isEmpty());
    EXPECT_TRUE(p.optimOptions.hardlinks.isEmpty());
    EXPECT_TRUE(p.optimOptions.matLGLink.isEmpty());
    ASSERT_EQ(p.layers.size(), 2);
    EXPECT_TRUE(p.layers[0].images.isEmpty() && p.layers[1].images.isEmpty());
    EXPECT_TRUE(p.maskPoints.isEmpty());
    // The matrix stays present with no rows. A null pointer would instead mean that the definition
    // has no initial matches, which is a different state.
    ASSERT_TRUE(p.initialMatches);
    EXPECT_TRUE(p.initialMatches->isEmpty());
}

TEST_F(PictureSet, InitialMatchesFollowTheKeptPictures)
{
    auto dense = std::make_shared<QVector<QVector<PanoLink>>>(3, QVector<PanoLink>(3));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            (*dense)[i][j].initialNbPoints = 10 * i + j;
    f.pano->initialMatches = dense;
    f.pano->RemovePictures({1});
    const QVector<QVector<PanoLink>>& m = *f.pano->initialMatches;
    ASSERT_EQ(m.size(), 2);
    EXPECT_EQ(m[0][1].initialNbPoints, 2);
    EXPECT_EQ(m[1][0].initialNbPoints, 20);
    EXPECT_EQ(m[1][1].initialNbPoints, 22);
    EXPECT_EQ((*dense)[1][1].initialNbPoints, 11); // the old matrix is not written
}

TEST_F(PictureSet, AddingAPicture)
{
    PanoDef& p = *f.pano;
    p.initialAnchors = 5;
    auto record = makePicture(QStringLiteral("/s/new.jpg"), 640, 480);
    setFocal35mm(*record, 28.0);
    p.AddPicture(record.get(), 2); // layer 2 of 2: layer 0
    ASSERT_EQ(p.pictures.size(), 4);
    EXPECT_EQ(p.pictures[3].data(), record.get());
    // A new picture starts in a stack of its own, so it joins none of the existing ones.
    EXPECT_EQ(p.stacks.last(), QVector<int>{3});
    EXPECT_EQ(layerIndices(0), (QVector<int>{0, 1, 2, 3}));
    EXPECT_EQ(p.layers[0].images.last(), LayerImageEntry(3, 1, 1, 1));
    EXPECT_EQ(p.cameras[3].cx, 320.0);
    EXPECT_EQ(p.colors[3].type(), 7);
    EXPECT_EQ(p.exposureFactors.size(), 4);
    EXPECT_EQ(record->lensModel, 0); // focal known, standard lens: its own lens
    EXPECT_TRUE(p.colorConstraintsDirty);
    // Adding marks only the colour constraints as out of date. The modified flag is left alone, so
    // a caller that wants the document saved has to set it.
    EXPECT_FALSE(p.modified);

    // No count in row or column 3; empty records at (i, 3), (3, i) and (3, 3).
    for (int i = 0; i <= 3; ++i) {
        EXPECT_EQ(count(i, 3), 0);
        EXPECT_EQ(count(3, i), 0);
        ASSERT_TRUE(p.links.contains(i, 3) && p.links.contains(3, i));
        EXPECT_EQ(p.links.valueCopy(i, 3).pointCount(), 0);
        EXPECT_TRUE(p.links.valueCopy(3, i).modified);
    }
    EXPECT_EQ(count(1, 2), 2);
    EXPECT_EQ(count(0, 2), 1);
    EXPECT_EQ(p.OrphanPictures(), QList<int>{3});
    EXPECT_EQ(p.links.valueCopy(1, 2).pointCount(), 2);

    // Without layers a default one is made first.
    p.layers.clear();
    auto more = makePicture(QStringLiteral("/s/more.jpg"));
    setFocal35mm(*more, 28.0);
    p.AddPicture(more.get(), 0);
    ASSERT_EQ(p.layers.size(), 1);
    // The default layer receives only the picture being added. The four earlier pictures are not
    // listed again, although they were in the layers just cleared.
    EXPECT_EQ(layerIndices(0), QVector<int>{4});
}

TEST_F(PictureSet, FisheyeCircleTakenOverFromTheFirstPicture)
{
    struct Case
    {
        const char* name;
        int firstLens;
        int newLens;
        double newAux;
        bool focalKnown;
        bool takesOver;
    };
    // The first picture's circle is taken over in two cases: the new picture is a fisheye whose
    // lensAux is 0, whatever lens the first one has, or its focal length is unknown and the first
    // picture is a fisheye. A non-zero lensAux marks a circle of its own, which is kept, and a
    // known focal length keeps a standard lens standard even beside a fisheye.
    const Case cases[] = {
        {"fisheye without circle", 0, 1, 0.0, true, true},
        {"fisheye with its own circle", 0, 1, 1.0, true, false},
        {"focal unknown, first is a fisheye", 1, 0, 0.0, false, true},
        {"focal unknown, first is standard", 0, 0, 0.0, false, false},
        {"focal known, standard", 1, 0, 0.0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PanoFixture g;
        ImageDef* first = g.addPicture({QStringLiteral("/f/a.jpg"), 4000, 3000, c.firstLens});
        // The two circles differ in every number, so the radius (1400 or 900) and the vertical
        // offset (-7 or 2) each show which picture they came from.
        setFisheyeCircle(*first, 1400.0, 12.0, -7.0);
        first->lensAux = 1.0;
        auto record = makePicture(QStringLiteral("/f/b.jpg"), 4000, 3000);
        setLensModel(*record, c.newLens);
        setFisheyeCircle(*record, 900.0, 1.0, 2.0);
        record->lensAux = c.newAux;
        if (c.focalKnown)
            setFocal35mm(*record, 8.0);
        g.pano->AddPicture(record.get(), 0);
        EXPECT_EQ(record->lensModel, c.takesOver ? 1 : c.newLens);
        EXPECT_EQ(record->fisheyeRadius, c.takesOver ? 1400.0 : 900.0);
        EXPECT_EQ(record->fisheyeCoffY, c.takesOver ? -7.0 : 2.0);
        EXPECT_EQ(record->lensAux, c.takesOver ? 1.0 : c.newAux);
    }
}

TEST_F(PictureSet, ExtractedPicturesShareNothing)
{
    PanoDef& p = *f.pano;
    p.projectFilename = QStringLiteral("/s/source.pano");
    // None of the extracted pictures is shown: extraction shows them all.
    p.SetImagesVisible({0, 2}, false);
    PanoDef* out = nullptr;
    // The list names a set and not an order: although 2 comes first, the result follows the
    // source, so old picture 0 is the new 0 and old picture 2 is the new 1. The caller owns the
    // definition handed back through the second argument, while the picture records are the same
    // objects in both definitions.
    p.ExtractPictures({2, 0}, out);
    ASSERT_TRUE(out);
    std::unique_ptr<PanoDef> owned(out);
    ASSERT_EQ(out->pictures.size(), 2);
    EXPECT_EQ(out->pictures[1].data(), p.pictures[2].data());
    EXPECT_TRUE(out->projectFilename.isEmpty());
    EXPECT_TRUE(out->optimOptions.cam_positionProvided);
    EXPECT_TRUE(out->IsImageVisible(0) && out->IsImageVisible(1));
    EXPECT_EQ(out->linkPointCounts.valueCopy(0, 1), 1);
    EXPECT_EQ(out->stacks, (QVector<QVector<int>>{{0, 1}}));
    EXPECT_EQ(out->maskPoints, (QVector<MaskPoint>{{0, 1, 1, 0}, {1, 3, 3, 2}}));

    // Changing the copy leaves the source.
    out->links.findOrInsert(0, 1).points1.at(1, 0) = -1.0;
    out->linkPointCounts.insert(1, 0, 5);
    out->cameras[0].f = 1.0;
    out->colors[0].setType(4);
    out->layers[0].images.clear();
    EXPECT_EQ(p.links.valueCopy(0, 2).points1.at(1, 0), 42.0);
    EXPECT_EQ(count(2, 0), 0);
    EXPECT_EQ(p.cameras[0].f, 100.0);
    EXPECT_EQ(p.colors[0].type(), 0);
    EXPECT_EQ(p.layers[0].images.size(), 3);
    EXPECT_EQ(p.pictures.size(), 3);
    EXPECT_EQ(p.projectFilename, QStringLiteral("/s/source.pano"));
    // Extraction shows both pictures in the result without touching the source, where picture 0 is
    // still hidden.
    EXPECT_FALSE(p.IsImageVisible(0));
}

TEST_F(PictureSet, OrphansHaveNoRow)
{
    PanoDef& p = *f.pano;
    // Each picture has a row at this point. Picture 2 has one only through (2, 1), because its
    // link with picture 0 runs the other way.
    EXPECT_TRUE(p.OrphanPictures().isEmpty());
    p.linkPointCounts.remove(0, 1);
    p.linkPointCounts.remove(0, 2);
    EXPECT_EQ(p.OrphanPictures(), QList<int>{0}); // (1, 0) is a row of 1, not of 0
    p.linkPointCounts.insert(0, 9, 3);            // a row, whatever it names
    EXPECT_TRUE(p.OrphanPictures().isEmpty());
}

// Two definitions for merging, over records the test owns.
struct MergePair
{
    PanoFixture doc, other;
    // Appends the picture, its camera and its colour model together, because the three lists run
    // parallel by index. The camera's f, cx and cy are set to fixed values, so the yaw is the only
    // thing that differs between the pictures.
    ImageDef* add(PanoFixture& g, const QString& path, double yawDeg)
    {
        ImageDef* r = g.addPicture({path, 800, 600});
        g.pano->cameras.last().rotation = rotationFromYawPitchRoll(yawDeg * kDeg, 5 * kDeg, 0.0);
        g.pano->cameras.last().f = 500.0;
        g.pano->cameras.last().cx = 400.0;
        g.pano->cameras.last().cy = 300.0;
        g.pano->cameras.last().updateGeometry(0);
        g.pano->colors.append(ColorTrf());
        return r;
    }
};

void expectSameMatrix(const ZMatrix& a, const ZMatrix& b, double tolerance)
{
    // The row counts are checked before any element is read. A fatal failure leaves only this
    // helper, so the calling test goes on after it. A tolerance of 0 asks for exactly equal
    // elements.
    ASSERT_EQ(a.rows, 3);
    ASSERT_EQ(b.rows, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(a.at(r, c), b.at(r, c), tolerance) << r << "," << c;
}

TEST(PanoMerge, PicturesMatchedByFileNameAndTurnedOntoThisPanorama)
{
    MergePair m;
    m.add(m.doc, QStringLiteral("/one/a.jpg"), 0.0);
    m.add(m.doc, QStringLiteral("/one/c.jpg"), 40.0);
    m.doc.link(0, 1, {{1, 1, 2, 2}});
    // The folder and the letter case differ from /one/a.jpg, yet the two must match. The other's
    // pictures therefore map 0 to 0 and 1 to the new index 2, while c.jpg at index 1 has no
    // partner.
    m.add(m.other, QStringLiteral("/two/A.jpg"), 25.0);
    ImageDef* b = m.add(m.other, QStringLiteral("/two/b.JPG"), 70.0);
    m.other.pano->colors[1].setType(17);
    m.other.link(0, 1, {{3, 3, 4, 4}, {5, 5, 6, 6}});
    m.other.pano->stacks = {{0, 1}};
    m.other.pano->maskPoints = {{1, 1, 1, 0}};
    m.doc.pano->modified = false;
    m.doc.pano->colorConstraintsDirty = false;

    PanoDef& d = *m.doc.pano;
    const ZMatrix docRotation = d.cameras[0].rotation;
    d.MergePanorama(m.other.pano.get());
    ASSERT_EQ(d.pictures.size(), 3);
    EXPECT_EQ(d.pictures[2].data(), b);
    ASSERT_EQ(d.cameras.size(), 3);
    // The transpose of a rotation is its inverse, so R times the other's camera 0 gives exactly
    // this panorama's camera 0. Applying the same R to camera 1 keeps its position relative to the
    // matched picture.
    const ZMatrix R = docRotation * ZMatrix::transposed(m.other.pano->cameras[0].rotation);
    expectSameMatrix(d.cameras[2].rotation, R * m.other.pano->cameras[1].rotation, 1e-15);
    expectSameMatrix(d.cameras[0].rotation, docRotation, 0.0);
    EXPECT_EQ(d.colors[2].type(), 17);
    EXPECT_EQ(d.exposureFactors.size(), 3);

    // Links: this panorama's pair kept, the other's (0, 1) now (0, 2); every pair an entry.
    EXPECT_EQ(d.linkPointCounts.valueCopy(0, 1), 1);
    EXPECT_EQ(d.linkPointCounts.valueCopy(0, 2), 2);
    EXPECT_EQ(d.linkPointCounts.valueCopy(2, 0), 2);
    // Points are stored as columns, so column 1 is the second one given, {5, 5, 6, 6}.
    EXPECT_EQ(d.links.valueCopy(0, 2).points1.at(1, 1), 5.0);
    for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l)
            EXPECT_TRUE(d.links.contains(k, l)) << k << "," << l;
    EXPECT_EQ(d.links.valueCopy(1, 2).pointCount(), 0);

    // One new layer lists every merged picture; the other's stacks and masks stay out.
    ASSERT_EQ(d.layers.size(), 1);
    QVector<int> listed;
    for (const LayerImageEntry& e : d.layers[0].images)
        listed.append(e.index);
    EXPECT_EQ(listed, (QVector<int>{0, 2}));
    EXPECT_TRUE(d.stacks.isEmpty());
    EXPECT_TRUE(d.maskPoints.isEmpty());
    EXPECT_FALSE(d.modified);
    EXPECT_FALSE(d.colorConstraintsDirty);
}

TEST(PanoMerge, NoneSharedAllSharedAndDenseTables)
{
    {
        SCOPED_TRACE("none shared");
        MergePair m;
        m.add(m.doc, QStringLiteral("/a.jpg"), 0.0);
        m.add(m.other, QStringLiteral("/b.jpg"), 30.0);
        m.add(m.other, QStringLiteral("/c.jpg"), 60.0);
        m.other.link(0, 1, {{1, 2, 3, 4}});
        const ZMatrix own = m.other.pano->cameras[1].rotation;
        m.doc.pano->MergePanorama(m.other.pano.get());
        PanoDef& d = *m.doc.pano;
        ASSERT_EQ(d.pictures.size(), 3);
        // With no common picture there is nothing to derive a turn from, so the added cameras keep
        // their rotations to the last bit.
        expectSameMatrix(d.cameras[2].rotation, own, 0.0);
        EXPECT_EQ(d.linkPointCounts.valueCopy(1, 2), 1);
        EXPECT_EQ(d.linkPointCounts.valueCopy(0, 1), 0);
    }
    {
        SCOPED_TRACE("all shared, dense on one side only");
        MergePair m;
        m.add(m.doc, QStringLiteral("/a.jpg"), 0.0);
        m.add(m.doc, QStringLiteral("/b.jpg"), 30.0);
        m.doc.link(0, 1, {{1, 2, 3, 4}});
        m.doc.pano->initialMatches = std::make_shared<const QVector<QVector<PanoLink>>>(2, QVector<PanoLink>(2));
        // The order is reversed on purpose: the other's 0 is this panorama's 1 and its 1 is this
        // panorama's 0. Its link (0, 1) thus lands on (1, 0), where the first point still has to
        // read 7, and a merge that forgot to map the indices would swap the two sides.
        m.add(m.other, QStringLiteral("/x/B.jpg"), 10.0);
        m.add(m.other, QStringLiteral("/x/a.jpg"), 90.0);
        m.other.link(0, 1, {{7, 7, 8, 8}, {9, 9, 9, 9}, {1, 1, 1, 1}});
        m.doc.pano->MergePanorama(m.other.pano.get());
        PanoDef& d = *m.doc.pano;
        EXPECT_EQ(d.pictures.size(), 2);
        EXPECT_EQ(d.cameras.size(), 2);
        EXPECT_EQ(d.linkPointCounts.valueCopy(0, 1), 3); // replaced by the other's
        EXPECT_EQ(d.links.valueCopy(1, 0).points1.at(1, 0), 7.0);
        EXPECT_EQ(d.layers.size(), 1);
        EXPECT_EQ(d.layers[0].images.size(), 2);
        // Only one side had initial matches, so no complete matrix for the merged set can be
        // formed and the existing one is dropped.
        EXPECT_FALSE(d.initialMatches);
    }
    {
        SCOPED_TRACE("dense on both sides");
        MergePair m;
        m.add(m.doc, QStringLiteral("/a.jpg"), 0.0);
        m.add(m.other, QStringLiteral("/b.jpg"), 30.0);
        auto own = std::make_shared<QVector<QVector<PanoLink>>>(1, QVector<PanoLink>(1));
        (*own)[0][0].initialNbPoints = 4;
        auto theirs = std::make_shared<QVector<QVector<PanoLink>>>(1, QVector<PanoLink>(1));
        (*theirs)[0][0].initialNbPoints = 9;
        m.doc.pano->initialMatches = own;
        m.other.pano->initialMatches = theirs;
        m.doc.pano->MergePanorama(m.other.pano.get());
        const QVector<QVector<PanoLink>>& dense = *m.doc.pano->initialMatches;
        // Two 1 x 1 matrices become one of 2 x 2 with the blocks on the diagonal: this panorama's
        // 4 at (0, 0) and the other's 9 at (1, 1). The cells that join the two panoramas stay
        // empty.
        ASSERT_EQ(dense.size(), 2);
        EXPECT_EQ(dense[0][0].initialNbPoints, 4);
        EXPECT_EQ(dense[1][1].initialNbPoints, 9);
        EXPECT_EQ(dense[0][1].pointCount(), 0);
    }
}

TEST(PanoMerge, SeveralMatchesGiveTheNearestRotation)
{
    // The other panorama is this one turned by Q: every match gives Q, and so does their mean
    // made a rotation.
    MergePair m;
    const ZMatrix Q = rotationFromYawPitchRoll(0.3, -0.2, 0.1);
    const double yaws[] = {0.0, 50.0, 100.0};
    for (int i = 0; i < 3; ++i) {
        m.add(m.doc, QStringLiteral("/p%1.jpg").arg(i), yaws[i]);
        m.add(m.other, QStringLiteral("/p%1.jpg").arg(i), 0.0);
        // This replaces the rotation that add has set. With other = Qt * doc, where Qt is the
        // transpose of Q, the product doc * transposed(other) comes to doc * transposed(doc) * Q,
        // which is Q for each of the three pictures.
        m.other.pano->cameras[i].rotation = ZMatrix::transposed(Q) * m.doc.pano->cameras[i].rotation;
    }
    m.add(m.other, QStringLiteral("/new.jpg"), 170.0);
    const ZMatrix added = m.other.pano->cameras[3].rotation;
    // A picture whose record is gone has no key and matches nothing.
    m.doc.pano->pictures.append(QPointer<ImageDef>());
    m.doc.pano->cameras.append(Camera());
    m.doc.pano->colors.append(ColorTrf());
    m.doc.pano->MergePanorama(m.other.pano.get());
    // Three pictures and the one without a record make four, and only new.jpg is added, at index
    // 4.
    ASSERT_EQ(m.doc.pano->cameras.size(), 5);
    expectSameMatrix(m.doc.pano->cameras[4].rotation, Q * added, 1e-12);
}

} // namespace
