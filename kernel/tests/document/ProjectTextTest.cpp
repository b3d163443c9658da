// The tag-per-line project text: stable round trips over the projections it holds, its line
// forms, the reader's rules, and saving either layout safely.

#include "kernel/tests/document/ProjectFileSupport.h"

#include "ZException.h"
#include "SmallVolume.h"

#include <QBuffer>
#include <QDir>
#include <QDataStream>
#include <QRegularExpression>

#include <functional>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace projecttest;

namespace {

// The text without the lines of fields the factory does not take from a project: the fit
// mode, the render name templates (kept from the new definition) and the thumbnail.
QString withoutUnrestored(QString text)
{
    // The class [^\r]* stops at the line end, so one match removes one line and not what follows
    // it.
    text.remove(QRegularExpression(QStringLiteral("\t<(FitMode|RenderBasenameTpl|RenderPath)>[^\r]*\r\n")));
    // The thumbnail spans several lines, so the dot has to match line breaks as well.
    text.remove(QRegularExpression(QStringLiteral("<Thumbnail>.*</Thumbnail>\r\n"),
                                   QRegularExpression::DotMatchesEverythingOption));
    return text;
}

// googletest builds a new fixture for each test, so tests share no files. The folder member is
// initialised from dir and must stay declared after it.
class ProjectText : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QDir folder{dir.path()};

    // The text of a project whose body (after "Version") is given, over the folder's three
    // pictures, read back as a definition.
    std::unique_ptr<PanoDef> loadText(const QString& version, const QString& body, int pictures = 3)
    {
        // The version text goes in unchanged, so a caller can pass a bare "V1.8" or a whole
        // FileModel line. The Image sections follow the body, which means that indices in the body
        // refer to pictures listed later in the text.
        QString text = QStringLiteral("<Version>\r\n") + version + QStringLiteral("\r\n</Version>\r\n") + body;
        for (int k = 0; k < pictures; ++k)
            text += QStringLiteral("<Image>\r\n\t<FullFilename> p%1.png </FullFilename>\r\n</Image>\r\n").arg(k);
        // The pictures have to exist before load runs, and they lie beside the project because the
        // text names them without a folder.
        for (int k = 0; k < pictures; ++k)
            writePicture(folder.filePath(QStringLiteral("p%1.png").arg(k)));
        const QString path = folder.filePath("t.pano");
        writeText(path, text.toUtf8());
        return load(path);
    }
};

// Three generations are compared. The second and third files must match in full, while the first
// and second match only after withoutUnrestored, because loading does not bring those fields back
// from the first file.
TEST_F(ProjectText, SavedReadAndSavedAgainIsByteIdenticalForEveryProjection)
{
    // Types 0 to 8 keep their own number in this layout; LineForms covers 9 and 10, which do not.
    for (int type = 0; type <= 8; ++type) {
        SCOPED_TRACE(type);
        auto a = richDefinition(folder, type);
        const QString pathA = folder.filePath("a.pano"), pathB = folder.filePath("b.pano"),
                      pathC = folder.filePath("c.pano");
        ASSERT_TRUE(a->Save(pathA, true));
        auto b = load(pathA);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->Save(pathB, true));
        auto c = load(pathB);
        ASSERT_TRUE(c);
        ASSERT_TRUE(c->Save(pathC, true));
        EXPECT_EQ(readAll(pathB), readAll(pathC));
        EXPECT_EQ(withoutUnrestored(QString::fromUtf8(readAll(pathA))),
                  withoutUnrestored(QString::fromUtf8(readAll(pathB))));
        EXPECT_EQ(b->projectionObject->typeId(), type);
        // The (1, 0) entry is the mirror of the link set as (0, 1), so its points2 holds the
        // forward points1, whose first x is 10.5.
        EXPECT_EQ(b->linkPointCounts.valueCopy(1, 0), 3);
        EXPECT_EQ(b->links.valueCopy(1, 0).points2.at(1, 0), 10.5);
    }
}

