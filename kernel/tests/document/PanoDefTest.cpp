/*
 * Exercises a panorama definition from construction through cloning, copying, resetting, naming
 * its project file and measuring its memory. The definition reads its starting values from the
 * shared defaultPanoDatas(), so a test that needs special defaults writes them before it builds
 * one, and the fixture class restores them afterwards. PanoFixture supplies a definition together
 * with the picture records it points to. The copy tests change one side and look at the other to
 * tell shared data from duplicated data.
 */
#include "kernel/tests/PanoDefFixture.h"
#include "StitchingKernel.h"
#include "camera/ZProjectionAzimuthal.h"
#include "camera/ZProjectionCylindrical.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// A projection of a kind the kernel does not know.
class OddProjection : public ZProjection
{
public:
    OddProjection() : ZProjection(2, false, -M_PI, M_PI, -M_PI / 2, M_PI / 2)
    {
        m_params[0] = 0.25;
        m_params[1] = 0.75;
    }
    void sphereToPlane(double& x, double& y, double, double) const override { x = y = 0.5; }
    void planeToSphere(double& t, double& p, double, double) const override { t = p = 0.0; }
    // No projection that the copy code can build has this id, so a surviving 77 shows that the
    // object was left in place and a change to EQUIRECT shows that it was rebuilt.
    int typeId() const override { return 77; }
    void planeSize(double& w, double& h) const override { w = h = 1.0; }
    bool wrapsHorizontally() const override { return false; }
    bool coversFullSphere() const override { return false; }
    bool keepsVerticals() const override { return false; }
    std::unique_ptr<ZProjection> clone() const override { return std::make_unique<OddProjection>(*this); }
};

class PanoDefTest : public ::testing::Test
{
protected:
    // The defaults outlive a single test. Without this reset, a projection or last folder set by
    // one test would become the starting value of the next one in the same process.
    void TearDown() override { defaultPanoDatas() = PanoDatas(); }
};

} // namespace

TEST_F(PanoDefTest, InitStartsFromTheKernelDefaultWithEmptyProjectTemplates)
{
    defaultPanoDatas().projection = 4;
    defaultPanoDatas().renderOverwrite = false;
    defaultPanoDatas().previewPanoSize = 640;
    const PanoDef pano(7);
    EXPECT_EQ(pano.groupNumber, 7);
    EXPECT_EQ(pano.previewPanoSize, 640);
    // Overwriting does not follow the default: it was set to false above, yet a new definition
    // starts with true.
    EXPECT_TRUE(pano.renderOverwrite);
    EXPECT_TRUE(pano.projectFilenameTpl.isEmpty());
    EXPECT_TRUE(pano.projectFolderTpl.isEmpty());
    EXPECT_EQ(pano.projectionObject->typeId(), ZProjection::PANINI);
    EXPECT_EQ(pano.benchmark[PanoDef::RenderTotal], -1);
    EXPECT_EQ(pano.benchmark[PanoDef::DetectionTotal], -1);
    EXPECT_EQ(pano.benchmark[PanoDef::RenderWarping], 0);
    EXPECT_FLOAT_EQ(pano.toneMapping[2], 0.18f);
    EXPECT_FLOAT_EQ(pano.toneMapping[3], 1e20f);
    EXPECT_FLOAT_EQ(pano.toneMapping[10], 0.1f);

    // Ids that select no other projection still yield an object, so projectionObject can be
    // dereferenced even after a bad default.
    for (int id : {-1, 0, 11, 12345}) {
        defaultPanoDatas().projection = id;
        EXPECT_EQ(PanoDef(0).projectionObject->typeId(), ZProjection::EQUIRECT) << id;
    }
}

