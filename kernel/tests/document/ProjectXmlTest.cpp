// The pano XML element: stable round trips, the written form of its values, the readers'
// defaults, links mirrored on reading, and indices that name no picture.

#include "kernel/tests/document/ProjectFileSupport.h"

#include "document/PanoDefXml.h"
#include "ZException.h"
#include "UnicodeText.h"

#include <QDomDocument>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <gtest/gtest.h>

using namespace projecttest;

namespace {

QString xmlOf(const PanoDef& def, const QDir& base)
{
    QString text;
    QXmlStreamWriter xml(&text);
    xml.writeStartElement(QStringLiteral("pano"));
    PanoDefXml::Write(xml, base, def, {});
    xml.writeEndElement();
    return text;
}

QDomElement parse(QDomDocument& doc, const QString& text)
{
    EXPECT_TRUE(doc.setContent(text));
    return doc.documentElement();
}

class ProjectXml : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QDir folder{dir.path()};

    // A definition holding three pictures of the folder, read from a pano element body.
    std::unique_ptr<PanoDef> readInto(const QString& body, std::unique_ptr<PanoDef> def = nullptr)
    {
        if (!def) {
            def = std::make_unique<PanoDef>(0);
            for (const char* name : {"p0.png", "p1.png", "p2.png"})
                def->pictures.append(registered(writePicture(folder.filePath(QLatin1String(name)))));
        }
        QDomDocument doc;
        PanoDefXml::Read(parse(doc, QStringLiteral("<pano>") + body + QStringLiteral("</pano>")), folder, *def);
        return def;
    }
};

TEST_F(ProjectXml, SavedReadAndSavedAgainIsByteIdentical)
{
    auto a = richDefinition(folder);
    const QString pathA = folder.filePath("a.pano"), pathB = folder.filePath("b.pano"),
                  pathC = folder.filePath("c.pano");
    ASSERT_TRUE(a->Save(pathA, false));
    auto b = load(pathA);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->Save(pathB, false));
    auto c = load(pathB);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->Save(pathC, false));
    EXPECT_EQ(readAll(pathB), readAll(pathC));

    // Everything read is written back, the thumbnail too.
    const QString textA = QString::fromUtf8(readAll(pathA));
    EXPECT_TRUE(textA.contains(QStringLiteral("data=\"ffff0000ffff0000ffff0000ffff0000\"")));
    EXPECT_EQ(readAll(pathA), readAll(pathB));
    ASSERT_FALSE(b->thumbnail.isNull());
    EXPECT_EQ(b->thumbnail.size(), a->thumbnail.size());
    EXPECT_EQ(b->thumbnail.pixel(0, 0), 0xffff0000u);

    // Read values, not only the text: links in both orientations, the homography, the layers.
    EXPECT_EQ(b->linkPointCounts.valueCopy(2, 1), 1);
    EXPECT_EQ(b->links.valueCopy(1, 0).points1.at(1, 0), 30.25);
    EXPECT_TRUE(b->cameras[2].hasH);
    EXPECT_FALSE(b->cameras[0].hasH);
    ASSERT_EQ(b->layers.size(), 2);
    EXPECT_EQ(b->layers[0].name, QStringLiteral("A & B"));
    EXPECT_EQ(b->projectionObject->typeId(), int(ZProjection::PANINI));
    EXPECT_EQ(b->pictures[1]->filePath, folder.filePath("img/b.png"));
    EXPECT_TRUE(b->colors[0].isEqual(a->colors[0]));
    EXPECT_FALSE(b->modified);
    EXPECT_FALSE(b->optimOptions.resetPositions);
    EXPECT_TRUE(b->optimOptions.rmsOnly);
    EXPECT_TRUE(textA.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pano>\n")));
}