TEST_F(ProjectText, LineForms)
{
    auto def = richDefinition(folder, ZProjection::PANINI);
    // These two values are not written as they stand: cutting 3 is expected as Graphcut 1, and
    // ransacModel 2 as RansacModel 0.
    def->cutting = 3;
    def->ransacModel = 2;
    // The group names no picture of the three, yet the writer is expected to put it out unchecked.
    def->optimOptions.hardlinks = {{3, 4, 5}};
    // Neither the folders nor the extension exist here: Save has to create sub/dir, append ".pano"
    // and record the completed name in projectFilename.
    const QString path = folder.filePath("sub/dir/project");
    ASSERT_TRUE(def->Save(path, true));
    const QString text = QString::fromUtf8(readAll(path + ".pano"));
    EXPECT_EQ(def->projectFilename, path + ".pano");
    EXPECT_TRUE(text.startsWith(QStringLiteral("<Version>\r\n\t<FileModel> 1.31 </FileModel>\r\n")));
    // Spacing is part of the form, so whole lines are compared with their tabs and line ends. The
    // irregular ones are deliberate expectations: two spaces after a link group, a space inside
    // the closing Param0 tag, none before the closing tag of a mask point. The layer entry built
    // as (2, 0, 1, 1) is written "2 1 0", with its second value last.
    for (const char* line : {"</Version>\r\n\r\n<EditorOptions>\r\n",
                             "\t<RenderBasenameTpl> %a &lt;x&gt; &amp; &#39;y&#39; </RenderBasenameTpl>\r\n",
                             "\t<Graphcut> 1 </Graphcut>\r\n",
                             "\t<RansacModel> 0 </RansacModel>\r\n",
                             "\t<Name> A &amp; B </Name>\r\n",
                             "\t<LImage> 2 1 0 </LImage>\r\n",
                             "\t<StackHardLink> 3 4 5  </StackHardLink>\r\n",
                             "\t<MatLGLink> 2 0 1  </MatLGLink>\r\n",
                             "\t<Param0> 0.25 </Param0 >\r\n",
                             "\t<Stack> 0 1 </Stack>\r\n",
                             "\t<Point> 12.5 30 0 1</Point>\r\n",
                             "\t\t<Point> 10.5 20 30.25 40 </Point>\r\n",
                             "\t<H01> 0.125 </H01>\r\n",
                             "\t<Data>\r\n\t\t\tffff0000ffff0000\r\n\t\t\tffff0000ffff0000\r\n\t</Data>\r\n"})
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line;
    // Both directions of a pair are written, the second with the points swapped.
    EXPECT_TRUE(text.contains(QStringLiteral("\t<Image1> 1 </Image1>\r\n\t<Image2> 0 </Image2>")));
    EXPECT_TRUE(text.contains(QStringLiteral("\t\t<Point> 30.25 40 10.5 20 </Point>\r\n")));

    // Projections the layout can not hold are saved as equirectangular without parameters.
    for (int type : {9, 10}) {
        auto other = richDefinition(folder, type);
        ASSERT_TRUE(other->Save(folder.filePath("p.pano"), true));
        const QString t = QString::fromUtf8(readAll(folder.filePath("p.pano")));
        EXPECT_TRUE(t.contains(QStringLiteral("\t<Type> 0 </Type>\r\n")));
        EXPECT_FALSE(t.contains(QStringLiteral("<Param0>")));
    }
}

TEST_F(ProjectText, XmlEscape)
{
    EXPECT_EQ(PanoDef::XmlEscape(QStringLiteral("Tom & Jerry <'x'>")),
              QStringLiteral("Tom &amp; Jerry &lt;&#39;x&#39;&gt;"));
    EXPECT_EQ(PanoDef::XmlEscape(QStringLiteral("\"")), QStringLiteral("&quot;"));
    // An entity in the input is plain text, so its ampersand is escaped again and one unescape
    // gives the input back. Replacing ampersands after the angle brackets would break the first
    // expectation by turning "&lt;" into "&amp;lt;".
    EXPECT_EQ(PanoDef::XmlEscape(QStringLiteral("&lt;")), QStringLiteral("&amp;lt;"));
}