TEST_F(PanoDefTest, CloneSharesPicturesAndDuplicatesEverythingElse)
{
    PanoFixture f;
    for (int i = 0; i < 3; ++i)
        f.addPicture({QString("/data/set/IMG_%1.JPG").arg(i)});
    // Each row is x and y in the first picture, then x and y in the second. The fixture stores the
    // mirrored pair too, so links(1, 0) has picture 1's points as its first set: row 1 (x), column
    // 1 (second point) is 7, as checked below.
    f.link(0, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}});
    f.link(1, 2, {{9, 9, 9, 9}});
    // Links outside the pictures, or without a count, are not part of the panorama.
    f.pano->links.insert(0, 5, PanoLink(3));
    f.pano->linkPointCounts.insert(0, 5, 3);
    f.pano->links.insert(0, 2, PanoLink(2));
    f.pano->panoId = 4;
    f.pano->rms = 1.25;
    f.pano->xnMax = 0.75;
    f.pano->maskPoints.append({1, 10.0, 20.0, 3});
    f.pano->layers.append(BlendedLayer());
    f.pano->thumbnail = QImage(4, 4, QImage::Format_ARGB32);
    f.pano->thumbnail.fill(Qt::red);
    f.pano->benchmark[PanoDef::RenderTotal] = 1500;
    f.pano->fileType = "png";
    // The definition owns this raw pointer, so the old projection is deleted before a new one
    // takes its place.
    delete f.pano->projectionObject;
    auto* panini = new Panini();
    panini->setParameters(0, 0.7);
    panini->setParameters(3, 0.3);
    f.pano->projectionObject = panini;

    std::unique_ptr<PanoDef> copy(f.pano->Clone());
    EXPECT_EQ(copy->pictures, f.pano->pictures);
    // Only the pointers are copied: the clone refers to the very record the fixture holds, so a
    // change to a picture is seen through both definitions.
    EXPECT_EQ(copy->pictures[1].data(), f.records[1].get());
    EXPECT_EQ(copy->panoId, 4);
    EXPECT_EQ(copy->rms, 1.25);
    EXPECT_EQ(copy->xnMax, 0.75);
    EXPECT_EQ(copy->fileType, "png");
    EXPECT_EQ(copy->maskPoints, f.pano->maskPoints);
    EXPECT_EQ(copy->benchmark[PanoDef::RenderTotal], 1500);
    EXPECT_EQ(copy->linkPointCounts.valueCopy(0, 1), 2);
    EXPECT_EQ(copy->linkPointCounts.valueCopy(2, 1), 1);
    EXPECT_EQ(copy->links.valueCopy(1, 0).points1.at(1, 1), 7.0);
    EXPECT_FALSE(copy->links.contains(0, 5));
    EXPECT_FALSE(copy->linkPointCounts.contains(0, 5));
    EXPECT_FALSE(copy->links.contains(0, 2));

    ASSERT_NE(copy->projectionObject, f.pano->projectionObject);
    EXPECT_EQ(copy->projectionObject->typeId(), ZProjection::PANINI);
    EXPECT_EQ(copy->projectionObject->parameters(), panini->parameters());

    EXPECT_EQ(copy->thumbnail, f.pano->thumbnail);
    // QImage shares its pixels on copy, so equal images could still use one buffer. Different
    // addresses prove that the pixels were duplicated. constBits() matters here, because bits()
    // would detach the image and make the addresses differ anyway.
    EXPECT_NE(copy->thumbnail.constBits(), f.pano->thumbnail.constBits());

    copy->cameras[0].f = 999.0;
    EXPECT_EQ(f.pano->cameras[0].f, 0.0);
    copy->links.findOrInsert(0, 1).rms = 5.0;
    EXPECT_EQ(f.pano->links.valueCopy(0, 1).rms, 0.0);
}

TEST_F(PanoDefTest, CopyFromKeepsOwnRenderFolderAndRegroupedLayersAndIgnoresItself)
{
    PanoFixture source;
    source.addPicture({"/a/b.jpg"});
    source.pano->lastRenderFolder = "/source/render";
    source.pano->regroupedLayers.append(BlendedLayer());
    delete source.pano->projectionObject;
    source.pano->projectionObject = new OddProjection();

    PanoDef target(1);
    target.lastRenderFolder = "/target/render";
    target.CopyFrom(source.pano.get());
    EXPECT_EQ(target.lastRenderFolder, "/target/render");
    EXPECT_TRUE(target.regroupedLayers.isEmpty());
    // An unknown projection becomes equirectangular with the base parameters.
    EXPECT_EQ(target.projectionObject->typeId(), ZProjection::EQUIRECT);

    source.pano->panoId = 9;
    // Linking the picture to itself gives the self-copy something to lose: a copy that cleared its
    // target before reading the source would drop this count.
    source.link(0, 0, {{1, 1, 1, 1}});
    source.pano->CopyFrom(source.pano.get());
    EXPECT_EQ(source.pano->panoId, 9);
    EXPECT_EQ(source.pano->pictures.size(), 1);
    EXPECT_EQ(source.pano->linkPointCounts.valueCopy(0, 0), 1);
    // Type 77 is still there, whereas a real copy would have made it equirectangular, as it did
    // for target above.
    EXPECT_EQ(source.pano->projectionObject->typeId(), 77);
}

TEST_F(PanoDefTest, ResetDropsLinksAndKeepsPictures)
{
    PanoFixture f;
    f.addPicture({"/a/1.jpg"});
    f.addPicture({"/a/2.jpg"});
    f.link(0, 1, {{1, 2, 3, 4}});
    f.pano->panoId = 3;
    f.pano->Reset();
    EXPECT_FALSE(f.pano->links.contains(0, 1));
    EXPECT_FALSE(f.pano->linkPointCounts.contains(1, 0));
    EXPECT_EQ(f.pano->panoId, 0);
    EXPECT_EQ(f.pano->pictures.size(), 2);
    // Reset must leave a projection behind, since callers use the pointer directly.
    ASSERT_NE(f.pano->projectionObject, nullptr);
}