// A project saved again as UTF-16 or UTF-32 with its byte-order mark (as editors save "Unicode"
// text) reads as the UTF-8 one: saved once more, it is that file byte for byte. The encodings are
// written here from the text's code points.
TEST_F(ProjectXml, AProjectInUtf16OrUtf32ReadsAsItsUtf8Copy)
{
    auto a = richDefinition(folder);
    const QString pathA = folder.filePath("a.pano"), pathB = folder.filePath("b.pano");
    ASSERT_TRUE(a->Save(pathA, false));
    const QString text = QString::fromUtf8(readAll(pathA));
    const auto encoded = [&text](int width, bool little) { return ztest::unicodeBytes(text, width, little); };
    for (const auto& c : {std::make_pair("UTF-16 LE", encoded(2, true)), std::make_pair("UTF-16 BE", encoded(2, false)),
                          std::make_pair("UTF-32 LE", encoded(4, true)), std::make_pair("UTF-32 BE", encoded(4, false))}) {
        SCOPED_TRACE(c.first);
        const QString path = folder.filePath("unicode.pano");
        writeText(path, c.second);
        auto b = load(path);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->Save(pathB, false));
        EXPECT_EQ(readAll(pathB), readAll(pathA));
    }
}

TEST_F(ProjectXml, WrittenFormOfValues)
{
    PanoDef empty(0);
    const QString e = xmlOf(empty, folder);
    EXPECT_TRUE(e.contains(QStringLiteral("<images/>")));
    EXPECT_TRUE(e.contains(QStringLiteral("<matches/>")));
    EXPECT_FALSE(e.contains(QStringLiteral("<mask")));
    EXPECT_TRUE(e.contains(QStringLiteral("<thumbnail width=\"0\" height=\"0\" depth=\"0\" data=\"\"/>")));

    auto def = richDefinition(folder);
    def->stacks = {{4, 7}, {}};
    def->rms = 0.123456789;
    def->cameras[0].f = 1e-7;
    def->cameras[1].f = 100.0;
    const QString t = xmlOf(*def, folder);
    EXPECT_TRUE(t.contains(QStringLiteral("<stack> 4 7 </stack>")));
    EXPECT_TRUE(t.contains(QStringLiteral("<stack> </stack>")));
    EXPECT_TRUE(t.contains(QStringLiteral("rms=\"0.123457\"")));
    EXPECT_TRUE(t.contains(QStringLiteral("f=\"1e-07\"")));
    EXPECT_TRUE(t.contains(QStringLiteral("f=\"100\"")));
    EXPECT_TRUE(t.contains(QStringLiteral("filename=\"img/a.png\"")));
    EXPECT_TRUE(t.contains(QStringLiteral("name=\"A &amp; B\" ouput=\"1\"")));
    // Pairs are written once, from the lower index.
    EXPECT_TRUE(t.contains(QStringLiteral("image1=\"1\" image2=\"2\" nbPoints=\"1\"")));
    EXPECT_FALSE(t.contains(QStringLiteral("image1=\"2\" image2=\"1\"")));

    def->useRelativePath = 0;
    EXPECT_TRUE(xmlOf(*def, folder).contains(QStringLiteral("filename=\"%1\"").arg(folder.filePath("img/a.png"))));
    // A link without a count is not a pair.
    def->linkPointCounts.insert(0, 1, 0);
    EXPECT_FALSE(xmlOf(*def, folder).contains(QStringLiteral("image1=\"0\" image2=\"1\"")));
}