// One body holds all the irregular sections, so the test also shows that an entry left out does
// not disturb the sections after it.
TEST_F(ProjectText, ReaderRules)
{
    auto def = loadText(QStringLiteral("V1.8"),
                        QStringLiteral("<FinalRender>\r\n\t<FileUse16bits> 1 </FileUse16bits>\r\n\t<FileDepth> 8 </FileDepth>\r\n</FinalRender>\r\n"
                                       "<Mask>\r\n\t<Point> 1 2 0 1 </Point>\r\n\t<Point> 3 4 1 0</Point>\r\n\t<Point> 3 4 7 0</Point>\r\n</Mask>\r\n"
                                       "<Stacks>\r\n\t<Stack> 0 2 9 </Stack>\r\n</Stacks>\r\n"
                                       "<Match>\r\n\t<Image1> 0 </Image1>\r\n\t<Image2> 1 </Image2>\r\n\t<NbPoints> 2 </NbPoints>\r\n"
                                       "\t\t<Point> 1 2 3 4 </Point>\r\n\t\t<Point> 5 6 7 8 </Point>\r\n\t\t<Point> 9 9 9 9 </Point>\r\n</Match>\r\n"
                                       "<Match>\r\n\t<Image1> 1 </Image1>\r\n\t<Image2> 2 </Image2>\r\n\t<NbPoints> 5 </NbPoints>\r\n"
                                       "\t\t<Point> 1 2 3 4 </Point>\r\n</Match>\r\n"
                                       "<Match>\r\n\t<Image1> 2 </Image1>\r\n\t<Image2> 8 </Image2>\r\n\t<NbPoints> 1 </NbPoints>\r\n"
                                       "\t\t<Point> 1 2 3 4 </Point>\r\n</Match>\r\n"
                                       "<Camera>\r\n\t<H00> 1 </H00>\r\n\t<H11> 1 </H11>\r\n\t<H22> 1 </H22>\r\n\t<H01> 0.5 </H01>\r\n</Camera>\r\n"
                                       "<BlendedLayers>\r\n\t<Name> One </Name>\r\n\t<LImage> 0 1 0 </LImage>\r\n\t<Name> Two </Name>\r\n\t<LImage> 1 1 </LImage>\r\n</BlendedLayers>\r\n"));
    ASSERT_TRUE(def);
    // FileUse16bits 1 wins over the FileDepth 8 that follows it.
    EXPECT_EQ(def->fileDepth, 16);
    // "V1.8" is model 1.8: the editor options are taken, the blend settings converted.
    EXPECT_EQ(def->initialAnchors, 0);
    // The point with a trailing space and the one naming picture 7 are left out.
    ASSERT_EQ(def->maskPoints.size(), 1);
    // The text order is x, y, picture, type, while the struct starts with the picture: "3 4 1 0"
    // becomes {1, 3, 4, 0}.
    EXPECT_EQ(def->maskPoints[0], (MaskPoint{1, 3, 4, 0}));
    // Index 9 names no picture and is dropped from the stack; 0 and 2 stay.
    EXPECT_EQ(def->stacks, (QVector<QVector<int>>{{0, 2}}));
    // NbPoints 2 of three lines keeps two; 5 of one line keeps the one present.
    EXPECT_EQ(def->linkPointCounts.valueCopy(0, 1), 2);
    // Row 1 is x and column 1 the second point, "5 6 7 8", hence 5.
    EXPECT_EQ(def->links.valueCopy(0, 1).points1.at(1, 1), 5.0);
    EXPECT_EQ(def->linkPointCounts.valueCopy(1, 2), 1);
    // A pair read in one direction gets its mirror; a pair naming no picture is left out.
    EXPECT_EQ(def->linkPointCounts.valueCopy(1, 0), 2);
    // The mirror's points1 is the forward points2, so the first x is the third number of "1 2 3
    // 4".
    EXPECT_EQ(def->links.valueCopy(1, 0).points1.at(1, 0), 3.0);
    EXPECT_EQ(def->linkPointCounts.valueCopy(2, 8), 0);
    // Four of the nine elements are enough to set the flag. The only Camera section goes to the
    // first picture, so the second camera has no homography.
    EXPECT_TRUE(def->cameras[0].hasH);
    EXPECT_EQ(def->cameras[0].H.at(0, 1), 0.5);
    EXPECT_FALSE(def->cameras[1].hasH);
    // Each Name line begins a new layer, and the LImage lines after it belong to that layer.
    ASSERT_EQ(def->layers.size(), 2);
    EXPECT_EQ(def->layers[1].name, QStringLiteral("Two"));
    // No entry had an output flag: every entry is output.
    EXPECT_EQ(def->layers[0].images[0], LayerImageEntry(0, 1, 1, 1));
    // This line, "1 1", has no third value at all and ends up the same as one with an explicit 0.
    EXPECT_EQ(def->layers[1].images[0], LayerImageEntry(1, 1, 1, 1));
}