TEST_F(PanoDefTest, ProjectFilename)
{
    defaultPanoDatas().projectLastFolder = "/home/u/last";
    struct Case { QStringList pictures; QString tpl; QString folderTpl; QString expected; };
    const QString sep = QDir::separator();
    const Case cases[] = {
        {{"/data/set/IMG_1234.JPG", "/x/2", "/x/3", "/x/4", "/x/5"}, "%i;3_%n", "/out", "/out" + sep + "234_5"},
        {{"/data/set/IMG_1234.JPG"}, "%i;10", "/out", "/out" + sep + "IMG_1234"},
        {{"/data/set/IMG_1234.JPG"}, "%i;3-%i;3-%i", "/o", "/o" + sep + "234-234-IMG_1234"},
        {{"/data/set/IMG_1.JPG", "/data/set/IMG_9.JPG"}, "%R0+%R1 %j;1 %J", "/o", "/o" + sep + "set+data 9  data set IMG_9"},
        {{"IMG_1.JPG"}, "[%R0][%R1]", "/o", "/o" + sep + "[][]"},
        {{"set/IMG_1.JPG"}, "[%R0][%R1]", "/o", "/o" + sep + "[set][]"},
        {{"/data/set/a.jpg"}, "x:y|z?%n", "%i", "/data/set" + sep + "x y z 1"},
        {{"/data/set/a.jpg"}, "%g %b.pano", "%l/p", "/home/u/last/p" + sep + "0 6.pano"},
        {{"/d/noext"}, "%i!%I", "/o", "/o" + sep + "noext! d noext"},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each case keeps the pictures of earlier rows out of %n and %j.
        PanoFixture f;
        f.pano->groupNumber = 6;
        for (const QString& path : c.pictures)
            f.addPicture({path});
        f.pano->projectFilenameTpl = c.tpl;
        f.pano->projectFolderTpl = c.folderTpl;
        EXPECT_EQ(f.pano->ProjectFilename(), c.expected) << c.tpl.toStdString();
    }

    PanoFixture f;
    f.pano->panoId = 3;
    // %i needs a picture. With none, the name falls back to the panorama number, and an empty
    // template does the same below even though a picture exists.
    f.pano->projectFilenameTpl = "%i";
    EXPECT_EQ(f.pano->ProjectFilename(), "Panorama 3.pano");
    f.addPicture({"/a/b.jpg"});
    f.pano->projectFilenameTpl.clear();
    EXPECT_EQ(f.pano->ProjectFilename(), "Panorama 3.pano");
    // An explicit file name wins over the template, and ProjectName() and ProjectFolder() are then
    // split from it.
    f.pano->projectFilename = "/explicit/Name.pano";
    f.pano->projectFilenameTpl = "%i";
    EXPECT_EQ(f.pano->ProjectFilename(), "/explicit/Name.pano");
    EXPECT_EQ(f.pano->ProjectName(), "Name.pano");
    EXPECT_EQ(f.pano->ProjectFolder(), "/explicit");
}

TEST_F(PanoDefTest, MemorySizeCountsLinkedPairsAndCameras)
{
    PanoFixture f;
    f.addPicture({"/a/1.jpg"});
    f.addPicture({"/a/2.jpg"});
    // Measured before linking, so that the difference below holds nothing but the two link
    // records.
    const qint64 unlinked = f.pano->MemorySize();
    f.link(0, 1, {{1, 2, 3, 4}, {1, 2, 3, 4}});
    // Two orientations, each with 2 x 2 + 2 x 2 + 2 x 1 + 4 x 1 values of 8 bytes.
    EXPECT_EQ(f.pano->MemorySize() - unlinked, 2 * (qint64(sizeof(PanoLink)) + 8 * (4 + 4 + 2 + 4)));
    // Only a lower bound, because other members may add to the total.
    EXPECT_GE(unlinked, qint64(sizeof(PanoDef)) + 2 * Camera::memoryFootprint() + 4 * 2 * 2);
}

TEST_F(PanoDefTest, ColourTransformsAndLevelsAreCopiedAndCounted)
{
    PanoFixture f;
    f.addPicture({"/a/1.jpg"});
    f.addPicture({"/a/2.jpg"});
    const qint64 without = f.pano->MemorySize();
    f.pano->colors.resize(2);
    // Trims spare capacity left by resize(), so that it cannot disturb the exact byte count below.
    f.pano->colors.squeeze();
    f.pano->colors[1].setType(ColorTrf::ModelExposure);
    // The levels are set between the two measurements, yet the expected difference holds only the
    // colour transforms: setting levels must not change the reported size.
    f.pano->colorHistogram.setLevels(0.25f, 0.75f, 1.5f);
    EXPECT_EQ(f.pano->MemorySize() - without, f.pano->colors[0].dataSize() + f.pano->colors[1].dataSize());

    std::unique_ptr<PanoDef> copy(f.pano->Clone());
    ASSERT_EQ(copy->colors.size(), 2);
    EXPECT_EQ(copy->colors[1].type(), ColorTrf::ModelExposure);
    EXPECT_TRUE(copy->colors[1].isEqual(f.pano->colors[1]));
    EXPECT_EQ(copy->colorHistogram.dataSize(), f.pano->colorHistogram.dataSize());
    // Changing the clone's transform must not reach the source, which keeps its exposure model.
    copy->colors[1].setType(0);
    EXPECT_EQ(f.pano->colors[1].type(), ColorTrf::ModelExposure);
}