TEST_F(ProjectXml, ReaderDefaultsAndLenientNumbers)
{
    auto def = std::make_unique<PanoDef>(0);
    for (const char* name : {"p0.png", "p1.png", "p2.png"})
        def->pictures.append(registered(writePicture(folder.filePath(QLatin1String(name)))));
    def->rms = 3.5;
    def->colorDtScaler = 0.25f;
    def->exposureWeightCurve.setEnabled(true);
    def->layers = {BlendedLayer()};
    def = readInto(QStringLiteral("<finalRender multibandLevel='-2.7' dpi='72.5'/>"
                                  "<colorCorrection eqMode='1.9'/><optim/>"
                                  "<stacks><stack>4  x 7</stack><stack/></stacks>"),
                   std::move(def));
    EXPECT_EQ(def->multibandLevel, -2);
    EXPECT_FLOAT_EQ(def->fileDPI, 72.5f);
    EXPECT_EQ(def->colorEqMode, 1);
    EXPECT_FLOAT_EQ(def->colorDtScaler, 1.0f);
    EXPECT_DOUBLE_EQ(def->rms, 3.5);
    EXPECT_FALSE(def->exposureWeightCurve.enabled);
    EXPECT_TRUE(def->layers.isEmpty());
    EXPECT_EQ(def->layerGroupMode, 0);
    // Indices 4 and 7 name no picture of three: the stack keeps nothing of them.
    ASSERT_EQ(def->stacks.size(), 2);
    EXPECT_TRUE(def->stacks[0].isEmpty());
    EXPECT_TRUE(def->stacks[1].isEmpty());

    QVector<QVector<int>> stacks;
    QDomDocument doc;
    PanoDefXml::ReadStacks(parse(doc, QStringLiteral("<pano><stacks><stack> 4 7 </stack><stack>4  x 7</stack><stack/></stacks></pano>")), stacks);
    EXPECT_EQ(stacks, (QVector<QVector<int>>{{4, 7}, {4, 7}, {}}));

    // A camera element without "H" clears the homography flag.
    Camera camera;
    camera.hasH = true;
    QDomDocument cameraDoc;
    PanoDefXml::ReadCamera(parse(cameraDoc, QStringLiteral("<camera f='5'/>")), camera);
    EXPECT_FALSE(camera.hasH);
    EXPECT_EQ(camera.f, 5.0);

    // An element that keeps its state when "enabled" is missing.
    auto kept = std::make_unique<PanoDef>(0);
    kept->exposureWeightCurve.setEnabled(true);
    kept = readInto(QStringLiteral("<exposureWeighting tone='0.3'/>"), std::move(kept));
    EXPECT_TRUE(kept->exposureWeightCurve.enabled);
}

// The cameras read carry their derived geometry (projection matrices, view cone): a mark or a
// picture query made before the first pass projects through the values of the file.
TEST_F(ProjectXml, CamerasReadProjectThroughTheirValues)
{
    writePicture(folder.filePath("a.png"), 400, 300);
    PanoDef def(0);
    QDomDocument doc;
    PanoDefXml::Read(parse(doc, QStringLiteral("<pano><images><image><def filename='a.png'/>"
                                               "<camera yaw='0.6' pitch='-0.2' roll='0.1' f='350'/></image>"
                                               "</images></pano>")),
                     folder, def);
    ASSERT_EQ(def.cameras.size(), 1);
    const Camera& read = def.cameras[0];
    Camera fresh = read;
    fresh.updateGeometry(0);
    ASSERT_EQ(read.cP.rows * read.cP.cols, fresh.cP.rows * fresh.cP.cols);
    for (int e = 0; e < fresh.cP.rows * fresh.cP.cols; ++e)
        EXPECT_EQ(read.cP.item(e), fresh.cP.item(e)) << e;
    EXPECT_EQ(read.vx, fresh.vx);
    EXPECT_EQ(read.vy, fresh.vy);
    EXPECT_EQ(read.vz, fresh.vz);
    EXPECT_EQ(read.maxcos, fresh.maxcos);
    // The picture centre is seen where the file turned the camera.
    double lon = 0.0, lat = 0.0, x = 0.0, y = 0.0;
    fresh.imageToSphere(200.0, 150.0, lon, lat);
    read.sphereToImage(lon, lat, x, y, true);
    EXPECT_NEAR(x, 200.0, 1e-6);
    EXPECT_NEAR(y, 150.0, 1e-6);
    EXPECT_GT(std::abs(lon), 0.3);
}