TEST_F(ProjectText, EmptyTextReadsEverySectionAsAbsent)
{
    FactoryFromAppFile source;
    QBuffer empty;
    EXPECT_EQ(FactoryFromAppFile::ProbeFormat(empty), 0);
    // The buffer is passed unopened: the reader accepts that and leaves the device closed. An
    // empty text counts as a successful read that leaves defaults, among them one layer.
    EXPECT_TRUE(source.ReadTextFormat(empty));
    EXPECT_FALSE(empty.isOpen());
    EXPECT_EQ(source.layers.size(), 1);
    EXPECT_EQ(source.siftQuality, 1);
    EXPECT_EQ(source.siftCpNumber, 50);
    EXPECT_TRUE(source.fileOutputPanorama);
    EXPECT_TRUE(source.fileModel.text().isEmpty());
    EXPECT_TRUE(source.pictureRecords.empty());
}

TEST_F(ProjectText, OptionsOfOldProjectsInEitherForm)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // QDataStream writes each qint32 as four big-endian bytes, so the base64 text below carries
    // eight bytes.
    out << qint32(15) << qint32(4);
    const struct {
        QString options;
        // Each case brings its own check, because the nested tags and the base64 block set
        // different fields.
        std::function<void(const OptimOptions&)> check;
    } cases[] = {
        {QStringLiteral("\t<Options>\r\n\t\t<FocalHandling> 0 </FocalHandling>\r\n\t\t<cleanLinks> 1 </cleanLinks>\r\n\t</Options>\r\n"),
         [](const OptimOptions& o) {
             EXPECT_EQ(o.FocalHandling, 0);
             EXPECT_TRUE(o.cleanLinks);
         }},
        {QStringLiteral("\t<Options> ") + QString::fromLatin1(bytes.toBase64()) + QStringLiteral(" </Options>\r\n"),
         [](const OptimOptions& o) {
             EXPECT_TRUE(o.matrixLG);
             EXPECT_EQ(o.FocalHandling, 1);
             EXPECT_FLOAT_EQ(o.cbpLinkThreshold, 50.0f);
         }},
    };
    for (const auto& c : cases) {
        auto def = loadText(QStringLiteral("\t<FileModel> 1.31 </FileModel>"),
                            QStringLiteral("<Optim>\r\n") + c.options + QStringLiteral("</Optim>\r\n"));
        ASSERT_TRUE(def);
        c.check(def->optimOptions);
    }
}