TEST_F(ProjectXml, MatchesAreMirroredAndIndicesChecked)
{
    auto def = readInto(QStringLiteral(
        "<matches>"
        "<match image1='0' image2='2' nbPoints='2' initialNbPoints='5' rms='0.5'><points>"
        "<point x1='1' y1='2' x2='3' y2='4'/><point x1='5' y1='6' x2='7' y2='8'/></points></match>"
        "<match image1='0' image2='1' nbPoints='3'/>"
        "<match image1='1' image2='9' nbPoints='1'><points><point x1='1'/></points></match>"
        "<match image1='-1' image2='0' nbPoints='1'><points><point x1='1'/></points></match>"
        "</matches>"
        "<mask><point x='1' y='2' image='1' type='0'/><point x='1' y='2' image='5' type='0'/></mask>"
        "<layers><layer name='L'><images><image index='2'/><image index='3'/></images></layer></layers>"));
    EXPECT_EQ(def->linkPointCounts.valueCopy(0, 2), 2);
    EXPECT_EQ(def->linkPointCounts.valueCopy(2, 0), 2);
    const PanoLink forward = def->links.valueCopy(0, 2), reverse = def->links.valueCopy(2, 0);
    EXPECT_EQ(forward.initialNbPoints, 5);
    EXPECT_EQ(forward.points1.at(1, 1), 5.0);
    EXPECT_EQ(forward.points1.at(0, 1), 6.0);
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < 2; ++r)
            EXPECT_EQ(reverse.points1.at(r, k), forward.points2.at(r, k));
    // A match without points leaves the counts alone and so is not mirrored.
    EXPECT_EQ(def->linkPointCounts.valueCopy(0, 1), 0);
    EXPECT_EQ(def->linkPointCounts.valueCopy(1, 0), 0);
    EXPECT_EQ(def->links.valueCopy(0, 1).pointCount(), 0);
    // Matches, mask points and layer entries naming no picture are left out.
    EXPECT_EQ(def->linkPointCounts.valueCopy(1, 9), 0);
    EXPECT_EQ(def->linkPointCounts.valueCopy(-1, 0), 0);
    ASSERT_EQ(def->maskPoints.size(), 1);
    EXPECT_EQ(def->maskPoints[0].image, 1);
    ASSERT_EQ(def->layers.size(), 1);
    ASSERT_EQ(def->layers[0].images.size(), 1);
    EXPECT_EQ(def->layers[0].images[0], LayerImageEntry(2, 1, 1, 1));
}

TEST_F(ProjectXml, PicturesTheRegistryCanNotProvideAreLeftOut)
{
    writePicture(folder.filePath("a.png"));
    writePicture(folder.filePath("c.png"));
    writePicture(folder.filePath("d.png"));
    PanoDef def(0);
    QDomDocument doc;
    // The indices of the file name a, missing, c, d: past the missing picture they move down
    // one, and whatever names the missing one goes.
    PanoDefXml::Read(parse(doc, QStringLiteral(
                               "<pano><images>"
                               "<image><def filename='a.png'/><camera f='100'/></image>"
                               "<image><def filename='missing.png'/><camera f='200'/></image>"
                               "<image><def filename='sub/../c.png'/><camera f='300'/></image>"
                               "<image><def filename='d.png'/><camera f='400'/></image>"
                               "</images>"
                               "<matches>"
                               "<match image1='0' image2='2' nbPoints='1'><points><point x1='1' y1='2' x2='3' y2='4'/></points></match>"
                               "<match image1='2' image2='3' nbPoints='1'><points><point x1='5' y1='6' x2='7' y2='8'/></points></match>"
                               "<match image1='1' image2='3' nbPoints='1'><points><point x1='9'/></points></match>"
                               "</matches>"
                               "<stacks><stack>0 1 2</stack><stack>3</stack></stacks>"
                               "<mask><point x='1' y='2' image='3' type='0'/><point x='1' y='2' image='1' type='0'/></mask>"
                               "<layers><layer name='L'><images><image index='1'/><image index='2'/><image index='3'/></images></layer></layers>"
                               "<optim><positions><position yaw='10'/><position yaw='20'/><position yaw='30'/>"
                               "<position yaw='40' pitch='4' roll='-4'/></positions>"
                               "<hardlink><link> 0 1 2 </link><link> 1 </link><link> 3 9 </link></hardlink>"
                               "<matLGLink><link> 5 0 1 3 </link><link> 6 1 2 </link></matLGLink></optim>"
                               "</pano>")),
                     folder, def);
    ASSERT_EQ(def.pictures.size(), 3);
    EXPECT_EQ(def.pictures[1]->filePath, folder.filePath("c.png"));
    ASSERT_EQ(def.cameras.size(), 3);
    EXPECT_EQ(def.cameras[0].f, 100.0);
    EXPECT_EQ(def.cameras[1].f, 300.0);
    EXPECT_EQ(def.cameras[2].f, 400.0);
    EXPECT_TRUE(def.pictures[0]->hasExifValues);

    // a-c and c-d keep their points on the right pair; the match of the missing picture goes.
    EXPECT_EQ(def.linkPointCounts.valueCopy(0, 1), 1);
    EXPECT_EQ(def.links.valueCopy(0, 1).points1.at(1, 0), 1.0f);
    EXPECT_EQ(def.linkPointCounts.valueCopy(1, 2), 1);
    EXPECT_EQ(def.links.valueCopy(1, 2).points1.at(1, 0), 5.0f);
    EXPECT_EQ(def.linkPointCounts.valueCopy(0, 2), 0);
    EXPECT_EQ(def.linkPointCounts.valueCopy(2, 0), 0);
    EXPECT_EQ(def.stacks, (QVector<QVector<int>>{{0, 1}, {2}}));
    ASSERT_EQ(def.maskPoints.size(), 1);
    EXPECT_EQ(def.maskPoints[0].image, 2);
    ASSERT_EQ(def.layers.size(), 1);
    ASSERT_EQ(def.layers[0].images.size(), 2);
    EXPECT_EQ(def.layers[0].images[0].index, 1);
    EXPECT_EQ(def.layers[0].images[1].index, 2);

    // The optimiser's given positions, hard-link groups and matrix links follow their pictures
    // the same way; a group or link left without enough pictures goes.
    EXPECT_EQ(def.optimOptions.cam_positions, (QVector<float>{10, 0, 0, 30, 0, 0, 40, 4, -4}));
    EXPECT_EQ(def.optimOptions.hardlinks, (QVector<QVector<int>>{{0, 1}, {2}}));
    ASSERT_EQ(def.optimOptions.matLGLink.size(), 1);
    EXPECT_EQ(def.optimOptions.matLGLink[0].first, 5);
    EXPECT_EQ(def.optimOptions.matLGLink[0].second, (QVector<int>{0, 2}));
}