TEST_F(ProjectText, FormatErrorsAreRefused)
{
    // In the first text Image2 is absent and is reported as -1. In the second the mismatched
    // closing tag stands on the fifth line, counting from the Version tag; the message is matched
    // only up to "column", which leaves the column number open.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"<Match>\r\n\t<Image1> 0 </Image1>\r\n\t<NbPoints> 1 </NbPoints>\r\n</Match>\r\n",
         "Pano File Format Error : Image1=0, Image2=-1, NbPoints=1"},
        {"<Version>\r\n\t<FileModel> 1.31 </FileModel>\r\n</Version>\r\n<Stacks>\r\n\t<Stack> 0 </Stak>\r\n</Stacks>\r\n",
         "(line 5, column"},
    };
    for (const auto& c : cases) {
        QBuffer buffer;
        buffer.setData(c.text);
        FactoryFromAppFile source;
        try {
            source.ReadTextFormat(buffer);
            // Reached only when nothing was thrown. ADD_FAILURE is not fatal, so the remaining
            // case still runs.
            ADD_FAILURE() << c.text;
        } catch (const ZException& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.message().toStdString();
        }
    }
}

TEST_F(ProjectText, SaveFailsWithoutTouchingTheDefinitionOrTheFile)
{
    auto def = richDefinition(folder);
    // A regular file takes the name the folder would need, so creating the folder fails for every
    // user, root included.
    writeText(folder.filePath("blocker"), "a file where a folder is needed");
    def->projectFilename = QStringLiteral("before");
    def->modified = true;
    QString error;
    EXPECT_FALSE(def->Save(folder.filePath("blocker/p.pano"), false, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(def->projectFilename, QStringLiteral("before"));
    EXPECT_TRUE(def->modified);

    // The name keeps its own extension when it is not exactly ".pano".
    ASSERT_TRUE(def->Save(folder.filePath("x.PANO"), false));
    EXPECT_TRUE(QFile::exists(folder.filePath("x.PANO.pano")));
    // A successful save clears the flag, which is why the full-volume case sets it again before
    // its failing saves.
    EXPECT_FALSE(def->modified);
    // A save that cannot be written whole leaves the existing project as it was: onto a full
    // volume (as root), into a folder that is not writable otherwise.
    if (::geteuid() == 0) {
        ztest::SmallVolume volume("256k");
        ASSERT_TRUE(volume.mounted()) << volume.error();
        const QString keep = volume.path() + "/p.pano";
        // This save runs while there is still room and gives the contents that must survive.
        ASSERT_TRUE(def->Save(keep, true));
        const QByteArray before = readAll(keep);
        QFile filler(volume.path() + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        // QFile buffers its writes, so a full volume may only show in flush(); the loop ends on a
        // short write or a failed flush.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        def->modified = true;
        error.clear();
        EXPECT_FALSE(def->Save(keep, false, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
        error.clear();
        EXPECT_FALSE(def->Save(keep, true, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("No space left on device"))) << error.toStdString();
        EXPECT_TRUE(def->modified);
        EXPECT_EQ(readAll(keep), before);
        // Hidden and system entries are listed too, so a temporary file left behind by either
        // failed save would show up.
        EXPECT_EQ(QDir(volume.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  QStringList({QStringLiteral("filler"), QStringLiteral("p.pano")}));
    } else {
        const QString keep = folder.filePath("ro/p.pano");
        ASSERT_TRUE(def->Save(keep, true));
        const QByteArray before = readAll(keep);
        // Without write permission on the folder no file can be created or renamed in it, while
        // p.pano itself stays writable. A save that overwrote the file in place would therefore
        // succeed, and the next expectations would catch it.
        QFile::setPermissions(folder.filePath("ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        ASSERT_FALSE(QFileInfo(folder.filePath("ro")).isWritable());
        EXPECT_FALSE(def->Save(keep, false));
        EXPECT_EQ(readAll(keep), before);
        // Write permission is given back so that QTemporaryDir can remove the folder's contents.
        QFile::setPermissions(folder.filePath("ro"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
}

} // namespace