TEST_F(ProjectXml, ProjectThatDoesNotParseIsRefusedWithItsPosition)
{
    auto def = richDefinition(folder);
    const QString path = folder.filePath("p.pano");
    ASSERT_TRUE(def->Save(path, false));
    QByteArray bytes = readAll(path);
    bytes.replace("<matches>", "<matches><oops>");
    writeText(path, bytes);
    try {
        load(path);
        FAIL() << "a broken project must not load";
    } catch (const ZException& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("line "))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("column "))) << e.message().toStdString();
    }
}

} // namespace

// A thumbnail whose text does not match its size, or holds no hexadecimal pixels, is left out;
// one that matches is read pixel for pixel.
TEST_F(ProjectXml, ThumbnailIsReadOnlyWhenItsTextMatchesItsSize)
{
    const struct
    {
        const char* element;
        QSize size;
    } cases[] = {
        {R"(<thumbnail width="2" height="1" depth="32" data="ff00ff0080112233"/>)", QSize(2, 1)},
        {R"(<thumbnail width="2" height="1" depth="32" data="ff00ff00801122"/>)", QSize(0, 0)},
        {R"(<thumbnail width="2" height="1" depth="32" data="ff00ff00801122334455"/>)", QSize(0, 0)},
        {R"(<thumbnail width="2" height="1" depth="32" data="ff00ff00zz112233"/>)", QSize(0, 0)},
        {R"(<thumbnail width="-2" height="-4" depth="32" data="ff00ff0080112233"/>)", QSize(0, 0)},
        {R"(<thumbnail width="100000" height="100000" depth="32" data=""/>)", QSize(0, 0)},
        {R"(<thumbnail width="0" height="0" depth="0" data=""/>)", QSize(0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        auto def = readInto(QString::fromLatin1(c.element));
        EXPECT_EQ(def->thumbnail.size(), c.size);
        if (!c.size.isEmpty()) {
            EXPECT_EQ(def->thumbnail.pixel(0, 0), 0xff00ff00u);
            EXPECT_EQ(def->thumbnail.pixel(1, 0), 0x80112233u);
        }
    }
}
